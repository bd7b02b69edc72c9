// A POSIX time-zone rule and its arithmetic: whether daylight time is in force at a UTC instant,
// the offset in force, and the way back from local time to UTC. Pure integer code; the zone is
// always passed in, the handler keeps the one it uses in its state.
#pragma once

#include <cstdint>

// When a change to or from daylight time happens in a year.
struct TransitionRule {
    char kind = 0;       // 'M' month.week.weekday, 'J' day 1-365 without Feb 29, 'D' day 0-365
    int32_t day = 0;     // n of a 'J' or 'D' rule
    int32_t month = 0;   // 1-12 of an 'M' rule
    int32_t week = 0;    // 1-5 of an 'M' rule; 5 is the last such weekday of the month
    int32_t weekday = 0; // 0-6 of an 'M' rule, 0 = Sunday
    int32_t time = 0;    // seconds after local midnight, may be negative or beyond one day

    friend bool operator==(const TransitionRule&, const TransitionRule&) = default;
};

constexpr int32_t DEFAULT_TRANSITION_TIME = 7200; // 02:00
constexpr int ZONE_NAME_SIZE = 16;                // 15 characters and the NUL

// The zero value is UTC without daylight time (its empty name prints as "UTC").
struct ZoneRule {
    int32_t std_offset = 0; // seconds east of UTC: local = UTC + std_offset
    int32_t dst_offset = 0; // seconds east of UTC while daylight time is in force
    bool has_dst = false;
    TransitionRule start; // daylight time begins, given in local standard time
    TransitionRule end;   // daylight time ends, given in local daylight time
    char std_name[ZONE_NAME_SIZE] = {};
    char dst_name[ZONE_NAME_SIZE] = {}; // empty without daylight time

    friend bool operator==(const ZoneRule&, const ZoneRule&) = default;
};

// Turns zone into a zone without daylight time named "GMT", seconds_west of Greenwich. The rules
// are left as they are; without daylight time nothing reads them. Offsets beyond the 24:59:59 a
// zone text can hold are cut to it, so the zone always prints back as a valid text.
void set_fixed_zone(ZoneRule& zone, int32_t seconds_west);

// The day number (days since 1970-01-01) of the change the rule describes in the given year.
int64_t transition_day(int64_t year, const TransitionRule& rule);

// Daylight time is judged in the year of the instant's local standard time. When daylight time
// would begin after it ends (the southern pattern) it is in force outside the gap, and when both
// changes fall on one instant it is in force all year.
bool is_daylight_time(const ZoneRule& zone, int64_t utc);

// The offset east of UTC in force at the instant.
int32_t utc_offset_at(const ZoneRule& zone, int64_t utc);

// Local seconds since 1970 to UTC. A local time repeated when daylight time ends is read as
// daylight time (the earlier instant); one skipped when it begins is read as standard time.
int64_t local_to_utc(const ZoneRule& zone, int64_t local);
