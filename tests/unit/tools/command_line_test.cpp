#include "tools/command_line.h"

#include "platform/dos_errors.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, TakesTheNameAndLeavesTheArgumentsAsTyped) {
    struct Case {
        std::string_view line;
        std::string_view name;
        std::string_view arguments;
    } cases[] = {
        {"Info", "Info", ""},
        {"  List \t dir  ALL ", "List", "dir  ALL"},
        {"", "", ""},
        {"   ", "", ""},
        {"\"My Cmd\" x", "My Cmd", "x"},
        {"\"say *\"hi*\"\" x", "say \"hi\"", "x"},
        {"Rename \"My File\" new", "Rename", "\"My File\" new"},
        {"List PAT=#?.info", "List", "PAT=#?.info"},
        {"Info ; what is free", "Info", ""},
        {"Echo a;b", "Echo", "a"},
        {"Echo \"a;b\" c", "Echo", "\"a;b\" c"},      // no comment inside quotes
        {"Echo \"*\";\" c ;x", "Echo", "\"*\";\" c"}, // nor after an escaped quote
        {"Echo a\";b", "Echo", "a\""},                // a quote inside a word is a character
        {"; only a comment", "", ""},
        {"Info\r\n", "Info", ""},
    };
    for (const Case& c : cases) {
        ShellLine split = split_shell_line(c.line);
        EXPECT_EQ(split.error, 0) << c.line;
        EXPECT_EQ(split.name, c.name) << c.line;
        EXPECT_EQ(split.arguments, c.arguments) << c.line;
    }
}

TEST(CommandLine, OpenQuoteFailsTheWholeLine) {
    // *" is a quote inside the word, not its end.
    for (std::string_view line : {"Delete \"x", "Echo \"*\"", "\"", "\"a b"}) {
        ShellLine split = split_shell_line(line);
        EXPECT_EQ(split.error, ERROR_UNMATCHED_QUOTES) << line;
        EXPECT_TRUE(split.name.empty()) << line;
    }
}

TEST(CommandLine, ALoneQuestionMarkAtTheEndAsksForTheTemplate) {
    for (std::string_view asks : {"?", "  ? ", "a b ?"})
        EXPECT_TRUE(asks_for_template(asks)) << asks;
    for (std::string_view does_not : {"", "a?", "#?", "\"?\"", "? a"})
        EXPECT_FALSE(asks_for_template(does_not)) << does_not;
}

} // namespace
