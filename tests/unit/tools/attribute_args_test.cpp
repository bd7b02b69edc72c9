// Protect's flags and SetDate's date and time as AmigaDOS users type them.
#include "tools/attribute_args.h"

#include "time/calendar.h"

#include <gtest/gtest.h>

namespace {

TEST(ProtectWord, FlagsSetAddAndTakeAway) {
    struct Case {
        const char* flags;
        FlagChange change;
        ULONG current;
        std::optional<ULONG> word;
    } cases[] = {
        {"rwed", FlagChange::SET, 0xF5, 0x00}, // exactly r w e d: every flag cleared
        {"", FlagChange::SET, 0x00, 0x0F},     // nothing: every action forbidden
        {"hr", FlagChange::SET, 0x00, 0x87},   // h, and only reading allowed
        {"RWED", FlagChange::SET, 0x0F, 0x00}, // letters in either case
        {"h", FlagChange::ADD, 0x00, 0x80},
        {"w", FlagChange::SUB, 0x00, 0x04}, // writing forbidden from now on
        {"w", FlagChange::ADD, 0x04, 0x00},
        {"+s", FlagChange::SET, 0x01, 0x41}, // '+' adds, the rest stays
        {"-e", FlagChange::SET, 0x80, 0x82},
        {"-h", FlagChange::SET, 0xF0, 0x70},
        {"rwed", FlagChange::SET, 0x1F00, 0x1F00}, // bits above the eight stay
        {"x", FlagChange::SET, 0, std::nullopt},
        {"+h", FlagChange::ADD, 0, std::nullopt}, // a sign and ADD at once
    };
    for (const Case& k : cases)
        EXPECT_EQ(protect_word(k.flags, k.change, k.current), k.word) << k.flags;
}

TEST(SetDateStamp, DatesAndTimesAsTyped) {
    const DateStamp now{LONG(days_from_civil_1978(2026, 12, 22)), 10 * 60 + 31, 250};
    const LONG day_1990 = LONG(days_from_civil_1978(1990, 1, 1));
    struct Case {
        const char* date;
        const char* time;
        std::optional<DateStamp> stamp;
    } cases[] = {
        {"01-Jan-90", "12:00:00", DateStamp{day_1990, 720, 0}},
        {"01-jan-90", nullptr, DateStamp{day_1990, 0, 0}},
        {"1990-01-01", "12:30", DateStamp{day_1990, 750, 0}},
        {"01-01-90", nullptr, DateStamp{day_1990, 0, 0}},
        {"29-Feb-00", nullptr, DateStamp{LONG(days_from_civil_1978(2000, 2, 29)), 0, 0}},
        {"01-Jan-77", nullptr, DateStamp{LONG(days_from_civil_1978(2077, 1, 1)), 0, 0}},
        {"Yesterday", nullptr, DateStamp{now.ds_Days - 1, 0, 0}},
        {"12:00:30", nullptr, DateStamp{now.ds_Days, 720, 1500}}, // a time alone: today
        {nullptr, nullptr, now},
        {"30-Feb-90", nullptr, std::nullopt},
        {"01-Foo-90", nullptr, std::nullopt},
        {"1977-12-31", nullptr, std::nullopt}, // before the Amiga's first day
        {"01-Jan-90", "24:00", std::nullopt},
        {"01-Jan-90", "12:60", std::nullopt},
    };
    for (const Case& k : cases) {
        std::optional<DateStamp> got = set_date_stamp(k.date, k.time, now);
        ASSERT_EQ(got.has_value(), k.stamp.has_value()) << (k.date ? k.date : "-");
        if (!got) continue;
        EXPECT_EQ(got->ds_Days, k.stamp->ds_Days) << (k.date ? k.date : "-");
        EXPECT_EQ(got->ds_Minute, k.stamp->ds_Minute) << (k.date ? k.date : "-");
        EXPECT_EQ(got->ds_Tick, k.stamp->ds_Tick) << (k.date ? k.date : "-");
    }
}

} // namespace
