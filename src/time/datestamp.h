// The border between server times (UTC seconds since 1970) and the local DateStamps programs see
// (days since 1978-01-01, minutes, fiftieths of a second).
#pragma once

#include "platform/dos_records.h"
#include "time/calendar.h"
#include "time/time_zone.h"

#include <cstdint>

// Seconds from 1970-01-01 to 1978-01-01: 252460800.
constexpr int64_t AMIGA_EPOCH_OFFSET = DAYS_1970_TO_1978 * SECONDS_PER_DAY;

// Local time in the zone, to the whole second (ticks are a multiple of 50). Anything before
// 1978-01-01 00:00 local shows as that instant; anything past the last day a DateStamp can
// count shows as that day's last second.
DateStamp utc_to_datestamp(const ZoneRule& zone, int64_t utc);

// Ticks below a whole second are dropped. A local time repeated when daylight time ends gives
// the earlier instant; one skipped when it begins is read as standard time.
int64_t datestamp_to_utc(const ZoneRule& zone, const DateStamp& stamp);

// The coarse clock for ages and time-outs: local seconds since 1978 of a DateStamp the caller
// read from the system. Only differences of two readings mean anything. It is 64-bit so that
// it keeps counting past 2046, where 32 bits of seconds since 1978 run out.
int64_t now_seconds(const DateStamp& now);
