#include "time/time_zone.h"

#include "time/calendar.h"

#include <algorithm>
#include <cstring>

// Instants are cut to some hundred million years either side of 1970 before any arithmetic, so
// that adding offsets and rule times can never leave 64 bits. Nothing real lies out there.
static constexpr int64_t INSTANT_LIMIT = int64_t{1} << 52;

// The largest offset a zone text can spell: 24:59:59.
static constexpr int32_t MAX_ZONE_OFFSET = 24 * 3600 + 59 * 60 + 59;

static int64_t clamp_instant(int64_t t) {
    return std::clamp(t, -INSTANT_LIMIT, INSTANT_LIMIT);
}

void set_fixed_zone(ZoneRule& zone, int32_t seconds_west) {
    int32_t east = -std::clamp(seconds_west, -MAX_ZONE_OFFSET, MAX_ZONE_OFFSET);
    zone.std_offset = east;
    zone.dst_offset = east;
    zone.has_dst = false;
    std::memset(zone.std_name, 0, sizeof zone.std_name);
    std::memset(zone.dst_name, 0, sizeof zone.dst_name);
    std::memcpy(zone.std_name, "GMT", 3);
}

int64_t transition_day(int64_t year, const TransitionRule& rule) {
    int64_t jan1 = days_from_civil(year, 1, 1);
    switch (rule.kind) {
    case 'J':
        // February 29 is never counted, so J60 is March 1 in every year.
        return jan1 + rule.day - 1 + (is_leap_year(year) && rule.day >= 60 ? 1 : 0);
    case 'D': return jan1 + rule.day;
    case 'M': {
        // The parser keeps the fields in range; a record made by hand is held to it too.
        int month = std::clamp(rule.month, 1, 12);
        int week = std::clamp(rule.week, 1, 5);
        int weekday = std::clamp(rule.weekday, 0, 6);
        int64_t first = days_from_civil(year, month, 1);
        int offset = (weekday - weekday_from_days(first) + 7) % 7 + 7 * (week - 1);
        int length = days_in_month(year, month);
        while (offset >= length)
            offset -= 7;
        return first + offset;
    }
    default: return jan1;
    }
}

bool is_daylight_time(const ZoneRule& zone, int64_t utc) {
    if (!zone.has_dst) return false;
    int64_t t = clamp_instant(utc);
    int64_t year = year_from_days(floor_div(t + zone.std_offset, SECONDS_PER_DAY));
    int64_t start_utc =
        transition_day(year, zone.start) * SECONDS_PER_DAY + zone.start.time - zone.std_offset;
    int64_t end_utc =
        transition_day(year, zone.end) * SECONDS_PER_DAY + zone.end.time - zone.dst_offset;
    if (start_utc < end_utc) return start_utc <= t && t < end_utc;
    return !(end_utc <= t && t < start_utc);
}

int32_t utc_offset_at(const ZoneRule& zone, int64_t utc) {
    return zone.has_dst && is_daylight_time(zone, utc) ? zone.dst_offset : zone.std_offset;
}

int64_t local_to_utc(const ZoneRule& zone, int64_t local) {
    int64_t t = clamp_instant(local);
    if (zone.has_dst) {
        int64_t daylight_reading = t - zone.dst_offset;
        if (is_daylight_time(zone, daylight_reading)) return daylight_reading;
    }
    return t - zone.std_offset;
}
