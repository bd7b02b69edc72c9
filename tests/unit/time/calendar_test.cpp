/*
 * Checks the calendar conversions in two ways: a day-by-day sweep over more than three thousand
 * years proves the numbering has no gaps or repeats, and fixed dates pin it to its epochs, 1970
 * and 1978.
 */
#include "time/calendar.h"

#include <gtest/gtest.h>

namespace {

TEST(Calendar, DayNumbersFollowADayByDayCount) {
    // Walk every day from the year -400 to 2800, counting, and compare.
    int64_t expected = days_from_civil(-400, 1, 1);
    for (int64_t year = -400; year <= 2800; ++year) {
        for (int month = 1; month <= 12; ++month) {
            // The count advances with each day, so a wrong month length would put every later
            // comparison out of step.
            for (int day = 1; day <= days_in_month(year, month); ++day, ++expected) {
                ASSERT_EQ(days_from_civil(year, month, day), expected) << year << "-" << month;
                ASSERT_EQ(year_from_days(expected), year) << expected;
            }
        }
    }
    // The sweep takes its start from the function under test, so only fixed values like these
    // catch a constant offset.
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    // Eight years of 365 days plus the leap days of 1972 and 1976 give 2922.
    EXPECT_EQ(days_from_civil(1978, 1, 1), 2922);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_in_month(1900, 2), 28);
    EXPECT_EQ(days_in_month(2000, 2), 29);
    EXPECT_EQ(weekday_from_days(0), 4);                             // a Thursday
    EXPECT_EQ(weekday_from_days(days_from_civil(1969, 12, 28)), 0); // a Sunday
}

TEST(Calendar1978, CountsDaysFromTheAmigaEpoch) {
    EXPECT_EQ(days_from_civil_1978(1978, 1, 1), 0);
    EXPECT_EQ(days_from_civil_1978(1977, 12, 31), -1);
    EXPECT_EQ(days_from_civil_1978(2024, 3, 5), 16865);
    // A day past the month's end rolls over into the next month.
    EXPECT_EQ(days_from_civil_1978(2024, 2, 30), days_from_civil_1978(2024, 3, 1));

    for (int64_t day = 0; day < 40000; day += 3) {
        CivilDate civil = civil_from_days_1978(day);
        ASSERT_GE(civil.month, 1);
        ASSERT_LE(civil.month, 12);
        ASSERT_GE(civil.day, 1);
        ASSERT_EQ(days_from_civil_1978(civil.year, civil.month, civil.day), day);
    }
    CivilDate leap = civil_from_days_1978(days_from_civil_1978(2000, 2, 29));
    EXPECT_EQ(leap.year, 2000);
    EXPECT_EQ(leap.month, 2);
    EXPECT_EQ(leap.day, 29);
}

} // namespace
