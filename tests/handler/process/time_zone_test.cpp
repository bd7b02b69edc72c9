// The zone chosen at start-up, as the log reports it.
#include "support/handler_fixture.h"

#include "platform/locale.h"
#include "process/handler_settings.h"
#include "time/datestamp.h"

#include <algorithm>

namespace {

class TimeZoneChoice : public HandlerFixture {};

TEST_F(TimeZoneChoice, TheOptionWinsAndIsPrintedBackWithItsDefaults) {
    set_env_var("TZ", "EST5EDT");
    ASSERT_EQ(start("SERVER=h EXPORT=/e TZ=CET-1CEST,M3.5.0,M10.5.0/3 LOG=$LOG").res1, DOSTRUE);
    EXPECT_TRUE(log_has("   fuso orario: CET-1CEST,M3.5.0/2,M10.5.0/3 (opzione TZ)"));
}

TEST_F(TimeZoneChoice, AnInvalidOptionFallsBackToEnvTz) {
    set_env_var("TZ", "EST5EDT");
    ASSERT_EQ(start("SERVER=h EXPORT=/e TZ=CET-1CEST,M13.5.0 LOG=$LOG").res1, DOSTRUE);
    std::vector<std::string> log = log_messages();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1], "!! TZ=CET-1CEST,M13.5.0 non valido, ignorato");
    EXPECT_EQ(log[2], "   fuso orario: EST5EDT,M3.2.0/2,M11.1.0/2 (ENV:TZ)");
}

TEST_F(TimeZoneChoice, WithoutAnySourceTheLocaleOffsetIsUsed) {
    setenv("TZ", "no such zone, not even a text", 1); // the system source reads no valid zone
    set_locale_defaults("english.language", -60);
    ASSERT_EQ(start("SERVER=h EXPORT=/e LOG=$LOG").res1, DOSTRUE);
    std::vector<std::string> log = log_messages();
    auto line = std::find_if(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("   fuso orario: ", 0) == 0;
    });
    ASSERT_NE(line, log.end());
    EXPECT_EQ(*line, "   fuso orario: GMT-1 (locale.library, senza ora legale)");
}

// The front ends ask the running handler what it read and chose, rather than read its start-up
// string again: the options as it read them and the zone it chose, until it ends.
TEST_F(TimeZoneChoice, TheFrontEndsFindWhatTheHandlerReadAndChose) {
    set_env_var("TZ", "EST5EDT");
    ASSERT_EQ(start("SERVER=h EXPORT=/e RSIZE=4096 CHARSET=RAW TZ=CET-1CEST,M3.5.0,M10.5.0/3 "
                    "LOG=$LOG")
                  .res1,
              DOSTRUE);
    const std::optional<HandlerSettings> settings = handler_settings(handler().process);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->config.rsize, 4096);
    EXPECT_NE(settings->config.charset_raw, 0);
    // 2024-07-01 12:00 UTC is 14:00 in central European summer time.
    EXPECT_EQ(utc_to_datestamp(settings->zone, 1719835200).ds_Minute, 14 * 60);
    die();
    EXPECT_FALSE(handler_settings(handler().process)) << "withdrawn when the handler ended";
}

} // namespace
