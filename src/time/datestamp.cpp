#include "time/datestamp.h"

#include "time/calendar.h"

#include <algorithm>

static constexpr int64_t SECONDS_PER_MINUTE = 60;
static constexpr int64_t MINUTES_PER_DAY = 1440;

// The last second a DateStamp's day count can hold.
static constexpr int64_t MAX_STAMP_SECONDS = int64_t{INT32_MAX} * SECONDS_PER_DAY + 86399;

// Far beyond any DateStamp, and far enough inside 64 bits to add an offset.
static constexpr int64_t UTC_LIMIT = int64_t{1} << 62;

DateStamp utc_to_datestamp(const ZoneRule& zone, int64_t utc) {
    int64_t t = std::clamp(utc, -UTC_LIMIT, UTC_LIMIT);
    int64_t s = t + utc_offset_at(zone, t) - AMIGA_EPOCH_OFFSET;
    s = std::clamp(s, int64_t{0}, MAX_STAMP_SECONDS);
    DateStamp stamp;
    stamp.ds_Days = static_cast<LONG>(s / SECONDS_PER_DAY);
    stamp.ds_Minute = static_cast<LONG>(s % SECONDS_PER_DAY / SECONDS_PER_MINUTE);
    stamp.ds_Tick = static_cast<LONG>(s % SECONDS_PER_MINUTE * TICKS_PER_SECOND);
    return stamp;
}

// Local seconds since 1978 of a stamp; minutes and ticks out of their usual range simply count.
static int64_t stamp_seconds(const DateStamp& stamp) {
    return (int64_t{stamp.ds_Days} * MINUTES_PER_DAY + stamp.ds_Minute) * SECONDS_PER_MINUTE +
           floor_div(stamp.ds_Tick, TICKS_PER_SECOND);
}

int64_t datestamp_to_utc(const ZoneRule& zone, const DateStamp& stamp) {
    return local_to_utc(zone, stamp_seconds(stamp) + AMIGA_EPOCH_OFFSET);
}

int64_t now_seconds(const DateStamp& now) {
    return stamp_seconds(now);
}
