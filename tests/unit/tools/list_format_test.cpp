#include "tools/list_format.h"

#include "time/calendar.h"

#include <gtest/gtest.h>

namespace {

DateStamp at(int year, int month, int day, int hour, int minute, int second) {
    return DateStamp{LONG(days_from_civil_1978(year, month, day)), hour * 60 + minute,
                     second * 50 + 49};
}

ListedObject file(const std::string& name, uint64_t size, LONG protection = 0) {
    ListedObject o;
    o.name = name;
    o.size = size;
    o.protection = protection;
    o.date = at(2024, 3, 5, 14, 7, 9);
    return o;
}

ListedObject dir(const std::string& name) {
    ListedObject o = file(name, 0);
    o.is_directory = true;
    return o;
}

TEST(ListFormat, DatesAndDays) {
    EXPECT_EQ(format_list_date(at(2024, 3, 5, 14, 7, 9)), "05-Mar-24 14:07:09");
    EXPECT_EQ(format_list_date(DateStamp{0, 0, 0}), "01-Jan-78 00:00:00");
    EXPECT_EQ(format_list_date(at(2000, 12, 31, 23, 59, 59)), "31-Dec-00 23:59:59");
    EXPECT_EQ(format_list_day(DateStamp{0, 0, 0}), "Sunday 01-Jan-78");
    EXPECT_EQ(format_list_day(at(2024, 3, 5, 0, 0, 0)), "Tuesday 05-Mar-24");
}

TEST(ListFormat, EntryLinesLineUpWhateverTheName) {
    EXPECT_EQ(format_list_entry(file("ReadMe", 1234, 0x40)),
              "ReadMe                       1234 -s--rwed 05-Mar-24 14:07:09");
    EXPECT_EQ(format_list_entry(dir("Docs")),
              "Docs                          Dir ----rwed 05-Mar-24 14:07:09");
    EXPECT_EQ(format_list_entry(file("caf\xC3\xA9", 3)).find(" 3 "),
              format_list_entry(file("cafe", 3)).find(" 3 ") + 1)
        << "a two-byte character takes one column";
    ListedObject big = file("big", 5000000000ull);
    EXPECT_NE(format_list_entry(big).find("5000000000"), std::string::npos);
    ListedObject noted = file("a", 1);
    noted.comment = "a note";
    EXPECT_EQ(format_list_entry(noted).substr(format_list_entry(noted).find('\n')), "\n: a note");
}

TEST(ListFormat, SummaryCountsLeaveOutWhatIsNone) {
    EXPECT_EQ(format_list_summary(2, 1, 12), "2 files - 1 directory - 12 blocks used");
    EXPECT_EQ(format_list_summary(1, 0, 1), "1 file - 1 block used");
    EXPECT_EQ(format_list_summary(0, 3, 0), "3 directories - 0 blocks used");
}

TEST(ListFormat, DirShowsDirectoriesFirstThenFilesTwoToALine) {
    std::vector<std::string> lines =
        format_dir_lines({file("zeta", 1), dir("S"), file("Alpha", 1), dir("c"), file("beta", 1)});
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "     c (dir)",
                         "     S (dir)",
                         "  Alpha" + std::string(28, ' ') + "beta",
                         "  zeta",
                     }));
}

} // namespace
