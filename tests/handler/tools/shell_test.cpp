// The shell's commands against a real handler on the in-memory server: the current directory
// followed through locks the handler resolves without regard to case, names that lead nowhere,
// and ending the handler while another program still holds a lock.
#include "support/shell_fixture.h"

#include "tools/command_table.h"
#include "tools/completion.h"

#include <algorithm>
#include <optional>
#include <sstream>

namespace {

class Shell : public ShellFixture {
  protected:
    // The command's error alone.
    LONG run(std::string_view line) { return ShellFixture::run(line).error; }
    // The locks the handler listed when it last refused to end.
    std::vector<std::string> listed_locks() const {
        std::vector<std::string> listed;
        for (const std::string& line : log_messages()) {
            if (line.find("rifiutato") != std::string::npos) listed.clear();
            if (line.rfind("     lock ", 0) == 0) listed.push_back(line);
        }
        return listed;
    }
    // A lock of another program, sent from this thread past the shell; given back at the end
    // if the test has not, so that a failed test still lets the handler end.
    BPTR foreign_lock(const std::string& name) {
        PacketResult r = dos().Lock(0, name);
        if (r.res1) foreign_.push_back(r.res1);
        return r.res1;
    }
    void free_foreign(BPTR lock) {
        EXPECT_EQ(dos().UnLock(lock).res1, DOSTRUE);
        foreign_.erase(std::find(foreign_.begin(), foreign_.end(), lock));
    }
    void TearDown() override {
        if (port())
            for (BPTR lock : foreign_)
                dos().UnLock(lock);
        ShellFixture::TearDown();
    }

    std::vector<BPTR> foreign_;
};

TEST_F(Shell, CdFollowsTheHandlerWhateverTheCaseOfTheNames) {
    nfs().add_dir("/Alpha/Beta");
    nfs().add_dir("/Alpha/gamma");
    start_shell();
    EXPECT_EQ(session_->prompt(), "NFS0:> ");

    ASSERT_EQ(run("CD alpha/BETA"), 0) << take_output();
    EXPECT_TRUE(log_has("   case: \"alpha\" -> \"Alpha\""));
    EXPECT_TRUE(log_has("   case: \"BETA\" -> \"Beta\""));
    // The shell names the directory as it was typed.
    EXPECT_EQ(session_->prompt(), "NFS0:alpha/BETA> ");
    ASSERT_EQ(run("CD"), 0);
    EXPECT_EQ(take_output(), "NFS0:alpha/BETA\n");

    // The parent's lock is on the server's /Alpha, and the next name is looked for there.
    ASSERT_EQ(run("CD /"), 0) << take_output();
    nfs().reset_counts();
    ASSERT_EQ(run("cd GAMMA"), 0) << take_output();
    EXPECT_EQ(nfs().calls().front().path, "/Alpha/GAMMA");
    EXPECT_EQ(session_->prompt(), "NFS0:alpha/GAMMA> ");

    // While the shell sits in a directory the handler holds its lock, and only that one.
    EXPECT_EQ(dos().Die().res2, ERROR_OBJECT_IN_USE);
    ASSERT_EQ(listed_locks().size(), 1u);
    EXPECT_NE(listed_locks()[0].find(" /Alpha/gamma "), std::string::npos) << listed_locks()[0];

    for (const char* to_root : {"CD //", "CD alpha", "CD :", "CD Alpha/Beta", "CD NFS0:"})
        ASSERT_EQ(run(to_root), 0) << to_root << ": " << take_output();
    EXPECT_EQ(session_->prompt(), "NFS0:> ");
    EXPECT_EQ(take_output(), "");

    ASSERT_EQ(run("Quit"), 0) << take_output();
    EXPECT_FALSE(session_->handler_running());
    EXPECT_TRUE(log_has("==== uscita (ACTION_DIE) ===="));
}

TEST_F(Shell, NamesThatLeadNowhereLeaveTheShellWhereItWas) {
    nfs().add_dir("/Alpha");
    nfs().add_file("/Alpha/notes", "text");
    start_shell();
    struct Case {
        const char* line;
        const char* output;
    };
    const Case cases[] = {
        {"CD nothere", "Can't find nothere\nError 205: object not found\n"},
        {"CD Alpha/nothere", "Can't find Alpha/nothere\nError 205: object not found\n"},
        {"CD Alpha/notes/x", "Can't find Alpha/notes/x\nError 204: directory not found\n"},
        {"CD alpha/NOTES", "Can't change to alpha/NOTES: object is not of required type\n"
                           "Error 212: object is not of required type\n"},
        {"CD /", "Can't find /\nError 205: object not found\n"},
        {"CD Alpha/x.uaem",
         "Can't access Alpha/x.uaem: object name invalid\nError 210: object name invalid\n"},
        {"CD Work:Alpha", "Can't find Work:Alpha\nError 218: device (or volume) is not mounted\n"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(run(c.line), 0) << c.line;
        EXPECT_EQ(take_output(), c.output) << c.line;
        EXPECT_EQ(session_->prompt(), "NFS0:> ") << c.line;
    }
    ASSERT_EQ(run("CD Alpha"), 0);
    EXPECT_EQ(run("CD nothere"), ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(session_->prompt(), "NFS0:Alpha> ");
    EXPECT_EQ(run("Die"), 0) << "the failed CDs kept no lock";
}

TEST_F(Shell, NamesGoToTheServerInUtf8AndTheVolumeNameIsShown) {
    nfs().add_dir("/caf\xC3\xA9/Men\xC3\xBC");
    start_shell("SERVER=127.0.0.1 EXPORT=/export VOLUME=Demo LOG=$LOG");
    EXPECT_EQ(session_->prompt(), "Demo:> ");
    ASSERT_EQ(run("CD caf\xC3\xA9/Men\xC3\xBC"), 0) << take_output();
    EXPECT_EQ(session_->prompt(), "Demo:caf\xC3\xA9/Men\xC3\xBC> ");
    // The volume's name and the device's both lead to the root.
    ASSERT_EQ(run("CD demo:"), 0) << take_output();
    ASSERT_EQ(run("CD nfs0:caf\xC3\xA9"), 0) << take_output();
    ASSERT_EQ(run("CD"), 0);
    EXPECT_EQ(take_output(), "Demo:caf\xC3\xA9\n");
}

TEST_F(Shell, TabCompletesNamesOnTheVolumeWhateverTheirCase) {
    nfs().add_dir("/Alpha/Beta");
    nfs().add_file("/Alpha/bar", "x");
    nfs().add_file("/Alpha/other", "x");
    nfs().add_file("/Alpha/caf\xC3\xA9", "x");
    start_shell();
    const struct {
        const char* word;
        std::vector<std::string> completions; // sorted
    } cases[] = {
        {"alpha/B", {"alpha/Beta/", "alpha/bar"}},
        {"NFS0:al", {"NFS0:Alpha/"}},
        {"alpha/CAF", {"alpha/caf\xC3\xA9"}},
        {"alpha/beta/", {}},
        {"nothere/x", {}},
        {"alpha/bar/x", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got = complete_volume_name(*session_, c.word);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.completions) << c.word;
    }
    EXPECT_EQ(take_output(), "") << "completion says nothing of names that lead nowhere";
    EXPECT_EQ(run("Die"), 0) << "completion kept no lock";
}

TEST_F(Shell, DieIsRefusedWhileAnotherProgramHoldsALock) {
    nfs().add_dir("/work/sub");
    start_shell();
    ASSERT_EQ(run("CD work"), 0) << take_output();
    const BPTR other = foreign_lock("work");
    ASSERT_NE(other, 0);

    EXPECT_EQ(run("Die"), ERROR_OBJECT_IN_USE);
    EXPECT_EQ(take_output(), "Error 202: object is in use\n");
    EXPECT_TRUE(session_->handler_running());
    // The shell gave back its own lock before asking: only the other program's was in the way.
    ASSERT_EQ(listed_locks().size(), 1u);
    char other_lock[16];
    std::snprintf(other_lock, sizeof other_lock, "%08lx", (unsigned long)other);
    EXPECT_NE(listed_locks()[0].find(other_lock), std::string::npos) << listed_locks()[0];
    // And it is back in its directory.
    EXPECT_EQ(session_->prompt(), "NFS0:work> ");
    ASSERT_EQ(run("CD sub"), 0) << take_output();
    EXPECT_EQ(session_->prompt(), "NFS0:work/sub> ");

    free_foreign(other);
    EXPECT_EQ(run("Die"), 0) << take_output();
    EXPECT_FALSE(session_->handler_running());
    EXPECT_TRUE(log_has("==== uscita (ACTION_DIE) ===="));
}

} // namespace
