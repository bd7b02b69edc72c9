// Type and Copy against a handler on the in-memory server: contents shown as the terminal reads
// them, copies on the volume, into a directory and between the volume and host files, and the
// names that lead nowhere.
#include "support/shell_fixture.h"

#include "tools/command_table.h"
#include "tools/progress_bar.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class CopyType : public ShellFixture {
  protected:
    // The command's error alone.
    LONG run(std::string_view line) { return ShellFixture::run(line).error; }
    std::string host(const std::string& name) const { return (dir() / name).string(); }
    std::string host_contents(const std::string& name) const {
        std::ifstream in(host(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Large enough to take several packets of the copy's buffer.
    static std::string big() {
        std::string s(3 * 1024 * 1024 + 17, '\0');
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = char(i * 7 + i / 4096);
        return s;
    }
};

TEST_F(CopyType, TypeShowsLatin1ContentsAsTheTerminalReadsThem) {
    nfs().add_file("/dir/note", "caf\xE9\nline two\n");
    nfs().add_file("/other", "second\n");
    start_shell();
    ASSERT_EQ(run("Type DIR/Note other"), 0) << take_output();
    EXPECT_EQ(take_output(), "caf\xC3\xA9\nline two\nsecond\n");

    EXPECT_EQ(run("Type nothere"), ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(take_output(), "Can't find nothere\nError 205: object not found\n");
    EXPECT_EQ(run("Type dir"), ERROR_OBJECT_WRONG_TYPE);
    EXPECT_EQ(run("Type"), ERROR_REQUIRED_ARG_MISSING);
    take_output();
    EXPECT_EQ(dos().Die().res1, DOSTRUE) << "every file was closed";
}

// Type and Copy read until a read answers nothing; the handler knows that last one's answer
// without asking the server, whether the read before it came back short (Type) or the
// read-ahead stopped at the size the open gave (Copy).
TEST_F(CopyType, TheLastReadOfTypeAndCopyAsksTheServerNothing) {
    const std::string data = big();
    nfs().add_file("/small", std::string(4096, 't'));
    nfs().add_file("/src", data);
    start_shell();
    nfs().reset_counts();
    ASSERT_EQ(run("Type small"), 0);
    EXPECT_EQ(take_output(), std::string(4096, 't'));
    EXPECT_EQ(nfs().count(NfsOp::pread), 1u);

    nfs().reset_counts();
    ASSERT_EQ(run("Copy src TO dst"), 0) << take_output();
    EXPECT_EQ(nfs().read_file("/dst"), data);
    EXPECT_GT(nfs().count(NfsOp::pread), 0u);
    size_t at_the_end = 0;
    for (const FakeNfsCall& call : nfs().calls())
        at_the_end += call.op == NfsOp::pread && call.offset >= data.size();
    EXPECT_EQ(at_the_end, 0u);
}

// Type of a small file everyone may read, in a directory below: one open by the whole name,
// which over the handle cache is the file's LOOKUP (the directory's handle is known), and one
// READ.
TEST_F(CopyType, TypeOfASmallFileIsItsLookUpAndOneRead) {
    if (!handle_cache_suite()) GTEST_SKIP() << "counts the calls of the handle cache's mount";
    for (const char* name : {"/d/a", "/d/b"})
        nfs().add_file(name, std::string(4096, 't'), 0644);
    start_shell();
    ASSERT_EQ(run("Type d/a"), 0);
    take_output();
    nfs().reset_counts();
    ASSERT_EQ(run("Type d/b"), 0);
    EXPECT_EQ(take_output(), std::string(4096, 't'));
    std::vector<std::string> seen;
    for (const FakeNfsCall& call : nfs().calls())
        seen.push_back(std::string(op_name(call.op)) + " " + call.path);
    EXPECT_EQ(seen, (std::vector<std::string>{"lookup /d/b", "pread /d/b"}));
}

// The size is for the progress bar only: a copy that shows none seeks nothing to learn it.
TEST_F(CopyType, ACopyWithoutProgressAsksNoSize) {
    nfs().add_file("/src", big());
    start_shell();
    const size_t before = log_messages().size();
    ASSERT_EQ(run("Copy src TO dst"), 0) << take_output();
    EXPECT_EQ(nfs().read_file("/dst"), big());
    const std::vector<std::string> lines = log_messages();
    const auto seeks = std::count_if(lines.begin() + long(before), lines.end(), [](const auto& l) {
        return l.rfind("<- 26400 ", 0) == 0 || l.rfind("<-   22 ", 0) == 0;
    });
    EXPECT_EQ(seeks, 0);
}

TEST_F(CopyType, CopyOnTheVolumeReplacesOrGoesIntoADirectory) {
    const std::string data = big();
    nfs().add_file("/src", data);
    nfs().add_file("/old", "to be replaced");
    nfs().add_dir("/Dir");
    start_shell();
    ASSERT_EQ(run("Copy src TO OLD"), 0) << take_output();
    EXPECT_EQ(nfs().read_file("/old"), data);
    ASSERT_EQ(run("Copy src dir"), 0) << take_output();
    EXPECT_EQ(nfs().read_file("/Dir/src"), data);
    ASSERT_EQ(run("Copy NFS0:dir/src :copy"), 0) << take_output();
    EXPECT_EQ(nfs().read_file("/copy"), data);
    EXPECT_EQ(take_output(), "") << "a copy says nothing when it succeeds";

    EXPECT_EQ(run("Copy src src"), ERROR_OBJECT_IN_USE) << "the source is never emptied";
    EXPECT_EQ(nfs().read_file("/src"), data);
    EXPECT_EQ(run("Copy missing x"), ERROR_OBJECT_NOT_FOUND);
    EXPECT_FALSE(nfs().exists("/x"));
    EXPECT_EQ(run("Copy src"), ERROR_REQUIRED_ARG_MISSING);
    take_output();
    EXPECT_EQ(dos().Die().res1, DOSTRUE) << "every file was closed";
}

// The buffer is PAR transfers (at least 1 MiB), so every packet keeps PAR calls in flight; the
// packets' lengths (a3) show in the trace.
TEST_F(CopyType, CopyMovesPacketsOfParTransfers) {
    const struct {
        const char* options;
        std::vector<std::string> writes;
    } cases[] = {
        {"", {"00100000", "00100000", "00100000", "00000011"}},
        {"RSIZE=1048576 WSIZE=1048576 PAR=2", {"00200000", "00100011"}},
        {"RSIZE=1048576 WSIZE=65536 PAR=4", {"00300011"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        nfs().remove("/dst");
        nfs().add_file("/src", big());
        start_shell(std::string(STARTUP) + " " + c.options);
        const size_t before = log_messages().size(); // the log goes on from the last handler
        ASSERT_EQ(run("Copy src TO dst"), 0) << take_output();
        EXPECT_EQ(nfs().read_file("/dst"), big());
        const std::vector<std::string> lines = log_messages();
        std::vector<std::string> writes;
        for (size_t i = before; i < lines.size(); ++i)
            if (lines[i].rfind("<-   87 ", 0) == 0)
                writes.push_back(lines[i].substr(lines[i].find("a3=") + 3, 8));
        EXPECT_EQ(writes, c.writes);
        session_.reset();
        die();
        nfs().remove("/src");
    }
}

TEST_F(CopyType, CopyBetweenTheVolumeAndHostFiles) {
    const std::string data = big();
    std::ofstream(host("in.bin"), std::ios::binary) << data;
    start_shell();
    ASSERT_EQ(run("Copy HOST:" + host("in.bin") + " TO a.bin"), 0) << take_output();
    EXPECT_EQ(nfs().read_file("/a.bin"), data);
    ASSERT_EQ(run("Copy a.bin TO host:" + host("out.bin")), 0) << take_output();
    EXPECT_EQ(host_contents("out.bin"), data);
    ASSERT_EQ(run("Copy a.bin TO HOST:" + dir().string() + "/"), 0) << take_output();
    EXPECT_EQ(host_contents("a.bin"), data);

    EXPECT_EQ(run("Copy HOST:" + host("missing") + " x"), ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(run("Copy HOST:" + host("out.bin") + " HOST:" + host("out.bin")),
              ERROR_OBJECT_IN_USE);
    EXPECT_EQ(host_contents("out.bin"), data);
    take_output();
}

// A host file that takes no more says why: a full device is a full disk, a pseudo file that
// refuses writing is not. A failed copy takes its target away, but never a device: the full one
// is reached through a link of the test's own, so a fault deletes no more than the link.
TEST_F(CopyType, AHostWriteErrorGivesTheNearestDosError) {
    nfs().add_file("/f", "some bytes");
    std::filesystem::create_symlink("/dev/full", host("full"));
    start_shell();
    const struct {
        std::string path;
        LONG error;
    } cases[] = {
        {host("full"), ERROR_DISK_FULL},
        // root may open it and is refused by the write (EIO); anyone else by the open (EACCES)
        {"/proc/version", geteuid() == 0 ? ERROR_NOT_A_DOS_DISK : ERROR_WRITE_PROTECTED},
    };
    for (const auto& c : cases) {
        if (access(c.path.c_str(), F_OK) != 0) continue;
        EXPECT_EQ(run("Copy f TO HOST:" + c.path), c.error) << c.path;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(host("full"))) << "a device is not deleted";
    take_output();
    EXPECT_EQ(dos().Die().res1, DOSTRUE) << "the source was closed";
}

// Ctrl-C marks a break on the shell's task while a copy runs: the copy stops after the buffer
// in flight with "***Break", closes both files and deletes what it wrote of the target; the
// handler cannot delete on the volume yet, and the shell says so.
TEST_F(CopyType, ABreakEndsACopyAndTakesAwayTheIncompleteTarget) {
    const std::string data = big();
    nfs().add_file("/src", data);
    std::ofstream(host("in.bin"), std::ios::binary) << data;
    start_shell();
    const struct {
        std::string line;
        NfsOp held; // the call the break comes during
        std::string said;
    } cases[] = {
        {"Copy src TO HOST:" + host("out.bin"), NfsOp::pread, "***Break\n"},
        {"Copy HOST:" + host("in.bin") + " TO dst", NfsOp::pwrite, "***Break\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        nfs().hold_next(c.held);
        std::atomic<Task*> shell{nullptr};
        LONG result = 0;
        std::thread command([&] {
            shell = FindTask(nullptr);
            result = run(c.line);
        });
        while (nfs().held() == 0)
            std::this_thread::yield();
        Signal(shell, SIGBREAKF_CTRL_C);
        nfs().release_held();
        command.join();
        EXPECT_EQ(result, ERROR_BREAK);
        EXPECT_EQ(take_output(), c.said);
    }
    EXPECT_FALSE(std::filesystem::exists(host("out.bin")));
    EXPECT_FALSE(nfs().exists("/dst")) << "the incomplete target was deleted";
    ASSERT_EQ(run("Copy src TO HOST:" + host("again")), 0) << "the shell goes on";
    EXPECT_EQ(host_contents("again"), data);
    take_output();
    EXPECT_EQ(dos().Die().res1, DOSTRUE) << "no file was left open";
}

// The source is opened and checked before the target is touched: a directory is refused with
// 212, and a target that is the source under another spelling with 202, so nothing is emptied.
// The close that should make the copy whole fails (its commit refused): the target is taken
// away as after a failed write, and the shell says what failed.
TEST_F(CopyType, ACopyWhoseCloseFailsLeavesNoTarget) {
    nfs().add_dir("/d");
    nfs().add_file("/src", "contents");
    start_shell();
    // The commit is the library's close, or the COMMIT by handle before it.
    nfs().fail_next(handle_cache_suite() ? NfsOp::fsync : NfsOp::close, nfs_status::nospc);
    EXPECT_NE(run("Copy src TO d/dst"), 0);
    EXPECT_EQ(take_output(), "Can't write d/dst: disk is full\nError 221: disk is full\n");
    EXPECT_FALSE(nfs().exists("/d/dst"));
}

TEST_F(CopyType, CopyRefusesADirectorySourceAndATargetThatIsTheSource) {
    std::filesystem::create_directories(dir() / "d" / "sub");
    std::ofstream(host("d/hk"), std::ios::binary) << "source";
    std::ofstream(host("target"), std::ios::binary) << "target";
    std::filesystem::create_hard_link(host("d/hk"), host("d/link"));
    nfs().add_file("/f", "on the volume");
    start_shell();
    const std::string hk = "HOST:" + host("d/hk");
    const struct {
        std::string line;
        LONG error;
    } cases[] = {
        {"Copy " + hk + " TO HOST:" + host("d/./hk"), ERROR_OBJECT_IN_USE},
        {"Copy " + hk + " TO HOST:" + host("d/sub/../link"), ERROR_OBJECT_IN_USE},
        {"Copy " + hk + " TO HOST:" + host("d") + "/", ERROR_OBJECT_IN_USE},
        {"Copy f TO NFS0:F", ERROR_OBJECT_IN_USE},
        {"Copy HOST:" + host("d/sub") + " TO HOST:" + host("target"), ERROR_OBJECT_WRONG_TYPE},
        {"Copy HOST:" + host("d/sub") + " TO new", ERROR_OBJECT_WRONG_TYPE},
        {"Copy f TO HOST:" + host("d"), ERROR_OBJECT_WRONG_TYPE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.line), c.error) << c.line;
    EXPECT_EQ(host_contents("d/hk"), "source");
    EXPECT_EQ(host_contents("target"), "target");
    EXPECT_EQ(nfs().read_file("/f"), "on the volume");
    EXPECT_FALSE(nfs().exists("/new"));
    take_output();
    EXPECT_EQ(dos().Die().res1, DOSTRUE) << "every file and lock was given back";
}

// Cut to the 255 characters a BSTR holds, a longer text would name another file, or lose the
// start-up options at its end; it is refused as a whole with 120.
TEST_F(CopyType, TextsLongerThanABstrAreRefusedNotCut) {
    MountEntry long_startup;
    long_startup.device_name = "NFS0";
    long_startup.startup = "SERVER=127.0.0.1 EXPORT=/export" + std::string(230, ' ') + "READONLY";
    const PacketResult refused = start(long_startup);
    EXPECT_EQ(refused.res1, DOSFALSE);
    EXPECT_EQ(refused.res2, ERROR_LINE_TOO_LONG);
    EXPECT_EQ(device_port("NFS0"), nullptr) << "no handler was started";

    const std::string first_255(255, 'a');
    nfs().add_file("/" + first_255, "kept");
    std::ofstream(host("in"), std::ios::binary) << "new";
    start_shell();
    EXPECT_EQ(run("Copy HOST:" + host("in") + " TO " + first_255 + "XYZ"), ERROR_LINE_TOO_LONG);
    EXPECT_EQ(nfs().read_file("/" + first_255), "kept");
    EXPECT_EQ(run("Type " + first_255 + "XYZ"), ERROR_LINE_TOO_LONG);
    const std::string refusal = ": argument line invalid or too long\n"
                                "Error 120: argument line invalid or too long\n";
    EXPECT_EQ(take_output(), "Can't open " + first_255 + "XYZ" + refusal + "Can't open " +
                                 first_255 + "XYZ" + refusal);
}

TEST(ProgressLine, ShowsHowFarAndHowFast) {
    const int64_t mib = 1 << 20;
    // The bar takes what the figures leave of the width.
    EXPECT_EQ(format_progress(0, 10 * mib, 0, 72),
              "  0% [-------------------------------------]  0.0 of 10.0 MiB  0.0 MiB/s");
    EXPECT_EQ(format_progress(5 * mib, 10 * mib, 2, 72),
              " 50% [##################-------------------]  5.0 of 10.0 MiB  2.5 MiB/s");
    EXPECT_EQ(format_progress(10 * mib, 10 * mib, 1, 60),
              "100% [#######################]  10.0 of 10.0 MiB  10.0 MiB/s");
    EXPECT_EQ(format_progress(3 * mib, -1, 1, 72), "  3.0 MiB  3.0 MiB/s");
}

TEST(ProgressLine, ShowsOnlyAtATerminalAfterASecondAndIsTakenAwayAtTheEnd) {
    using namespace std::chrono_literals;
    const auto start = ProgressBar::Clock::now();
    std::ostringstream quiet;
    {
        ProgressBar bar(quiet, 100, false);
        bar.update(50, start + 5s);
    }
    EXPECT_EQ(quiet.str(), "");

    std::ostringstream out;
    ProgressBar bar(out, 100, true);
    bar.update(10, start + 500ms);
    EXPECT_FALSE(bar.shown()) << "not within the first second";
    bar.update(50, start + 2s);
    ASSERT_TRUE(bar.shown());
    const std::string drawn = out.str();
    EXPECT_EQ(drawn.substr(0, 5), "\r 50%");
    bar.update(60, start + 2s + 10ms);
    EXPECT_EQ(out.str(), drawn) << "at most ten times a second";
    bar.finish();
    EXPECT_FALSE(bar.shown());
    EXPECT_EQ(out.str(), drawn + "\r" + std::string(drawn.size() - 1, ' ') + "\r");
}

} // namespace
