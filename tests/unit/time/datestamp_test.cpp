#include "time/datestamp.h"

#include "time/calendar.h"
#include "time/time_zone_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace {

int64_t utc_at(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    return days_from_civil(year, month, day) * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
}

LONG amiga_days(int year, int month, int day) {
    return static_cast<LONG>(days_from_civil(year, month, day) - days_from_civil(1978, 1, 1));
}

void expect_stamp(const DateStamp& s, LONG days, LONG minute, LONG tick) {
    EXPECT_EQ(s.ds_Days, days);
    EXPECT_EQ(s.ds_Minute, minute);
    EXPECT_EQ(s.ds_Tick, tick);
}

const ZoneRule cet = *parse_time_zone("CET-1CEST,M3.5.0,M10.5.0/3");

TEST(UtcToDatestamp, ShowsServerTimesInLocalTime) {
    EXPECT_EQ(AMIGA_EPOCH_OFFSET, days_from_civil(1978, 1, 1) * SECONDS_PER_DAY);
    expect_stamp(utc_to_datestamp(cet, utc_at(2024, 7, 1, 10)), amiga_days(2024, 7, 1), 720, 0);
    expect_stamp(utc_to_datestamp(cet, utc_at(2024, 1, 1, 10)), amiga_days(2024, 1, 1), 660, 0);
    expect_stamp(utc_to_datestamp(cet, utc_at(2024, 12, 31, 23, 30, 7)), amiga_days(2025, 1, 1), 30,
                 350);

    ZoneRule locale;
    set_fixed_zone(locale, -3600);
    expect_stamp(utc_to_datestamp(locale, utc_at(2024, 5, 5, 12)), amiga_days(2024, 5, 5), 780, 0);
}

TEST(UtcToDatestamp, HoldsTimesOutsideTheDatestampRangeAtItsEnds) {
    // Before 1978 local time, including 1970 itself, is shown as the first instant.
    expect_stamp(utc_to_datestamp(ZoneRule{}, 0), 0, 0, 0);
    expect_stamp(utc_to_datestamp(cet, 0), 0, 0, 0);
    expect_stamp(utc_to_datestamp(cet, AMIGA_EPOCH_OFFSET - 3601), 0, 0, 0);
    expect_stamp(utc_to_datestamp(cet, AMIGA_EPOCH_OFFSET - 3599), 0, 0, 50);
    expect_stamp(utc_to_datestamp(cet, INT64_MIN), 0, 0, 0);
    // Far future dates keep counting days instead of wrapping round to 1978.
    expect_stamp(utc_to_datestamp(ZoneRule{}, utc_at(2200, 1, 1, 0)), amiga_days(2200, 1, 1), 0, 0);
    expect_stamp(utc_to_datestamp(cet, INT64_MAX), INT32_MAX, 1439, 59 * 50);
}

TEST(DatestampToUtc, DropsPartsOfASecondAndReadsRepeatedAndSkippedTimes) {
    EXPECT_EQ(datestamp_to_utc(*parse_time_zone("UTC0"), DateStamp{0, 0, 0}), AMIGA_EPOCH_OFFSET);
    DateStamp half = {amiga_days(2024, 1, 1), 600, 75};
    int64_t utc = datestamp_to_utc(cet, half);
    EXPECT_EQ(utc, utc_at(2024, 1, 1, 9, 0, 1));
    expect_stamp(utc_to_datestamp(cet, utc), half.ds_Days, 600, 50);

    // 02:30 on the day daylight time begins does not exist: read as standard time.
    EXPECT_EQ(datestamp_to_utc(cet, {amiga_days(2024, 3, 31), 150, 0}), utc_at(2024, 3, 31, 1, 30));
    // 02:30 on the day it ends happens twice: the earlier instant.
    EXPECT_EQ(datestamp_to_utc(cet, {amiga_days(2024, 10, 27), 150, 0}),
              utc_at(2024, 10, 27, 0, 30));
    // Minutes and ticks beyond their usual range simply count on.
    EXPECT_EQ(datestamp_to_utc(ZoneRule{}, {0, 1440, 3000}), AMIGA_EPOCH_OFFSET + 86400 + 60);
    EXPECT_EQ(datestamp_to_utc(ZoneRule{}, {0, 0, -1}), AMIGA_EPOCH_OFFSET - 1);
}

TEST(DatestampToUtc, ReversesUtcToDatestampExceptInTheRepeatedHour) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int64_t> any(AMIGA_EPOCH_OFFSET + 3600, int64_t{1} << 33);
    for (int i = 0; i < 100000; ++i) {
        int64_t t = any(rng);
        int64_t back = datestamp_to_utc(cet, utc_to_datestamp(cet, t));
        // The standard-time pass through the repeated hour comes back as its daylight twin.
        bool repeated = !is_daylight_time(cet, t) && is_daylight_time(cet, t - 3600);
        ASSERT_EQ(back, repeated ? t - 3600 : t) << t;
    }
}

TEST(NowSeconds, CountsLocalSecondsSince1978PastThe32BitLimit) {
    EXPECT_EQ(now_seconds({1, 2, 75}), 86400 + 120 + 1);
    EXPECT_EQ(now_seconds({0, 0, 49}), 0);
    // 2050 is beyond 2^31 seconds after 1978.
    DateStamp later = {amiga_days(2050, 1, 1), 0, 0};
    EXPECT_EQ(now_seconds(later), int64_t{later.ds_Days} * 86400);
    EXPECT_GT(now_seconds(later), int64_t{INT32_MAX});
}

} // namespace
