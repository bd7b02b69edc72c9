#include "tools/command_line.h"

#include "platform/dos_errors.h"

#include <gtest/gtest.h>

namespace {

using Words = std::vector<std::string>;

TEST(CommandLine, SplitsWordsAsAmigaDosReadsThem) {
    struct Case {
        std::string_view line;
        Words words;
    } cases[] = {
        {"Info", {"Info"}},
        {"  List \t dir  ", {"List", "dir"}},
        {"", {}},
        {"   ", {}},
        {"Rename \"My File\" new", {"Rename", "My File", "new"}},
        {"FileNote x \"\"", {"FileNote", "x", ""}},
        {"Echo \"say *\"hi*\" ** *N*n*E*e\"", {"Echo", "say \"hi\" * \n\n\x1B\x1B"}},
        {"Echo \"*x a*b*\"\"", {"Echo", "*x a*b\""}}, // other stars are characters
        {"Echo a\"b c", {"Echo", "a\"b", "c"}},       // a quote inside a word is a character
        {"Echo \"a\"b", {"Echo", "a", "b"}},          // the closing quote ends the word
        {"List PAT=#?.info", {"List", "PAT=#?.info"}},
        {"Info ; what is free", {"Info"}},
        {"Echo a;b", {"Echo", "a"}},
        {"Echo \"a;b\"", {"Echo", "a;b"}},
        {"; only a comment", {}},
        {"Info\r\n", {"Info"}},
    };
    for (const Case& c : cases) {
        SplitLine split = split_command_line(c.line);
        EXPECT_EQ(split.error, 0) << c.line;
        EXPECT_EQ(split.words, c.words) << c.line;
    }
}

TEST(CommandLine, OpenQuoteFailsTheWholeLine) {
    // *" is a quote inside the word, not its end.
    for (std::string_view line : {"Delete \"x", "Echo \"*\"", "\""}) {
        SplitLine split = split_command_line(line);
        EXPECT_EQ(split.error, ERROR_UNMATCHED_QUOTES) << line;
        EXPECT_TRUE(split.words.empty()) << line;
    }
}

} // namespace
