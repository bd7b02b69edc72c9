#include "metadata/uaem_format.h"

#include "time/calendar.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

constexpr std::string_view EXAMPLE_LINE = "----rwed 2024-03-05 14:07:09.50 a%2fb%2e\n";

DateStamp date_of(int64_t year, int month, int day, int hour, int minute, int tick) {
    return DateStamp{static_cast<LONG>(days_from_civil_1978(year, month, day)), hour * 60 + minute,
                     tick};
}

MetaRecord record(ULONG protection, DateStamp date, std::string_view comment) {
    MetaRecord meta;
    meta.flags = META_PROTECTION | META_DATE | META_COMMENT;
    meta.protection = protection;
    meta.date = date;
    set_meta_comment(meta, comment);
    return meta;
}

void expect_same_date(const DateStamp& a, const DateStamp& b, std::string_view context) {
    EXPECT_EQ(a.ds_Days, b.ds_Days) << context;
    EXPECT_EQ(a.ds_Minute, b.ds_Minute) << context;
    EXPECT_EQ(a.ds_Tick, b.ds_Tick) << context;
}

TEST(UaemNames, PathsAndBaseLengths) {
    EXPECT_EQ(uaem_path("/dir/File"), "/dir/File.uaem");
    EXPECT_EQ(uaem_path("/dir", "File"), "/dir/File.uaem");
    EXPECT_EQ(uaem_path("/", "File"), "/File.uaem");
    EXPECT_EQ(uaem_temp_path("/dir/File"), "/dir/File.uaem.tmp");

    struct Case {
        std::string_view name;
        int length;
    } cases[] = {
        {"a.uaem", 1},  {"notes.txt.uaem", 9}, {".uaem", -1},   {"ABC.UAEM", -1},
        {"x.Uaem", -1}, {"a.uaem.tmp", -1},    {"a.uaemx", -1}, {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uaem_base_length(c.name), c.length) << c.name;
}

TEST(UaemParse, ReadsTheExampleLine) {
    std::optional<MetaRecord> meta = uaem_parse(EXAMPLE_LINE);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->flags, META_PROTECTION | META_DATE | META_COMMENT);
    EXPECT_EQ(meta->protection, 0u);
    expect_same_date(meta->date, date_of(2024, 3, 5, 14, 7, 9 * 50 + 25), EXAMPLE_LINE);
    EXPECT_STREQ(meta->comment, "a/b.");
}

TEST(UaemParse, AcceptsWhatOtherWritersProduce) {
    struct Case {
        std::string_view line;
        ULONG protection;
        DateStamp date;
        std::string_view comment;
    } cases[] = {
        {"\xEF\xBB\xBF-s--rwed  2024-03-05 14:07:09.50 hi\r\n", 0x40,
         date_of(2024, 3, 5, 14, 7, 475), "hi"},
        {"----rwed 2024-02-30 10:00:00.00", 0, date_of(2024, 3, 1, 10, 0, 0), ""},
        {"----rwed 2024-01-01 10:00:60.00", 0, date_of(2024, 1, 1, 10, 0, 59 * 50), ""},
        {"----rwed 2024-01-01 23:59:59.99", 0, date_of(2024, 1, 1, 23, 59, 59 * 50 + 49), ""},
        {"----rwed 1977-12-31 23:59:59.99 old", 0, {0, 0, 0}, "old"},
        {"----rwed 2024-01-01 00:00:00.00 \n", 0, date_of(2024, 1, 1, 0, 0, 0), ""},
        {"----rwed2024-01-01 00:00:00.00", 0, date_of(2024, 1, 1, 0, 0, 0), ""},
        {"----RWED 2024-01-01 00:00:00.00", 0x0F, date_of(2024, 1, 1, 0, 0, 0), ""},
        {"hsparwed 2024-01-01 00:00:00.00    spaced", 0xF0, date_of(2024, 1, 1, 0, 0, 0), "spaced"},
        {"----rwed 2024-01-01 00:00:00.00 50%", 0, date_of(2024, 1, 1, 0, 0, 0), "50%"},
        {"----rwed 2024-01-01 00:00:00.00 %4g", 0, date_of(2024, 1, 1, 0, 0, 0), "%4g"},
        {"----rwed 2024-01-01 00:00:00.00 %41%6a%4A", 0, date_of(2024, 1, 1, 0, 0, 0), "AjJ"},
        {"----rwed 2024-01-01 00:00:00.00 a/b 100% *", 0, date_of(2024, 1, 1, 0, 0, 0),
         "a/b 100% *"},
        {std::string_view("----rwed 2024-01-01 00:00:00.00 cut\0here", 40), 0,
         date_of(2024, 1, 1, 0, 0, 0), "cut"},
        {"----rwed 2024-01-01 00:00:00.00 one\ntwo", 0, date_of(2024, 1, 1, 0, 0, 0), "one"},
    };
    for (const Case& c : cases) {
        std::optional<MetaRecord> meta = uaem_parse(c.line);
        ASSERT_TRUE(meta) << c.line;
        EXPECT_EQ(meta->flags, META_PROTECTION | META_DATE | META_COMMENT);
        EXPECT_EQ(meta->protection, c.protection) << c.line;
        expect_same_date(meta->date, c.date, c.line);
        EXPECT_EQ(meta_comment(*meta), c.comment) << c.line;
    }
}

TEST(UaemParse, CutsCommentsAt79Bytes) {
    std::string line =
        "----rwed 2024-01-01 00:00:00.00 " + std::string(70, 'x') + "%41%42" + std::string(20, 'y');
    std::optional<MetaRecord> meta = uaem_parse(line);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta_comment(*meta), std::string(70, 'x') + "AB" + std::string(7, 'y'));
}

TEST(UaemParse, RejectsMalformedLines) {
    const std::string_view lines[] = {
        "",
        "--",
        "\xEF\xBB\xBF----rwe",
        "----rwed",
        "----rwed     ",
        "----rwed 2024-03-05 14:07:09.5",
        "----rwed 2024-03-05 24:00:00.00", // hour 24
        "----rwed 2024-03-00 10:00:00.00", // day 0
        "----rwed 2024-03-32 10:00:00.00",
        "----rwed 2024-00-05 10:00:00.00",
        "----rwed 2024-13-05 10:00:00.00",
        "----rwed 2024-03-05 10:60:00.00",
        "----rwed 2024-03-05 10:00:61.00",
        "----rwed 2024/03/05 10:00:00.00",
        "----rwed 2024-03-05T10:00:00.00",
        "----rwed 2024-03-05 10:00:00,00",
        "----rwed 2024-3-05 10:00:00.00 x",
        "----rwed 2024-03-05 1a:00:00.00",
        "----rwed\t2024-03-05 10:00:00.00",
    };
    for (std::string_view line : lines)
        EXPECT_FALSE(uaem_parse(line)) << line;
}

TEST(UaemFormat, WritesTheExampleLine) {
    EXPECT_EQ(uaem_format(record(0, date_of(2024, 3, 5, 14, 7, 9 * 50 + 25), "a/b.")),
              EXAMPLE_LINE);
    EXPECT_EQ(uaem_format(record(0x40, date_of(1978, 1, 1, 0, 0, 0), "")),
              "-s--rwed 1978-01-01 00:00:00.00\n");
}

TEST(UaemFormat, EscapesWhatReadersCannotTakePlainly) {
    struct Case {
        std::string_view comment, escaped;
    } cases[] = {
        {"a/b.", "a%2fb%2e"},
        {"a.b c", "a.b c"},
        {"end ", "end%20"},
        {"  two leading", "%20%20two leading"}, // readers skip spaces before the comment
        {"   ", "%20%20%20"},
        {"%\\*?\"/|<>", "%25%5c%2a%3f%22%2f%7c%3c%3e"},
        {"caf\xE9\x7F\x1F\r\n", "caf%e9\x7F%1f%0d%0a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uaem_escape_comment(c.comment), c.escaped);
}

TEST(UaemFormat, KeepsALeadingSpaceOfTheComment) {
    std::optional<MetaRecord> meta =
        uaem_parse(uaem_format(record(0, date_of(2020, 6, 1, 0, 0, 0), " indented")));
    ASSERT_TRUE(meta);
    EXPECT_STREQ(meta->comment, " indented");
}

TEST(UaemFormat, CarriesOutOfRangeDatesIntoRange) {
    struct Case {
        DateStamp given;
        std::string_view written;
        DateStamp read;
    } cases[] = {
        {{0, 1440, 0}, "1978-01-02 00:00:00.00", {1, 0, 0}},
        {{0, 0, 3000}, "1978-01-01 00:01:00.00", {0, 1, 0}},
        {{0, 1439, 3075}, "1978-01-02 00:00:01.50", {1, 0, 75}},
        {{10, 5000, 0}, "1978-01-14 11:20:00.00", {13, 680, 0}},
        {{5, -1, 0}, "1978-01-05 23:59:00.00", {4, 1439, 0}},
        {{5, 0, -50}, "1978-01-05 23:59:59.00", {4, 1439, 2950}},
        {{-1, 0, 0}, "1978-01-01 00:00:00.00", {0, 0, 0}},
        {{0, -1, 0}, "1978-01-01 00:00:00.00", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::string line = uaem_format(record(0, c.given, ""));
        EXPECT_EQ(line.substr(9, 22), c.written);
        std::optional<MetaRecord> meta = uaem_parse(line);
        ASSERT_TRUE(meta) << line;
        expect_same_date(meta->date, c.read, line);
    }
}

TEST(UaemFormat, WritesTheLastFourDigitsOfTheYear) {
    DateStamp far{static_cast<LONG>(days_from_civil_1978(12024, 7, 4)), 0, 0};
    EXPECT_EQ(uaem_format(record(0, far, "")).substr(9, 10), "2024-07-04");
    // The last day a DateStamp counts, pushed further by its minutes, still reads.
    EXPECT_TRUE(uaem_parse(uaem_format(record(0, {INT32_MAX, 1440, 0}, ""))));
}

TEST(UaemRoundTrip, ParsingAFormattedRecordGivesItBack) {
    std::mt19937 random(1978);
    const int64_t last_day = days_from_civil_1978(9999, 12, 31);
    for (int round = 0; round < 5000; ++round) {
        std::string comment(random() % (META_COMMENT_MAX + 1), '\0');
        for (char& c : comment) {
            // spaces and full stops often, to reach the ends of the comment
            unsigned pick = random() % 8;
            c = pick == 0 ? ' ' : pick == 1 ? '.' : static_cast<char>(1 + random() % 255);
        }
        DateStamp date{static_cast<LONG>(random() % (last_day + 1)),
                       static_cast<LONG>(random() % 1440), static_cast<LONG>(random() % 3000)};
        MetaRecord written = record(random() % 256, date, comment);

        std::string line = uaem_format(written);
        ASSERT_EQ(line.back(), '\n');
        ASSERT_LT(line.size(), 300u); // what the write-back's buffer holds
        std::optional<MetaRecord> read = uaem_parse(line);
        ASSERT_TRUE(read) << line;
        EXPECT_EQ(read->protection, written.protection) << line;
        expect_same_date(read->date, written.date, line);
        EXPECT_EQ(meta_comment(*read), meta_comment(written)) << line;
    }
}

} // namespace
