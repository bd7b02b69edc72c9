#include "time/time_zone_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

TransitionRule month_rule(int month, int week, int weekday, int time = 7200) {
    return {'M', 0, month, week, weekday, time};
}
TransitionRule day_rule(char kind, int day, int time = 7200) {
    return {kind, day, 0, 0, 0, time};
}

struct ValidCase {
    const char* text;
    int32_t std_offset;
    int32_t dst_offset;
    bool has_dst;
    const char* std_name;
    const char* dst_name;
    TransitionRule start;
    TransitionRule end;
    const char* printed;
};

const ValidCase valid_cases[] = {
    {"CET-1CEST,M3.5.0,M10.5.0/3", 3600, 7200, true, "CET", "CEST", month_rule(3, 5, 0),
     month_rule(10, 5, 0, 10800), "CET-1CEST,M3.5.0/2,M10.5.0/3"},
    {"EST5EDT", -18000, -14400, true, "EST", "EDT", month_rule(3, 2, 0), month_rule(11, 1, 0),
     "EST5EDT,M3.2.0/2,M11.1.0/2"},
    {"UTC0", 0, 0, false, "UTC", "", {}, {}, "UTC0"},
    {"<+03>-3", 10800, 10800, false, "+03", "", {}, {}, "<+03>-3"},
    {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", -10800, -7200, true, "-03", "-02",
     month_rule(3, 5, 0, -7200), month_rule(10, 5, 0, -3600), "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1"},
    // Leading blanks and colons are skipped; leading zeros are fine.
    {" \t::IST-05:30", 19800, 19800, false, "IST", "", {}, {}, "IST-5:30"},
    {"XYZ+000001:002:0003", -3723, -3723, false, "XYZ", "", {}, {}, "XYZ1:02:03"},
    {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", 37800, 39600, true, "LHST", "LHDT", month_rule(10, 1, 0),
     month_rule(4, 1, 0), "LHST-10:30LHDT-11,M10.1.0/2,M4.1.0/2"},
    // A daylight offset one hour ahead is implied and not printed.
    {"CET-1CEST-2", 3600, 7200, true, "CET", "CEST", month_rule(3, 2, 0), month_rule(11, 1, 0),
     "CET-1CEST,M3.2.0/2,M11.1.0/2"},
    {"AAA24BBB-24,J1/167,365/-167:59:59", -86400, 86400, true, "AAA", "BBB",
     day_rule('J', 1, 601200), day_rule('D', 365, -604799), "AAA24BBB-24,J1/167,365/-167:59:59"},
    {"NZST-12NZDT,M9.5.0,M4.1.0/3", 43200, 46800, true, "NZST", "NZDT", month_rule(9, 5, 0),
     month_rule(4, 1, 0, 10800), "NZST-12NZDT,M9.5.0/2,M4.1.0/3"},
    {"WGT3WGST,M3.5.0/-1,M10.5.0/25", -10800, -7200, true, "WGT", "WGST",
     month_rule(3, 5, 0, -3600), month_rule(10, 5, 0, 90000), "WGT3WGST,M3.5.0/-1,M10.5.0/25"},
    {"AAA-1BBB,J60,59", 3600, 7200, true, "AAA", "BBB", day_rule('J', 60), day_rule('D', 59),
     "AAA-1BBB,J60/2,59/2"},
    // White space may follow the daylight part, whatever its shape.
    {"CET-1CEST,M3.5.0,M10.5.0/3 ", 3600, 7200, true, "CET", "CEST", month_rule(3, 5, 0),
     month_rule(10, 5, 0, 10800), "CET-1CEST,M3.5.0/2,M10.5.0/3"},
    {"CET-1CEST,M3.5.0,M10.5.0/3\r\n", 3600, 7200, true, "CET", "CEST", month_rule(3, 5, 0),
     month_rule(10, 5, 0, 10800), "CET-1CEST,M3.5.0/2,M10.5.0/3"},
    {"EST5EDT\n", -18000, -14400, true, "EST", "EDT", month_rule(3, 2, 0), month_rule(11, 1, 0),
     "EST5EDT,M3.2.0/2,M11.1.0/2"},
    {"EST5EDT4\t", -18000, -14400, true, "EST", "EDT", month_rule(3, 2, 0), month_rule(11, 1, 0),
     "EST5EDT,M3.2.0/2,M11.1.0/2"},
    // Names are cut to 15 characters; bracketed ones may hold anything but '>'.
    {"ABCDEFGHIJKLMNOPQRST-1",
     3600,
     3600,
     false,
     "ABCDEFGHIJKLMNO",
     "",
     {},
     {},
     "ABCDEFGHIJKLMNO-1"},
    {"<A, b/c<d: e\n f g h i>0<x y>", 0, 3600, true, "A, b/c<d: e\n f ", "x y", month_rule(3, 2, 0),
     month_rule(11, 1, 0), "<A, b/c<d: e\n f >0<x y>,M3.2.0/2,M11.1.0/2"},
    {"<abc>1", -3600, -3600, false, "abc", "", {}, {}, "abc1"},
};

TEST(ParseTimeZone, ReadsEveryFieldOfValidTexts) {
    for (const ValidCase& c : valid_cases) {
        SCOPED_TRACE(c.text);
        std::optional<ZoneRule> zone = parse_time_zone(c.text);
        ASSERT_TRUE(zone);
        EXPECT_EQ(zone->std_offset, c.std_offset);
        EXPECT_EQ(zone->dst_offset, c.dst_offset);
        EXPECT_EQ(zone->has_dst, c.has_dst);
        EXPECT_STREQ(zone->std_name, c.std_name);
        EXPECT_STREQ(zone->dst_name, c.dst_name);
        if (c.has_dst) {
            EXPECT_EQ(zone->start, c.start);
            EXPECT_EQ(zone->end, c.end);
        }
        EXPECT_EQ(format_time_zone(*zone), c.printed);
    }
}

TEST(ParseTimeZone, RejectsMalformedTexts) {
    const char* const invalid[] = {
        "",
        "   ",
        "UTC",
        "AB1",
        "<AB>1",
        "<ABC",
        "<ABC-1",
        "1CET",
        "CET",
        "CET-",
        "CET+",
        "CET-1,",
        "CET-1,M3.5.0,M10.5.0",
        "CET-25",
        "CET-24:60",
        "CET-1:00:60",
        "CET-1:",
        "CET-1::00",
        "CET-1:00:",
        "CET-1 ",
        "CET-1\n",
        "CET-1 CEST",
        "CET-1CE",
        "CET-1CEST,",
        "CET-1CEST,M3.5.0",
        "CET-1CEST,M3.5.0,",
        "CET-1CEST,M3.5.0,M10.5.0,",
        "CET-1CEST,M13.1.0,M10.5.0",
        "CET-1CEST,M0.1.0,M10.5.0",
        "CET-1CEST,M3.0.0,M10.5.0",
        "CET-1CEST,M3.6.0,M10.5.0",
        "CET-1CEST,M3.5.7,M10.5.0",
        "CET-1CEST,M3.5,M10.5.0",
        "CET-1CEST,M3.5.,M10.5.0",
        "CET-1CEST,M.5.0,M10.5.0",
        "CET-1CEST,M3..0,M10.5.0",
        "CET-1CEST,J0,J365",
        "CET-1CEST,J366,J1",
        "CET-1CEST,366,1",
        "CET-1CEST,J,1",
        "CET-1CEST,X1,1",
        "CET-1CEST,M3.5.0/,M10.5.0",
        "CET-1CEST,M3.5.0/168,M10.5.0",
        "CET-1CEST,M3.5.0/-168,M10.5.0",
        "CET-1CEST,M3.5.0/1:60,M10.5.0",
        "CET-1CEST,M3.5.0,M10.5.0/3x",
        "CET-1CEST,M3.5.0,M10.5.0 x",
        "CET-1CEST-25",
        "CET-1CEST-1x",
        "CET-1CEST 1",
        "CET-1CEST<",
        "EST5EDT,M3.2.0/2,M11.1.0/2,",
        "CET-99999999999999999999",
    };
    for (const char* text : invalid) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_FALSE(parse_time_zone(text));
    }
    EXPECT_FALSE(parse_time_zone(nullptr));
}

TEST(FormatTimeZone, EmptyZoneIsUtcAndBufferFormCutsAndTerminates) {
    EXPECT_EQ(format_time_zone(ZoneRule{}), "UTC0");
    ZoneRule zone = *parse_time_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    format_time_zone(zone, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "CET-1CE");
    char big[136];
    format_time_zone(zone, big, sizeof big);
    EXPECT_STREQ(big, "CET-1CEST,M3.5.0/2,M10.5.0/3");
    char untouched = 'x';
    format_time_zone(zone, &untouched, 0);
    EXPECT_EQ(untouched, 'x');
}

// A random zone within everything the text form can express.
ZoneRule random_zone(std::mt19937& rng) {
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng);
    };
    auto name = [&](char(&out)[ZONE_NAME_SIZE]) {
        int length = pick(3, 15);
        bool letters = pick(0, 1) == 0;
        for (int i = 0; i < length; ++i) {
            int c = letters ? (pick(0, 1) ? 'a' : 'A') + pick(0, 25) : pick(1, 255);
            out[i] = static_cast<char>(c == '>' ? '<' : c);
        }
    };
    auto rule = [&] {
        TransitionRule r;
        switch (pick(0, 2)) {
        case 0: r = month_rule(pick(1, 12), pick(1, 5), pick(0, 6)); break;
        case 1: r = day_rule('J', pick(1, 365)); break;
        default: r = day_rule('D', pick(0, 365)); break;
        }
        r.time = pick(-604799, 604799);
        return r;
    };
    ZoneRule zone;
    name(zone.std_name);
    zone.std_offset = pick(-89999, 89999);
    zone.dst_offset = zone.std_offset;
    if (pick(0, 3) != 0) {
        zone.has_dst = true;
        name(zone.dst_name);
        zone.dst_offset = pick(0, 1) ? zone.std_offset + 3600 : pick(-89999, 89999);
        zone.start = rule();
        zone.end = rule();
    }
    return zone;
}

TEST(FormatTimeZone, PrintedZonesParseBackToTheSameZone) {
    std::mt19937 rng(20240331);
    for (int i = 0; i < 20000; ++i) {
        ZoneRule zone = random_zone(rng);
        std::string text = format_time_zone(zone);
        SCOPED_TRACE(testing::PrintToString(text));
        std::optional<ZoneRule> back = parse_time_zone(text.c_str());
        ASSERT_TRUE(back);
        ASSERT_EQ(*back, zone);
    }
    for (const ValidCase& c : valid_cases) {
        std::string printed = format_time_zone(*parse_time_zone(c.text));
        EXPECT_EQ(parse_time_zone(printed.c_str()), parse_time_zone(c.text)) << c.text;
    }
}

} // namespace
