#include "time/calendar.h"
#include "time/time_zone.h"
#include "time/time_zone_text.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

constexpr int64_t HOUR = 3600;

int64_t utc_at(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    return days_from_civil(year, month, day) * SECONDS_PER_DAY + hour * HOUR + minute * 60 + second;
}

ZoneRule zone(const char* text) {
    std::optional<ZoneRule> parsed = parse_time_zone(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(ZoneRule{});
}

TEST(TransitionDay, PlacesEachKindOfRule) {
    struct Case {
        const char* rule_zone;
        int year, month, day;
    } cases[] = {
        {"AAA0BBB,J60,J365", 2023, 3, 1},     {"AAA0BBB,J60,J365", 2024, 3, 1},
        {"AAA0BBB,J60,J365", 2100, 3, 1},     {"AAA0BBB,J1,J365", 2000, 1, 1},
        {"AAA0BBB,59,365", 2024, 2, 29},      {"AAA0BBB,59,365", 2000, 2, 29},
        {"AAA0BBB,59,365", 2023, 3, 1},       {"AAA0BBB,59,365", 2100, 3, 1},
        {"AAA0BBB,0,365", 2023, 1, 1},        {"AAA0BBB,M3.5.0,M10.5.0", 2024, 3, 31},
        {"AAA0BBB,M10.5.0,J1", 2024, 10, 27}, {"AAA0BBB,M3.2.0,J1", 2024, 3, 10},
        {"AAA0BBB,M11.1.0,J1", 2024, 11, 3},  {"AAA0BBB,M2.5.4,J1", 2024, 2, 29},
        {"AAA0BBB,M2.5.4,J1", 2023, 2, 23},   {"AAA0BBB,M2.4.4,J1", 2023, 2, 23},
        {"AAA0BBB,M9.5.0,J1", 2024, 9, 29},   {"AAA0BBB,M4.1.0,J1", 2024, 4, 7},
        {"AAA0BBB,M1.1.4,J1", 1970, 1, 1},    {"AAA0BBB,M12.5.6,J1", 1969, 12, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rule_zone) + " in " + std::to_string(c.year));
        EXPECT_EQ(transition_day(c.year, zone(c.rule_zone).start),
                  days_from_civil(c.year, c.month, c.day));
    }
    // D365 in a common year is the next New Year's Day; J365 is always December 31.
    ZoneRule days = zone("AAA0BBB,365,J365");
    EXPECT_EQ(transition_day(2023, days.start), days_from_civil(2024, 1, 1));
    EXPECT_EQ(transition_day(2024, days.end), days_from_civil(2024, 12, 31));
}

struct Instant {
    int64_t utc;
    bool daylight;
};

void expect_daylight(const ZoneRule& z, std::initializer_list<Instant> instants) {
    for (const Instant& i : instants) {
        EXPECT_EQ(is_daylight_time(z, i.utc), i.daylight) << "at " << i.utc;
        EXPECT_EQ(utc_offset_at(z, i.utc), i.daylight ? z.dst_offset : z.std_offset);
    }
}

TEST(IsDaylightTime, NorthernZoneChangesAtTheRuleInstants) {
    ZoneRule cet = zone("CET-1CEST,M3.5.0,M10.5.0/3");
    int64_t start = utc_at(2024, 3, 31, 1), end = utc_at(2024, 10, 27, 1);
    expect_daylight(cet, {{start - 1, false},
                          {start, true},
                          {end - 1, true},
                          {end, false},
                          {utc_at(2024, 1, 1, 10), false},
                          {utc_at(2024, 7, 1, 10), true},
                          {utc_at(2024, 12, 31, 23, 59, 59), false},
                          // The rules hold for every year, before 1970 too.
                          {utc_at(1960, 7, 1, 0), true},
                          {utc_at(1960, 1, 1, 0), false},
                          {utc_at(-3000, 7, 1, 0), true}});
}

TEST(IsDaylightTime, SouthernZoneHasDaylightTimeAcrossNewYear) {
    ZoneRule nz = zone("NZST-12NZDT,M9.5.0,M4.1.0/3");
    // Daylight time ends 2024-04-07 03:00 NZDT and begins 2024-09-29 02:00 NZST.
    int64_t end = utc_at(2024, 4, 6, 14), start = utc_at(2024, 9, 28, 14);
    expect_daylight(nz, {{utc_at(2024, 1, 15, 0), true},
                         {utc_at(2024, 7, 15, 0), false},
                         {end - 1, true},
                         {end, false},
                         {start - 1, false},
                         {start, true},
                         {utc_at(2024, 12, 31, 12), true},
                         {utc_at(2025, 1, 1, 0), true}});
}

TEST(IsDaylightTime, EqualChangeInstantsMeanDaylightTimeAllYear) {
    // Start J100 at 03:00 standard and end J100 at 04:00 daylight are the same instant.
    ZoneRule all_year = zone("AAA0BBB,J100/3,J100/4");
    int64_t change = days_from_civil(2024, 4, 9) * SECONDS_PER_DAY + 3 * HOUR;
    expect_daylight(all_year, {{change - 1, true},
                               {change, true},
                               {utc_at(2024, 1, 1, 0), true},
                               {utc_at(2024, 7, 1, 0), true}});
    expect_daylight(zone("UTC0"), {{utc_at(2024, 7, 1, 0), false}});
    expect_daylight(zone("<+03>-3"), {{utc_at(2024, 7, 1, 0), false}});
}

TEST(IsDaylightTime, RuleTimesBeyondOneDayMoveTheChange) {
    // Starting at -1 hour on March's last Sunday is Saturday 23:00; ending at 25 hours is Monday
    // 01:00 local daylight time.
    ZoneRule z = zone("WGT3WGST,M3.5.0/-1,M10.5.0/25");
    int64_t start = utc_at(2024, 3, 30, 23 + 3), end = utc_at(2024, 10, 28, 1 + 2);
    expect_daylight(z, {{start - 1, false}, {start, true}, {end - 1, true}, {end, false}});
}

TEST(IsDaylightTime, StaysDefinedAtTheEndsOfTime) {
    ZoneRule cet = zone("CET-1CEST,M3.5.0,M10.5.0/3");
    for (int64_t t : {INT64_MIN, INT64_MIN + 1, INT64_MAX, INT64_MAX - 1}) {
        int32_t offset = utc_offset_at(cet, t);
        EXPECT_TRUE(offset == 3600 || offset == 7200);
        int64_t back = local_to_utc(cet, t);
        EXPECT_EQ(back < 0, t < 0);
    }
}

TEST(LocalToUtc, RepeatedHourTakesTheEarlierAndSkippedHourTheStandardReading) {
    ZoneRule cet = zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        int month, day, hour, minute;
        int64_t utc;
    } cases[] = {
        {3, 31, 1, 59, utc_at(2024, 3, 31, 0, 59)},    // before the gap: standard
        {3, 31, 2, 30, utc_at(2024, 3, 31, 1, 30)},    // in the gap: read as standard time
        {3, 31, 3, 0, utc_at(2024, 3, 31, 1, 0)},      // after the gap: daylight
        {10, 27, 1, 59, utc_at(2024, 10, 26, 23, 59)}, // daylight
        {10, 27, 2, 0, utc_at(2024, 10, 27, 0, 0)},    // repeated: the daylight reading
        {10, 27, 2, 30, utc_at(2024, 10, 27, 0, 30)},
        {10, 27, 3, 0, utc_at(2024, 10, 27, 2, 0)}, // standard again
        {7, 1, 12, 0, utc_at(2024, 7, 1, 10, 0)},
        {1, 1, 12, 0, utc_at(2024, 1, 1, 11, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.month) + "-" + std::to_string(c.day) + " " +
                     std::to_string(c.hour) + ":" + std::to_string(c.minute));
        EXPECT_EQ(local_to_utc(cet, utc_at(2024, c.month, c.day, c.hour, c.minute)), c.utc);
    }
    // Without daylight time it is the plain offset.
    EXPECT_EQ(local_to_utc(zone("EST5"), utc_at(2024, 7, 1, 12)), utc_at(2024, 7, 1, 17));
}

TEST(SetFixedZone, MakesAGmtZoneWithoutDaylightTime) {
    ZoneRule z = zone("CET-1CEST,M3.5.0,M10.5.0/3");
    TransitionRule start = z.start;
    set_fixed_zone(z, -3600);
    EXPECT_EQ(z.std_offset, 3600);
    EXPECT_EQ(z.dst_offset, 3600);
    EXPECT_FALSE(z.has_dst);
    EXPECT_STREQ(z.std_name, "GMT");
    EXPECT_STREQ(z.dst_name, "");
    EXPECT_EQ(z.start, start);
    EXPECT_EQ(format_time_zone(z), "GMT-1");
    EXPECT_EQ(utc_offset_at(z, utc_at(2024, 7, 1, 0)), 3600);

    set_fixed_zone(z, 5 * 3600 + 30 * 60);
    EXPECT_EQ(format_time_zone(z), "GMT5:30");
    // Nonsense offsets are held to what a zone text can spell, so the zone still prints validly.
    set_fixed_zone(z, INT32_MIN);
    EXPECT_EQ(format_time_zone(z), "GMT-24:59:59");
    std::optional<ZoneRule> back = parse_time_zone(format_time_zone(z).c_str());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->std_offset, z.std_offset);
}

} // namespace
