// Zone rules as POSIX TZ texts, such as "CET-1CEST,M3.5.0/2,M10.5.0/3".
#pragma once

#include "time/time_zone.h"

#include <cstddef>
#include <optional>
#include <string>

// Reads a TZ text: leading blanks and colons are skipped; names are three or more letters, or
// any characters other than '>' in angle brackets, and only their first 15 characters are kept;
// offsets are [+-]hh[:mm[:ss]] up to 24 hours; rules are Mm.w.d, Jn or n, each with an optional
// /time of up to 167 hours, either sign. A daylight name without rules gets M3.2.0 and M11.1.0;
// without an offset, one hour ahead of standard time. Only blanks, tabs, line feeds and
// carriage returns may follow the daylight part. No text (nullptr) or any other text fails.
[[nodiscard]] std::optional<ZoneRule> parse_time_zone(const char* text);

// Prints a zone back as a TZ text that parse_time_zone reads to the same zone. Rules are always
// written out with their times, the daylight offset only when it is not one hour ahead.
std::string format_time_zone(const ZoneRule& zone);

// The same into a buffer: always NUL-terminated, cut to capacity - 1 characters.
void format_time_zone(const ZoneRule& zone, char* buffer, size_t capacity);
