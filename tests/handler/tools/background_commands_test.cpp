// Watch, Run and Wait against a handler on the in-memory server and the virtual clock: changes
// made through the shell reported at once, in lines marked with the CLI that wrote them; Run
// coming back once a registration is in place; time limits that end as the clock passes them;
// and background commands ended before the handler, so that it can end.
#include "support/shell_fixture.h"

#include <algorithm>
#include <sstream>

namespace {

class Background : public ShellFixture {
  protected:
    void SetUp() override {
        ShellFixture::SetUp();
        nfs().add_file("/d/x", "old\n");
        nfs().add_file("/d/y", "new contents\n");
    }
    size_t running() {
        settle_all();
        return session_->background().running_tasks().size();
    }
    static std::vector<std::string> sorted_lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

TEST_F(Background, WatchTellsEachWatcherOfAChangeMadeThroughTheShell) {
    start_shell();
    ASSERT_EQ(run("CD d").rc, 0);
    // A name from the current directory and one with a volume part, each on a CLI of its own.
    ASSERT_EQ(run("Run Watch x SECONDS 20").rc, 0);
    // Run came back with the registration in place, named from the volume's root.
    EXPECT_EQ(count_lines("   notify aggiunto: "), 1u);
    EXPECT_TRUE(log_has("   notify aggiunto: /d/x"));
    ASSERT_EQ(run("Run Watch NFS0:d").rc, 0);
    EXPECT_TRUE(log_has("   notify aggiunto: /d"));
    EXPECT_EQ(take_output(), "[CLI 2]\n[CLI 3]\n");

    ASSERT_EQ(run("Copy y TO x").rc, 0);
    settle_all();
    // The file's watcher and its directory's, each line whole and marked.
    EXPECT_EQ(sorted_lines(take_output()),
              (std::vector<std::string>{"[CLI 2] 00:00:00 x changed",
                                        "[CLI 3] 00:00:00 NFS0:d changed"}));

    // Ctrl-C ends both, and each takes its registration back.
    session_->background().end_all();
    EXPECT_EQ(take_output(), "[CLI 2] ***Break\n[CLI 3] ***Break\n");
    EXPECT_EQ(count_lines("   notify rimosso: "), 2u);
}

TEST_F(Background, TimeLimitsEndAsTheVirtualClockPassesThem) {
    start_shell();
    const struct {
        const char* line;
        int ticks_running; // ticks of 2 s after which it still runs
    } cases[] = {
        {"Wait", 0}, // one second
        {"Wait 3", 1}, {"Wait 3 SECS", 1}, {"Wait 1 MIN", 29}, {"Watch d/x SECONDS 4", 1},
    };
    int cli = 2;
    for (const auto& c : cases) {
        const std::string mark = "[CLI " + std::to_string(cli++) + "]";
        ASSERT_EQ(run(std::string("Run ") + c.line).rc, 0) << c.line << ": " << take_output();
        tick(c.ticks_running);
        EXPECT_EQ(running(), 1u) << c.line;
        tick();
        EXPECT_EQ(running(), 0u) << c.line;
        // Ended by the time, not by a break or a failure.
        EXPECT_EQ(take_output(), mark + "\n") << c.line;
    }
    EXPECT_EQ(count_lines("   notify rimosso: "), 1u);
}

TEST_F(Background, CommandsThatFailBeforeTheyStartGiveRunTheirReturnCode) {
    start_shell("SERVER=127.0.0.1 EXPORT=/export LOG=$LOG NOTIFYPOLL=0");
    const struct {
        const char* line;
        int rc;
        const char* output;
    } cases[] = {
        // Without polling the handler refuses every registration.
        {"Run Watch d/x", RETURN_ERROR,
         "[CLI 2]\n[CLI 2] Can't watch d/x: packet request type unknown\n"
         "[CLI 2] Error 209: packet request type unknown\n"},
        {"Run Nothing", RETURN_ERROR, "[CLI 3]\n[CLI 3] Nothing: Unknown command\n"},
        {"Run Wait x", RETURN_ERROR, "[CLI 4]\n[CLI 4] Error 115: bad number\n"},
        // A command without a start of its own has started once its arguments are read; what
        // it then writes is marked all the same.
        {"Run Type d/x", RETURN_OK, "[CLI 5]\n[CLI 5] old\n"},
        {"Run", RETURN_ERROR, "Error 116: required argument missing\n"},
        // Names that leave the volume or name another one are refused before any packet.
        {"Watch /x", RETURN_ERROR, "Can't find /x\nError 205: object not found\n"},
        {"Watch Work:x", RETURN_ERROR,
         "Can't find Work:x\nError 218: device (or volume) is not mounted\n"},
        {"Watch d/x SECONDS -1", RETURN_ERROR, "Error 115: bad number\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line).rc, c.rc) << c.line;
        EXPECT_EQ(running(), 0u) << c.line;
        EXPECT_EQ(take_output(), c.output) << c.line;
    }
    EXPECT_EQ(count_lines("   notify aggiunto: "), 0u);
}

TEST_F(Background, TheShellEndsItsBackgroundCommandsBeforeItEndsTheHandler) {
    size_t ends = 0;
    for (const char* last : {"", "Die"}) {
        start_shell();
        std::vector<std::string> lines = {"Run Watch d/x", "Run Wait 100"};
        if (*last) lines.push_back(last);
        EXPECT_EQ(script(lines), RETURN_OK) << last;
        EXPECT_EQ(take_output(), "[CLI 2]\n[CLI 3]\n[CLI 2] ***Break\n[CLI 3] ***Break\n") << last;
        // Nothing of theirs was left to keep the handler from ending (the log goes on from
        // one handler to the next).
        EXPECT_EQ(count_lines("<-    5 ACTION_DIE (locks=0 files=0 notify=0)"), ++ends) << last;
        EXPECT_FALSE(session_->handler_running()) << last;
        session_.reset();
    }
}

} // namespace
