// The mount options: defaults, both argument forms, limits and word values.
#include "core/config.h"

#include "platform/dos.h"

#include <gtest/gtest.h>

namespace {

// Parses a start-up text the way a mount entry stores it: as a BSTR in platform memory.
struct Parsed {
    bool ok;
    HandlerConfig config;
};

Parsed parse(const std::string& text, const char* device = "NFS0") {
    BSTR startup = make_bstr(text);
    Parsed p{false, {}};
    p.ok = parse_options(p.config, startup, device);
    FreeVec(BADDR(startup));
    return p;
}

TEST(ParseOptions, DefaultsFromTheTwoRequiredValues) {
    for (const char* text : {"\"SERVER=host EXPORT=/data\"", "host /data",
                             "SERVER host EXPORT /data", "server=host export=/data"}) {
        Parsed p = parse(text);
        ASSERT_TRUE(p.ok) << text;
        const HandlerConfig& c = p.config;
        EXPECT_EQ(c.server, "host") << text;
        EXPECT_EQ(c.export_path, "/data") << text;
        EXPECT_EQ(c.volume_name, "NFS0") << text;
        EXPECT_EQ(c.uid, 65534);
        EXPECT_EQ(c.gid, 65534);
        EXPECT_EQ(c.timeout, 10);
        EXPECT_EQ(c.rsize, 16384);
        EXPECT_EQ(c.wsize, 16384);
        EXPECT_EQ(c.par, 4);
        EXPECT_EQ(c.notify_poll, 4);
        EXPECT_EQ(c.umask, 022);
        EXPECT_EQ(c.uaemeta, 1);
        EXPECT_EQ(c.charset_raw + c.case_sensitive + c.sync + c.read_only + c.hard + c.uaefsdb, 0);
        EXPECT_FALSE(c.log_path || c.tz);
    }
}

TEST(ParseOptions, EveryOptionTakesItsValue) {
    Parsed p = parse("SERVER=10.0.0.1 EXPORT=/srv VOLUME=Work UID=1000 GID=100 TIMEOUT=3 "
                     "RSIZE=65536 WSIZE=32768 CHARSET=RAW LOG=/tmp/l CASE=SENSITIVE SYNC=YES "
                     "UMASK=027 READONLY PAR=8 NOTIFYPOLL=6 TZ=CET-1 UAEMETA=OFF HARD=ON "
                     "UAEFSDB=YES");
    ASSERT_TRUE(p.ok);
    const HandlerConfig& c = p.config;
    EXPECT_EQ(c.volume_name, "Work");
    EXPECT_EQ(c.uid, 1000);
    EXPECT_EQ(c.gid, 100);
    EXPECT_EQ(c.timeout, 3);
    EXPECT_EQ(c.rsize, 65536);
    EXPECT_EQ(c.wsize, 32768);
    EXPECT_EQ(c.charset_raw, 1);
    EXPECT_EQ(c.log_path, "/tmp/l");
    EXPECT_EQ(c.case_sensitive, 1);
    EXPECT_EQ(c.sync, 1);
    EXPECT_EQ(c.umask, 027);
    EXPECT_EQ(c.read_only, 1);
    EXPECT_EQ(c.par, 8);
    EXPECT_EQ(c.notify_poll, 6);
    EXPECT_EQ(c.tz, "CET-1");
    EXPECT_EQ(c.uaemeta, 0);
    EXPECT_EQ(c.hard, 1);
    EXPECT_EQ(c.uaefsdb, 1);
}

TEST(ParseOptions, LimitsAndWordValues) {
    struct Case {
        const char* extra;
        LONG HandlerConfig::*number;
        LONG expected;
    } numbers[] = {
        {"RSIZE=100", &HandlerConfig::rsize, 1024},
        {"WSIZE=1023", &HandlerConfig::wsize, 1024},
        {"PAR=0", &HandlerConfig::par, 1},
        {"PAR=-5", &HandlerConfig::par, 1},
        {"PAR=99", &HandlerConfig::par, 16},
        {"PAR=16", &HandlerConfig::par, 16},
        {"NOTIFYPOLL=-3", &HandlerConfig::notify_poll, 0},
        {"TIMEOUT=0", &HandlerConfig::timeout, 1},
        {"TIMEOUT=-7", &HandlerConfig::timeout, 1},
        {"UMASK=777", &HandlerConfig::umask, 0777},
        {"UMASK=1777", &HandlerConfig::umask, 0777},
        {"UMASK=0", &HandlerConfig::umask, 0},
    };
    for (const Case& c : numbers) {
        Parsed p = parse(std::string("SERVER=h EXPORT=/e ") + c.extra);
        ASSERT_TRUE(p.ok) << c.extra;
        EXPECT_EQ(p.config.*c.number, c.expected) << c.extra;
    }
    // A mask that is not octal is refused, not read as far as it goes.
    for (const char* mask : {"UMASK=8", "UMASK=78", "UMASK=0x12", "UMASK=abc", "UMASK=-1"}) {
        BSTR startup = make_bstr(std::string("SERVER=h EXPORT=/e ") + mask);
        HandlerConfig config;
        LONG refusal = 0;
        EXPECT_FALSE(parse_options(config, startup, "NFS0", &refusal)) << mask;
        EXPECT_EQ(refusal, ERROR_BAD_NUMBER) << mask;
        FreeVec(BADDR(startup));
    }
    struct Word {
        const char* extra;
        UWORD HandlerConfig::*flag;
        UWORD expected;
    } words[] = {
        {"SYNC=ON", &HandlerConfig::sync, 0},
        {"SYNC=yes", &HandlerConfig::sync, 1},
        {"HARD=on", &HandlerConfig::hard, 1},
        {"HARD=maybe", &HandlerConfig::hard, 0},
        {"UAEMETA=no", &HandlerConfig::uaemeta, 0},
        {"UAEMETA=maybe", &HandlerConfig::uaemeta, 1},
        {"CHARSET=raw", &HandlerConfig::charset_raw, 1},
        {"CHARSET=UTF8", &HandlerConfig::charset_raw, 0},
        {"CASE=sensitivE", &HandlerConfig::case_sensitive, 1},
        {"CASE=SENSITIVEX", &HandlerConfig::case_sensitive, 0},
        {"UAEFSDB=On", &HandlerConfig::uaefsdb, 1},
    };
    for (const Word& w : words) {
        Parsed p = parse(std::string("SERVER=h EXPORT=/e ") + w.extra);
        ASSERT_TRUE(p.ok) << w.extra;
        EXPECT_EQ(p.config.*w.flag, w.expected) << w.extra;
    }
}

TEST(ParseOptions, QuotesAreDroppedSoAQuotedBlankSplitsTheValue) {
    // "LOG=/tmp/a b" becomes two words: the second has nowhere to go.
    EXPECT_FALSE(parse("SERVER=h EXPORT=/e LOG=\"/tmp/a b\"").ok);
    // ... or lands in an empty positional slot.
    Parsed p = parse("SERVER=\"h x\" /e");
    EXPECT_FALSE(p.ok);
    Parsed q = parse("EXPORT=/e \"SERVER=h\"");
    ASSERT_TRUE(q.ok);
    EXPECT_EQ(q.config.server, "h");
}

TEST(ParseOptions, Failures) {
    const char* cases[] = {
        "SERVER=h",               // no EXPORT
        "EXPORT=/e",              // no SERVER
        "",                       // nothing at all
        "SERVER=h EXPORT=/e X=1", // unknown keyword
        "SERVER=h EXPORT=/e UID", // keyword without its value
        "SERVER=h EXPORT=/e UID=ten",
        "h /e extra", // too many words
    };
    for (const char* text : cases)
        EXPECT_FALSE(parse(text).ok) << text;
    // Control characters are dropped, so a line break inside the string does not end it early.
    Parsed p = parse("SERVER=h\nEXPORT=/e");
    EXPECT_FALSE(p.ok) << "the two words run together";
}

TEST(ParseOptions, AStartupValueThatIsNoStringGivesNothing) {
    HandlerConfig c;
    EXPECT_FALSE(parse_options(c, 0, "NFS0"));
    EXPECT_FALSE(parse_options(c, 1024, "NFS0"));
    // A large value that is not memory of ours is not read either.
    static LONG outside[4] = {0x0A0A0A0A};
    EXPECT_FALSE(parse_options(c, MKBADDR(outside), "NFS0"));
}

TEST(OptionEquals, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(option_equals("yes", "YES"));
    EXPECT_TRUE(option_equals("YeS", "YES"));
    EXPECT_FALSE(option_equals("YES ", "YES"));
    EXPECT_FALSE(option_equals("YE", "YES"));
    EXPECT_FALSE(option_equals("\xC9", "\xE9")); // É and é are not folded
    EXPECT_FALSE(option_equals(nullptr, "YES"));
}

} // namespace
