#include "tools/terminal_text.h"

#include "metadata/names.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalText, TypedTextBecomesLatin1WithEscapesForTheRest) {
    struct Case {
        std::string_view typed, amiga;
    } cases[] = {
        {"Work dir", "Work dir"},               // ASCII passes
        {"caf\xC3\xA9", "caf\xE9"},             // é is Latin-1
        {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},       // both ends of the showable range
        {"\xE2\x82\xAC", "%E2%82%AC"},          // € has no Latin-1 form
        {"\xC2\x85", "%C2%85"},                 // nor a C1 control, as the handler shows it
        {"\xF0\x9F\x98\x80x", "%F0%9F%98%80x"}, // four-byte character
        {"50%25", "50%25"},                     // a typed escape stays for the handler
        {"\xE9t\xE9", "%E9t%E9"},               // Latin-1 bytes are not UTF-8
        {"\xC3", "%C3"},                        // sequence cut by the end
        {"\xC3x", "%C3x"},                      // lead byte without continuation
        {"\xC0\xA9", "%C0%A9"},                 // overlong form of ©
        {"\xED\xA0\x80", "%ED%A0%80"},          // surrogate
        {"\xF4\x90\x80\x80", "%F4%90%80%80"},   // beyond U+10FFFF
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminal_to_amiga(c.typed), c.amiga) << c.typed;
}

TEST(TerminalText, Latin1IsShownAsUtf8) {
    EXPECT_EQ(amiga_to_terminal("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(amiga_to_terminal(std::string_view("\x80\xFF\n\0", 4)),
              std::string_view("\xC2\x80\xC3\xBF\n\0", 6));
    EXPECT_EQ(amiga_to_terminal("%E2%82%AC"), "%E2%82%AC");
}

// What the shell shows for a server name must, typed back, reach the server as the same bytes.
TEST(TerminalText, ShownNamesTypeBackToTheSameServerName) {
    for (std::string_view server :
         {"caf\xC3\xA9", "\xE2\x82\xAC uro", "a:b", "50%", "\xC2\x85", "\xF0\x9F\x98\x80"}) {
        char amiga[256];
        server_to_amiga_name(server, amiga, sizeof amiga, false);
        std::string typed_back = terminal_to_amiga(amiga_to_terminal(amiga));
        char again[256];
        int length = amiga_to_server_name(typed_back, again, sizeof again, false);
        ASSERT_GE(length, 0) << server;
        EXPECT_EQ(std::string_view(again, static_cast<size_t>(length)), server);
    }
}

} // namespace
