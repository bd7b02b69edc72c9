// Wildcard patterns as programs use them to pick names: what each construct matches, the
// case-insensitive forms, and the patterns that are refused.
#include "platform/dos_patterns.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool matches(const std::string& pattern, const std::string& name, bool no_case = false) {
    char prepared[256];
    LONG parsed = no_case ? ParsePatternNoCase(pattern.c_str(), prepared, sizeof prepared)
                          : ParsePattern(pattern.c_str(), prepared, sizeof prepared);
    EXPECT_GE(parsed, 0) << pattern;
    return (no_case ? MatchPatternNoCase(prepared, name.c_str())
                    : MatchPattern(prepared, name.c_str())) != 0;
}

TEST(DosPatterns, EachConstructMatchesWhatItShould) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"#?", "", true},
        {"#?", "anything.at all", true},
        {"#?.txt", "notes.txt", true},
        {"#?.txt", "notes.txt.bak", false},
        {"#?.txt", ".txt", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"#a", "", true},
        {"#a", "aaa", true},
        {"#a", "aab", false},
        {"#(ab)", "ababab", true},
        {"#(ab)", "aba", false},
        {"(foo|bar).c", "bar.c", true},
        {"(foo|bar).c", "baz.c", false},
        {"(foo|)x", "x", true},
        {"~(#?.info)", "Disk.info", false},
        {"~(#?.info)", "ReadMe", true},
        {"~a", "", true},
        {"~a", "a", false},
        {"~a", "aa", true},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[~a-c]x", "dx", true},
        {"[~a-c]x", "ax", false},
        {"[xyz]", "y", true},
        {"a%b", "ab", true},
        {"'#?", "#?", true},
        {"'#?", "x", false},
        {"a|b", "a|b", true}, // outside parentheses '|' is itself
        {"plain", "plain", true},
        {"plain", "Plain", false},
        {"#?#?#?#?#?#?#?#?x", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(matches(k.pattern, k.name), k.match) << k.pattern << " ~ \"" << k.name << "\"";
}

TEST(DosPatterns, NoCaseFoldsLatin1Letters) {
    EXPECT_TRUE(matches("#?.TXT", "notes.txt", true));
    EXPECT_TRUE(matches("caf\xc9", "caf\xe9", true)); // É and é
    EXPECT_TRUE(matches("[a-c]x", "BX", true));
    EXPECT_FALSE(matches("\xd7", "\xf7", true)); // × and ÷ are no pair
    EXPECT_FALSE(matches("#?.TXT", "notes.txt", false));
}

TEST(DosPatterns, ParseTellsWildcardsAndRefusesMalformedPatterns) {
    char out[64];
    EXPECT_EQ(ParsePattern("ReadMe", out, sizeof out), 0);
    EXPECT_EQ(ParsePattern("'#x", out, sizeof out), 0) << "an escaped character is no wildcard";
    EXPECT_EQ(ParsePattern("a?", out, sizeof out), 1);
    EXPECT_EQ(ParsePattern("[ab]", out, sizeof out), 1);
    for (const char* bad : {"(a|b", "a)", "[ab", "#", "~", "x'"})
        EXPECT_EQ(ParsePattern(bad, out, sizeof out), -1) << bad;
    EXPECT_EQ(ParsePattern("abc", out, 3), -1) << "no room for the terminator";
    EXPECT_EQ(ParsePatternNoCase("Abc", out, sizeof out), 0);
    EXPECT_TRUE(MatchPatternNoCase(out, "aBC"));
}

} // namespace
