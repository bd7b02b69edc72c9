// The arguments of the attribute commands as AmigaDOS users type them: Protect's flags and
// SetDate's date and time. Pure functions, without the handler.
#pragma once

#include "platform/dos_records.h"
#include "platform/types.h"

#include <optional>
#include <string_view>

enum class FlagChange { SET, ADD, SUB };

// The protection word after Protect with `flags` ("hsparwed" letters in any order and case; a
// leading '+' adds them, a leading '-' takes them away, as ADD and SUB do) on an object whose
// word is `current`. A letter present means the flag set (h s p a) or the action allowed
// (r w e d, whose bits are set when the action is denied). SET sets exactly the letters given,
// so no letters forbid every action. Bits above the eight are kept. Nothing when a character is
// not one of the letters, or a sign comes with ADD or SUB too.
std::optional<ULONG> protect_word(std::string_view flags, FlagChange change, ULONG current);

// The DateStamp of SetDate's DATE and TIME (either may be missing; a DATE holding a ':' is a
// time): dates as DD-MMM-YY (the month's first three letters; 78-99 are 19xx, 00-77 20xx),
// DD-MM-YY, YYYY-MM-DD, or Today, Yesterday, Tomorrow; times as HH:MM or HH:MM:SS. A date
// without time is its midnight, a time without date is today's, neither is `now`. Nothing when a
// part cannot be read or names no day of the calendar.
std::optional<DateStamp> set_date_stamp(const char* date, const char* time, const DateStamp& now);
