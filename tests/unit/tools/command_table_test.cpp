#include "tools/command_table.h"

#include "core/version.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// A shell whose handler is gone: enough for the commands that need no packet, and every packet
// fails as it would once the handler has ended.
struct DetachedShell {
    std::ostringstream out;
    StartedHandler none;
    Session session{none, "NFS0", out};

    LONG run(std::string_view line) { return run_command_line(line, session).error; }
    std::string take_output() {
        std::string text = out.str();
        out.str("");
        return text;
    }
};

TEST(CommandTable, FindsCommandsWithoutRegardToCase) {
    for (std::string_view name : {"Info", "INFO", "info", "iNfO"})
        ASSERT_NE(find_command(name), nullptr) << name;
    EXPECT_EQ(find_command("Inf"), nullptr);
    EXPECT_EQ(find_command("Infos"), nullptr);
    EXPECT_EQ(find_command(""), nullptr);
}

TEST(CommandTable, RunsTheLineAndShowsHowItFailed) {
    DetachedShell shell;
    EXPECT_EQ(shell.run("version"), 0);
    EXPECT_EQ(shell.take_output(), std::string(corvane::version_text()) + "\n");

    EXPECT_EQ(shell.run("  ; nothing to run"), 0);
    EXPECT_EQ(shell.take_output(), "");

    EXPECT_EQ(shell.run("Version NFS0: extra"), ERROR_TOO_MANY_ARGS);
    EXPECT_EQ(shell.take_output(), "Error 118: wrong number of arguments\n");

    EXPECT_EQ(shell.run("Info"), ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(shell.take_output(), "Error 218: device (or volume) is not mounted\n");
    // The current directory, named by no argument, is named as CD shows it.
    EXPECT_EQ(shell.run("List"), ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(shell.take_output(),
              "Can't find NFS0:\nError 218: device (or volume) is not mounted\n");

    EXPECT_EQ(shell.run("Answer \"1"), ERROR_UNMATCHED_QUOTES);
    EXPECT_EQ(shell.take_output(), "Error 119: unmatched quotes\n");

    // The name comes back as typed, UTF-8 included.
    EXPECT_EQ(shell.run("F\xC3\xBCnf x"), ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(shell.take_output(), "F\xC3\xBCnf: Unknown command\n");
}

TEST(CommandTable, DieAndQuitWithoutHandler) {
    DetachedShell shell;
    EXPECT_EQ(shell.run("Die"), 0);
    EXPECT_FALSE(shell.session.stop_requested());
    EXPECT_EQ(shell.run("Quit now"), ERROR_BAD_NUMBER);
    EXPECT_FALSE(shell.session.stop_requested());
    EXPECT_EQ(shell.run("Quit"), 0);
    EXPECT_TRUE(shell.session.stop_requested());
}

TEST(CommandTable, PromptShowsTheDeviceForTheTerminal) {
    std::ostringstream out;
    StartedHandler none;
    Session session(none, "D\xE9v", out);
    EXPECT_EQ(session.prompt(), "D\xC3\xA9v:> ");
    session.set_current_dir(0, "dir/\xE9t\xE9");
    EXPECT_EQ(session.prompt(), "D\xC3\xA9v:dir/\xC3\xA9t\xC3\xA9> ");
}

} // namespace
