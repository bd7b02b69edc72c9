#include "time/zone_selection.h"

#include "time/time_zone_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Sources that answer what a test gives them and count how often they are asked.
struct FakeSources {
    LONG env_result = -1;
    std::string env_text;
    bool system_ok = false;
    std::string system_text;
    std::string system_message;
    LONG locale_offset = 0;
    int env_calls = 0, system_calls = 0, locale_calls = 0;
    std::vector<std::string> lines;

    // ENV:TZ holds text, as GetVar reports it.
    void env(const std::string& text) {
        env_text = text;
        env_result = static_cast<LONG>(text.size());
    }

    ZoneSources sources() {
        ZoneSources s;
        s.read_env_tz = [this](char* buffer, LONG size) {
            ++env_calls;
            std::strncpy(buffer, env_text.c_str(), static_cast<size_t>(size));
            return env_result;
        };
        s.system_zone_name = [this](char* zone, size_t zone_size, char* message, size_t size) {
            ++system_calls;
            std::strncpy(zone, system_text.c_str(), zone_size);
            std::strncpy(message, system_message.c_str(), size);
            return system_ok;
        };
        s.locale_gmt_offset = [this] {
            ++locale_calls;
            return locale_offset;
        };
        return s;
    }

    ZoneRule select(const char* option) {
        return select_time_zone(option, sources(),
                                [this](const char* line) { lines.push_back(line); });
    }
};

using Lines = std::vector<std::string>;

TEST(SelectTimeZone, TzOptionWinsAndNothingElseIsAsked) {
    FakeSources f;
    f.env("EST5EDT");
    ZoneRule zone = f.select("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(zone, parse_time_zone("CET-1CEST,M3.5.0,M10.5.0/3"));
    EXPECT_EQ(f.lines, Lines{"   fuso orario: CET-1CEST,M3.5.0/2,M10.5.0/3 (opzione TZ)"});
    EXPECT_EQ(f.env_calls + f.system_calls + f.locale_calls, 0);
}

TEST(SelectTimeZone, InvalidOptionFallsBackToEnvTz) {
    FakeSources f;
    f.env("EST5EDT");
    ZoneRule zone = f.select("CET-25");
    EXPECT_EQ(zone, parse_time_zone("EST5EDT"));
    EXPECT_EQ(f.lines, (Lines{"!! TZ=CET-25 non valido, ignorato",
                              "   fuso orario: EST5EDT,M3.2.0/2,M11.1.0/2 (ENV:TZ)"}));
    EXPECT_EQ(f.system_calls + f.locale_calls, 0);
}

TEST(SelectTimeZone, LocaleOffsetIsTheLastResortWithoutDaylightTime) {
    FakeSources f;
    f.env(""); // an empty variable counts as none
    f.locale_offset = -3600;
    ZoneRule zone = f.select(nullptr);
    EXPECT_EQ(f.lines, Lines{"   fuso orario: GMT-1 (locale.library, senza ora legale)"});
    EXPECT_FALSE(zone.has_dst);
    EXPECT_EQ(zone.std_offset, 3600);
    EXPECT_EQ(f.system_calls, 1);
}

TEST(SelectTimeZone, BadTextsAreLoggedAsReadAndSkipped) {
    FakeSources f;
    f.env("Europe/Rome");
    f.system_ok = true;
    f.system_text = "Nowhere";
    f.system_message = "fuso di sistema dalla variabile TZ";
    f.locale_offset = 5 * 3600;
    ZoneRule zone = f.select("");
    EXPECT_EQ(f.lines,
              (Lines{"!! TZ= non valido, ignorato", "!! ENV:TZ=Europe/Rome non valido, ignorato",
                     "   fuso di sistema dalla variabile TZ",
                     "!! fuso di sistema Nowhere non valido, ignorato",
                     "   fuso orario: GMT5 (locale.library, senza ora legale)"}));
    EXPECT_EQ(zone.std_offset, -5 * 3600);
}

TEST(SelectTimeZone, SystemZoneIsUsedAndItsMessageLogged) {
    FakeSources f;
    f.system_ok = true;
    f.system_text = "NZST-12NZDT,M9.5.0,M4.1.0/3";
    f.system_message = "fuso di sistema da /etc/localtime";
    ZoneRule zone = f.select(nullptr);
    EXPECT_EQ(zone, parse_time_zone("NZST-12NZDT,M9.5.0,M4.1.0/3"));
    EXPECT_EQ(f.lines, (Lines{"   fuso di sistema da /etc/localtime",
                              "   fuso orario: NZST-12NZDT,M9.5.0/2,M4.1.0/3 (sistema)"}));
    EXPECT_EQ(f.locale_calls, 0);

    // A failing hook without a message adds no line.
    FakeSources none;
    none.select(nullptr);
    EXPECT_EQ(none.lines, Lines{"   fuso orario: GMT0 (locale.library, senza ora legale)"});
}

TEST(SelectTimeZone, MissingSourcesAndOverlongVariablesAreSafe) {
    std::vector<std::string> lines;
    ZoneRule zone =
        select_time_zone(nullptr, ZoneSources{}, [&](const char* l) { lines.push_back(l); });
    ZoneRule utc;
    set_fixed_zone(utc, 0);
    EXPECT_EQ(zone, utc);
    EXPECT_EQ(lines, Lines{"   fuso orario: GMT0 (locale.library, senza ora legale)"});

    // A source that fills the whole buffer without a terminator and claims more.
    ZoneSources flood;
    flood.read_env_tz = [](char* buffer, LONG size) {
        std::memset(buffer, 'A', static_cast<size_t>(size));
        return size * 4;
    };
    lines.clear();
    select_time_zone(nullptr, flood, [&](const char* l) { lines.push_back(l); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "!! ENV:TZ=" + std::string(ZONE_TEXT_SIZE - 1, 'A') + " non valido, ignorato");

    // No log sink at all.
    EXPECT_EQ(select_time_zone("UTC0", ZoneSources{}, ZoneLog{}), parse_time_zone("UTC0"));
}

} // namespace
