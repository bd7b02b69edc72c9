#include "metadata/names.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

constexpr std::size_t COMPONENT_BUFFER = 1024;

std::string to_server(std::string_view amiga, bool raw = false) {
    char out[COMPONENT_BUFFER];
    int length = amiga_to_server_name(amiga, out, sizeof out, raw);
    EXPECT_GE(length, 0) << amiga;
    return length < 0 ? std::string() : std::string(out, static_cast<std::size_t>(length));
}

std::string to_amiga(std::string_view server, std::size_t size = COMPONENT_BUFFER,
                     bool raw = false) {
    std::string out(size, '\x7E');
    server_to_amiga_name(server, out.data(), size, raw);
    EXPECT_NE(out.find('\0'), std::string::npos) << "output not terminated";
    return out.substr(0, out.find('\0'));
}

TEST(NamesLatin1, ConvertsBetweenIso8859AndUtf8) {
    EXPECT_EQ(to_server("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(to_amiga("caf\xC3\xA9"), "caf\xE9");
    EXPECT_EQ(to_server("\x80\xFF"), "\xC2\x80\xC3\xBF");
}

TEST(NamesLatin1, ShowsUnshowableServerBytesAsEscapes) {
    struct Case {
        std::string_view server, amiga;
    } cases[] = {
        {"\xE2\x82\xAC", "%E2%82%AC"},          // euro sign: three-byte UTF-8
        {"a:b", "a%3Ab"},                       // the volume separator
        {"50%", "50%25"},                       // a percent sign would read as an escape
        {"\xC2\x85", "%C2%85"},                 // code point 0x85 has no printable form
        {"\xC4\x80", "%C4%80"},                 // above 0xFF
        {"\xC3x", "%C3x"},                      // lead byte without continuation
        {"\xA9", "%A9"},                        // stray continuation byte
        {"\xFF", "%FF"},                        // never valid in UTF-8
        {"\xF0\x9F\x98\x80!", "%F0%9F%98%80!"}, // four-byte run
        {"\xE2\x82", "%E2%82"},                 // run cut by the end of the name
        {"\xE2xy", "%E2%78%79"},                // followers are escaped without being checked
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_amiga(c.server), c.amiga) << c.server;
        EXPECT_EQ(to_server(c.amiga), c.server) << c.amiga;
    }
}

TEST(NamesLatin1, DecodesEscapesOnlyWhenTwoHexDigitsFollow) {
    EXPECT_EQ(to_server("%41%4a%4A"), "AJJ");
    EXPECT_EQ(to_server("%e9"), "\xE9"); // written as that byte, not re-encoded
    EXPECT_EQ(to_server("100%"), "100%");
    EXPECT_EQ(to_server("%4"), "%4");
    EXPECT_EQ(to_server("%4g"), "%4g");
    EXPECT_EQ(to_server(""), "");
}

TEST(NamesLatin1, EveryServerNameLeadsBackToItself) {
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string name(random() % 40, '\0');
        for (char& c : name)
            c = static_cast<char>(1 + random() % 255);
        EXPECT_EQ(to_server(to_amiga(name)), name);
    }
}

TEST(NamesLatin1, RefusesNamesThatWouldHoldANul) {
    char out[COMPONENT_BUFFER];
    EXPECT_EQ(amiga_to_server_name("a%00b", out, sizeof out, false), -1);
    EXPECT_EQ(amiga_to_server_name(std::string_view("a\0b", 3), out, sizeof out, false), -1);
    EXPECT_EQ(amiga_to_server_name(std::string_view("a\0b", 3), out, sizeof out, true), -1);
}

TEST(NamesRaw, PassesBytesUnchanged) {
    EXPECT_EQ(to_server("%41", true), "%41");
    EXPECT_EQ(to_server("caf\xE9", true), "caf\xE9");
    EXPECT_EQ(to_amiga("a:%\xE2\x82\xAC", COMPONENT_BUFFER, true), "a:%\xE2\x82\xAC");
    EXPECT_EQ(to_amiga("abcdef", 4, true), "abc");
}

TEST(NamesLimits, TowardTheServerKeepsThreeBytesFreeWhileInputRemains) {
    struct Case {
        std::string_view text;
        std::size_t size;
        int result;
    } cases[] = {
        {"a", 3, -1},                      // too small for anything
        {"a", 4, 1},         {"ab", 5, 2}, // the last byte needs no spare room
        {"abc", 5, -1},                    // after "ab" only two bytes are free
        {"\xE9\xE9", 6, 4},                // two bytes out per byte in
        {"\xE9\xE9", 5, -1}, {"%41%42", 5, 2},
    };
    for (const Case& c : cases) {
        std::string out(c.size, '\0');
        EXPECT_EQ(amiga_to_server_name(c.text, out.data(), c.size, false), c.result)
            << c.text << " into " << c.size;
        if (c.result >= 0) {
            EXPECT_EQ(out[static_cast<std::size_t>(c.result)], '\0');
        }
    }
}

TEST(NamesLimits, TowardTheAmigaLeavesOutEscapesThatDoNotFit) {
    // Six bytes: five characters, and an escape must leave one of them free.
    EXPECT_EQ(to_amiga("abcdefg", 6), "abcde");
    EXPECT_EQ(to_amiga("a:b", 6), "a%3Ab");
    EXPECT_EQ(to_amiga("ab:", 6), "ab");
    EXPECT_EQ(to_amiga("abc:d", 6), "abcd"); // conversion goes on behind the dropped escape
    EXPECT_EQ(to_amiga("\xE2\x82\xAC", 7), "%E2");
    EXPECT_EQ(to_amiga("x", 1), "");
}

TEST(MetadataNames, RecogniseSidecarsTemporariesAndTheDatabase) {
    struct Case {
        std::string_view name;
        bool metadata;
    } cases[] = {
        {"a.uaem", true},        {"ABC.UAEM", true},       {".uaem", true},
        {"x.Uaem.TMP", true},    {".uaem.tmp", true},      {"_UAEFSDB.___", true},
        {"uaem", false},         {"a.uaemx", false},       {"a.uaem.tmpx", false},
        {"_uaefsdb.___", false}, {"x_UAEFSDB.___", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_metadata_name(c.name), c.metadata) << c.name;
}

} // namespace
