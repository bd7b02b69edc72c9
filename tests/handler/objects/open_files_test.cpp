// Opening, closing and reopening files against the in-memory server: the three open modes on
// missing and existing files, what a refused open answers, replacing a file in use, names
// resolved without regard to case, the close with its commit, and the packets that turn files
// and locks into each other.
#include "open_files_fixture.h"

#include <cstring>
#include <fcntl.h>

namespace {

class OpenFiles : public OpenFilesFixture {};

TEST_F(OpenFiles, EachModeOnAMissingAndAnExistingFile) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    struct Case {
        const char* what;
        LONG mode;
        bool exists;
        SIPTR res2;             // 0: the open succeeds
        std::vector<int> flags; // of the open calls made
        const char* contents;   // afterwards; nullptr: no file
    } cases[] = {
        {"input, missing", MODE_OLDFILE, false, ERROR_OBJECT_NOT_FOUND, {}, nullptr},
        {"output, missing", MODE_NEWFILE, false, 0, {O_RDWR | O_CREAT | O_EXCL | O_TRUNC}, ""},
        {"update, missing", MODE_READWRITE, false, 0, {O_RDWR | O_CREAT | O_EXCL}, ""},
        {"input, existing", MODE_OLDFILE, true, 0, {O_RDWR}, "old"},
        {"output, existing", MODE_NEWFILE, true, 0, {O_RDWR | O_TRUNC}, ""},
        {"update, existing", MODE_READWRITE, true, 0, {O_RDWR}, "old"},
    };
    for (const Case& c : cases) {
        nfs().remove("/f");
        if (c.exists) nfs().add_file("/f", "old");
        nfs().reset_counts();
        File f;
        PacketResult r = open(c.mode, "f", &f);
        EXPECT_EQ(r.res1 != 0, c.res2 == 0) << c.what;
        EXPECT_EQ(r.res2, c.res2) << c.what;
        EXPECT_EQ(open_flags(), path_opens(c.flags)) << c.what;
        if (c.contents)
            EXPECT_EQ(nfs().read_file("/f"), std::string(c.contents)) << c.what;
        else
            EXPECT_FALSE(nfs().exists("/f")) << c.what;
        if (c.res2 == 0) {
            // Position 0, and the size as the open left it.
            EXPECT_EQ(seek(f, 0, OFFSET_END).res1, 0) << c.what;
            EXPECT_EQ(seek(f, 0, OFFSET_BEGINNING).res1, LONG(std::string(c.contents).size()))
                << c.what;
            EXPECT_EQ(end(f).res1, DOSTRUE) << c.what;
        }
    }
    EXPECT_EQ(count_lines("   create /f"), 2u);
    EXPECT_TRUE(log_has("   open /f (modo 2)"));
    EXPECT_EQ(dos().Die().res1, DOSTRUE) << "every file was freed";
}

TEST_F(OpenFiles, ACreatedFileGetsTheIdentityModeAndSyncTheOptionsGive) {
    ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export UID=1234 GID=5678 UMASK=027 SYNC=YES").res1,
              DOSTRUE);
    nfs().add_dir("/d", 0777);
    nfs().add_file("/d/old", "x", 0666);
    opened(MODE_NEWFILE, "d/new");
    opened(MODE_READWRITE, "d/old");
    std::optional<nfs_stat_64> st = nfs().stat("/d/new");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->nfs_mode & 07777, 0640u);
    EXPECT_EQ(st->nfs_uid, 1234u);
    EXPECT_EQ(st->nfs_gid, 5678u);
    // Every open that may write asks for stable writes.
    EXPECT_EQ(open_flags(),
              path_opens({O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_SYNC, O_RDWR | O_SYNC}));
}

TEST_F(OpenFiles, RefusalsSayWhatWasRefused) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/readable", "r", 0444);
    nfs().add_file("/secret", "s", 0000);
    nfs().add_dir("/dir");
    nfs().add_file("/file");
    struct Case {
        const char* what;
        LONG mode;
        const char* name;
        SIPTR res2;
    } cases[] = {
        {"output of a read-only file", MODE_NEWFILE, "readable", ERROR_WRITE_PROTECTED},
        {"update of a read-only file", MODE_READWRITE, "readable", ERROR_WRITE_PROTECTED},
        {"input of an unreadable file", MODE_OLDFILE, "secret", ERROR_READ_PROTECTED},
        {"input of a directory", MODE_OLDFILE, "dir", ERROR_OBJECT_WRONG_TYPE},
        {"output of a directory", MODE_NEWFILE, "dir", ERROR_OBJECT_WRONG_TYPE},
        {"update of a directory", MODE_READWRITE, "dir", ERROR_OBJECT_WRONG_TYPE},
        {"below a file", MODE_NEWFILE, "file/x", ERROR_DIR_NOT_FOUND},
        {"in a missing directory", MODE_NEWFILE, "nodir/x", ERROR_OBJECT_NOT_FOUND},
    };
    for (const Case& c : cases) {
        PacketResult r = open(c.mode, c.name);
        EXPECT_EQ(r.res1, DOSFALSE) << c.what;
        EXPECT_EQ(r.res2, c.res2) << c.what;
    }
    EXPECT_EQ(nfs().read_file("/readable"), std::string("r")) << "not truncated";
    EXPECT_FALSE(nfs().exists("/nodir"));
    EXPECT_EQ(dos().Die().res1, DOSTRUE) << "no file was left behind";
}

// By path the input open asks for writing and falls back to reading; over the handle cache it
// opens for reading, and the first write asks the server (an ACCESS of the file's handle).
// Either way, once the server said no, the file is not written to, though the server would let
// its owner do so.
TEST_F(OpenFiles, AnInputOpenOfAFileThatMayNotBeWrittenFallsBackToReadOnly) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/readable", "data", 0444);
    File f = opened(MODE_OLDFILE, "readable");
    EXPECT_EQ(open_flags(), path_opens({O_RDWR, O_RDONLY}));
    EXPECT_EQ(read_text(f, 10), "data");
    nfs().reset_counts();
    for (PacketResult refused : {write(f, "x"), dos().SetFileSize(f.file, 0, 0)}) {
        EXPECT_EQ(refused.res1, -1);
        EXPECT_EQ(refused.res2, ERROR_WRITE_PROTECTED);
    }
    EXPECT_EQ(nfs().count(NfsOp::any), handle_cache_suite() ? 1u : 0u);
    EXPECT_EQ(nfs().count(NfsOp::access), handle_cache_suite() ? 1u : 0u);
    EXPECT_EQ(nfs().read_file("/readable"), std::string("data"));
}

TEST_F(OpenFiles, ReplacingAFileInUseIsRefusedUpdatingItIsNot) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/locked", "l");
    nfs().add_file("/open", "o");
    PacketResult lock = dos().Lock(0, "locked");
    ASSERT_NE(lock.res1, 0);
    ASSERT_NE(opened(MODE_OLDFILE, "open").arg(), 0);

    for (const char* busy : {"locked", "OPEN"}) {
        PacketResult r = open(MODE_NEWFILE, busy);
        EXPECT_EQ(r.res1, DOSFALSE) << busy;
        EXPECT_EQ(r.res2, ERROR_OBJECT_IN_USE) << busy;
        File updating = opened(MODE_READWRITE, busy);
        EXPECT_EQ(end(updating).res1, DOSTRUE);
    }
    EXPECT_EQ(nfs().read_file("/locked"), std::string("l"));
    EXPECT_EQ(nfs().read_file("/open"), std::string("o"));
    dos().UnLock(lock.res1);
}

TEST_F(OpenFiles, AFileWhoseStoredProtectionForbidsDeletingIsNotReplaced) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/kept", "precious");
    nfs().add_file("/kept.uaem", "----rwe- 2024-03-05 14:07:09.50 \n");
    PacketResult r = open(MODE_NEWFILE, "KEPT");
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_DELETE_PROTECTED);
    EXPECT_EQ(nfs().read_file("/kept"), std::string("precious"));
    // Updating deletes nothing.
    File f = opened(MODE_READWRITE, "kept");
    EXPECT_EQ(read_text(f, 20), "precious");
}

TEST_F(OpenFiles, WithoutMetadataAReplacingOpenLooksForNone) {
    ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export UAEMETA=NO").res1, DOSTRUE);
    nfs().add_file("/kept", "precious");
    nfs().add_file("/kept.uaem", "----rwe- 2024-03-05 14:07:09.50 \n");
    nfs().reset_counts();
    opened(MODE_NEWFILE, "kept");
    EXPECT_EQ(nfs().read_file("/kept"), std::string(""));
    EXPECT_EQ(open_flags(), std::vector<int>{O_RDWR | O_TRUNC}) << "no sidecar was read";
}

TEST_F(OpenFiles, NamesResolveWithoutRegardToCase) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/readme", "old");
    nfs().add_dir("/dir");

    // Parent first: the listing of / is searched at once, and readme is replaced.
    opened(MODE_NEWFILE, "README");
    std::vector<FakeNfsCall> calls = nfs().calls();
    // Over the handle cache the root's handle is asked for too.
    std::erase_if(calls, [](const FakeNfsCall& c) { return c.op == NfsOp::root_fh; });
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, NfsOp::mount);
    EXPECT_EQ(calls[1].op, NfsOp::stat64);
    EXPECT_EQ(calls[1].path, "/") << "the exact name is not tried first";
    EXPECT_EQ(calls[2].op, NfsOp::opendir);
    EXPECT_EQ(nfs().list("/"), (std::vector<std::string>{"readme", "dir"}));
    EXPECT_EQ(nfs().read_file("/readme"), std::string(""));
    EXPECT_TRUE(log_has("   case: \"README\" -> \"readme\""));

    // A new file goes beside the directory as the server spells it.
    opened(MODE_NEWFILE, "DIR/New");
    EXPECT_TRUE(nfs().exists("/dir/New"));
    EXPECT_TRUE(log_has("   create /dir/New"));
    // Input: exact first, then the listing.
    opened(MODE_OLDFILE, "Dir/NEW");
    EXPECT_TRUE(log_has("   open /Dir/NEW (modo 0)"));
}

TEST_F(OpenFiles, AnExactNameWinsOverOnesThatDifferOnlyInCase) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    // Listed before the exact name, so a first folded match would take it.
    nfs().add_file("/Alpha", "upper");
    nfs().add_file("/alpha", "lower");
    struct Case {
        const char* what;
        const char* name;
        const char* replaced; // the file the open must rewrite
        const char* other;
        const char* other_contents;
    } cases[] = {
        {"a fresh listing", "alpha", "/alpha", "/Alpha", "upper"},
        {"the cached listing", "Alpha", "/Alpha", "/alpha", "alpha"},
    };
    for (const Case& c : cases) {
        File f = opened(MODE_NEWFILE, c.name);
        ASSERT_EQ(write(f, c.name).res1, LONG(strlen(c.name))) << c.what;
        EXPECT_EQ(end(f).res1, DOSTRUE) << c.what;
        EXPECT_EQ(nfs().read_file(c.replaced), std::string(c.name)) << c.what;
        EXPECT_EQ(nfs().read_file(c.other), std::string(c.other_contents)) << c.what;
    }
    EXPECT_EQ(nfs().count(NfsOp::opendir), 1u) << "the second open used the cached listing";
    EXPECT_EQ(count_lines("   case:"), 0u) << "no name was taken for another";
}

TEST_F(OpenFiles, AStaleListingNeverTurnsAnExistingFileIntoANewOne) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_dir("/d");
    // A look-up that misses keeps the listing of /d; then another client adds keep and the
    // directory's time does not move (a coarse clock, a restored time).
    File none;
    ASSERT_EQ(open(MODE_OLDFILE, "d/NOPE", &none).res2, ERROR_OBJECT_NOT_FOUND);
    const nfs_stat_64 before = *nfs().stat("/d");
    nfs().add_file("/d/keep", "precious");
    nfs().set_mtime("/d", int64_t(before.nfs_mtime), uint32_t(before.nfs_mtime_nsec));

    // An update open finds the file as it is: its end is where its data end.
    File u = opened(MODE_READWRITE, "d/keep");
    EXPECT_EQ(seek(u, 0, OFFSET_END).res1, 0);
    EXPECT_EQ(seek(u, 0, OFFSET_CURRENT).res1, LONG(strlen("precious")));
    // And a replacing open of a file in use is refused, as for any file in use.
    File o;
    PacketResult r = open(MODE_NEWFILE, "d/keep", &o);
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_OBJECT_IN_USE);
    EXPECT_EQ(nfs().read_file("/d/keep"), std::string("precious"));
    EXPECT_EQ(end(u).res1, DOSTRUE);
}

TEST_F(OpenFiles, EndCommitsWhatWasWrittenAndClosesAnyway) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/a");
    nfs().add_file("/b");
    File a = opened(MODE_READWRITE, "a");
    File b = opened(MODE_READWRITE, "b");
    ASSERT_EQ(write(a, "abc").res1, 3);
    ASSERT_EQ(write(b, "xyz").res1, 3);
    EXPECT_EQ(end(a).res1, DOSTRUE);
    EXPECT_EQ(nfs().commits(), 1u) << "a written handle is committed before it is closed";

    // The commit is the close's own in the library, a COMMIT by handle over the handle cache.
    nfs().fail_next(handle_cache_suite() ? NfsOp::fsync : NfsOp::close, nfs_status::stale);
    PacketResult r = end(b);
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_TRUE(log_has("!! close/commit /b: Stale file handle"));
    EXPECT_EQ(dos().Die().res1, DOSTRUE) << "the file is freed even so";
}

// What was written and not yet committed when the connection went is committed on the next one:
// the close waits for the remount, opens the file again and commits it before it answers.
class CommitAfterRemount : public OpenFilesFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(CommitAfterRemount, ACommitTheConnectionTookIsSentAgain) {
    ASSERT_EQ(start(std::string(STARTUP) + (GetParam() ? " HARD=YES" : "")).res1, DOSTRUE);
    for (bool during_close : {true, false}) {
        SCOPED_TRACE(during_close ? "cut during the close" : "lost before the close");
        const std::string name = during_close ? "cut" : "lost";
        File f = opened(MODE_NEWFILE, name);
        ASSERT_EQ(write(f, "written").res1, 7);
        const uint64_t commits = nfs().commits();
        if (during_close) {
            // The close's COMMIT: the library's close, or the COMMIT by handle before it.
            nfs().hold_next(handle_cache_suite() ? NfsOp::fsync : NfsOp::close);
            AsyncPacket closing(port(), ACTION_END, {f.arg()});
            settle();
            ASSERT_EQ(nfs().held(), 1u);
            nfs().drop_connection();
            EXPECT_EQ(closing.wait().res1, DOSTRUE);
        } else {
            nfs().drop_connection();
            settle();
            EXPECT_EQ(end(f).res1, DOSTRUE);
        }
        EXPECT_EQ(nfs().commits(), commits + 1);
        EXPECT_EQ(nfs().read_file("/" + name), "written");
        EXPECT_TRUE(log_has("   riaperto /" + name));
    }
    EXPECT_EQ(dos().Die().res1, DOSTRUE) << "no file is left open";
}

INSTANTIATE_TEST_SUITE_P(HardOrNot, CommitAfterRemount, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Hard" : "Soft"; });

// A create whose answer went wrong after the server may have made the file says where.
TEST_F(OpenFiles, ACreateThatFailsAfterTheServerMadeTheFileSaysWhere) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().unexpected_status_next(NfsOp::open2, nfs_status::io);
    PacketResult r = open(MODE_NEWFILE, "made");
    EXPECT_EQ(r.res1, 0);
    EXPECT_TRUE(nfs().exists("/made")) << "the server made it";
    EXPECT_TRUE(log_has("!! create /made: Input/output error, il file puo' essere rimasto sul "
                        "server"));
}

TEST_F(OpenFiles, EndWithoutAConnectionForgetsTheFile) {
    ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export TIMEOUT=2 LOG=$LOG").res1, DOSTRUE);
    nfs().add_file("/a", "text");
    File a = opened(MODE_OLDFILE, "a");
    // The server stops answering; a read times out and marks it unreachable.
    nfs().hold_replies(true);
    std::string buffer(4, '\0');
    AsyncPacket waiting(port(), ACTION_READ, {a.arg(), reinterpret_cast<SIPTR>(buffer.data()), 4});
    for (int i = 0; i < 4 && !waiting.answered(); ++i)
        tick();
    ASSERT_EQ(waiting.wait().res2, ERROR_OBJECT_NOT_FOUND);

    nfs().reset_counts();
    EXPECT_EQ(end(a).res1, DOSTRUE);
    EXPECT_EQ(nfs().count(NfsOp::close), 0u);
    nfs().hold_replies(false);
    EXPECT_EQ(dos().Die().res1, DOSTRUE);
}

// The first write of an input open whose handle a lost connection took opens the file for
// writing by its name: a name that holds another file now is not written to.
TEST_F(OpenFiles, AnInputOpensFirstWriteAfterAConnectionLossWritesOnlyTheFileItOpened) {
    if (!handle_cache_suite()) GTEST_SKIP() << "by path an input open asks for writing at once";
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/f", "0123456789");
    nfs().add_file("/g", "0123456789");
    File f = opened(MODE_OLDFILE, "f");
    File g = opened(MODE_OLDFILE, "g");
    nfs().drop_connection();
    settle();
    nfs().remove("/g");
    nfs().add_file("/g", "another");
    EXPECT_EQ(write(f, "ab").res1, 2);
    PacketResult refused = write(g, "ab");
    EXPECT_EQ(refused.res1, -1);
    EXPECT_EQ(refused.res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_TRUE(log_has("!! scrittura /g: sul server ora è un altro file, non scritto"));
    EXPECT_EQ(end(f).res1, DOSTRUE);
    EXPECT_EQ(end(g).res1, DOSTRUE);
    EXPECT_EQ(nfs().read_file("/f"), std::string("ab23456789"));
    EXPECT_EQ(nfs().read_file("/g"), std::string("another"));
}

TEST_F(OpenFiles, AReadAfterAConnectionLossReopensAndGoesOnFromThePosition) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/f", "0123456789");
    File f = opened(MODE_OLDFILE, "f");
    ASSERT_EQ(read_text(f, 4), "0123");

    nfs().drop_connection();
    settle();
    ASSERT_EQ(count_lines("!! connessione persa (errore sul socket)"), 1u);
    nfs().reset_counts();
    EXPECT_EQ(read_text(f, 4), "4567");
    EXPECT_TRUE(log_has("   riaperto /f"));
    // The same flags, nothing truncated (over the handle cache an input open reads until it
    // writes).
    EXPECT_EQ(open_flags(), std::vector<int>{handle_cache_suite() ? O_RDONLY : O_RDWR});
    // From the position; the second read in a row has the rest read ahead.
    EXPECT_EQ(transfers(NfsOp::pread),
              (std::vector<std::pair<uint64_t, uint64_t>>{{4, 4}, {8, 2}}));
    EXPECT_EQ(nfs().count(NfsOp::mount), 1u);
    EXPECT_EQ(read_text(f, 4), "89");
}

TEST_F(OpenFiles, AReadOutWhenTheConnectionDropsRunsAgainAfterTheRemount) {
    ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export RSIZE=1024 LOG=$LOG").res1, DOSTRUE);
    std::string contents(4096, 'x');
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = char('a' + i % 26);
    nfs().add_file("/f", contents);
    File f = opened(MODE_OLDFILE, "f");
    ASSERT_EQ(read_text(f, 100), contents.substr(0, 100));

    nfs().hold_replies(true);
    std::string buffer(3000, '\0');
    AsyncPacket reading(port(), ACTION_READ,
                        {f.arg(), reinterpret_cast<SIPTR>(buffer.data()), 3000});
    settle();
    nfs().drop_connection();
    nfs().hold_replies(false);
    PacketResult r = reading.wait();
    EXPECT_EQ(r.res1, 3000);
    EXPECT_EQ(buffer, contents.substr(100, 3000));
    EXPECT_EQ(count_lines("   82: connessione caduta, richiesta rifatta dopo il rimount"), 1u);
    EXPECT_TRUE(log_has("   riaperto /f"));
    EXPECT_EQ(read_text(f, 10), contents.substr(3100, 10)) << "the position moved once";
}

TEST_F(OpenFiles, AReopenThatFailsAnswersTheReadWithTheError) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/f", "0123456789");
    File f = opened(MODE_OLDFILE, "f");
    nfs().drop_connection();
    settle();
    nfs().remove("/f");
    std::string buffer(4, '\0');
    PacketResult r = read(f, buffer.data(), 4);
    EXPECT_EQ(r.res1, -1);
    EXPECT_EQ(r.res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(end(f).res1, DOSTRUE);
}

TEST_F(OpenFiles, LocksBecomeFilesAndFilesLocks) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/dir/f", "data");
    PacketResult lock = dos().Lock(0, "DIR/F");
    ASSERT_NE(lock.res1, 0);

    PacketResult from_lock = dos().OpenFromLock(lock.res1);
    ASSERT_NE(from_lock.res1, 0) << from_lock.res2;
    File f{from_lock.res1};
    EXPECT_EQ(read_text(f, 10), "data");

    PacketResult copy = dos().DupLockFromFH(f.file);
    PacketResult parent = dos().ParentOfFH(f.file);
    ASSERT_NE(copy.res1, 0);
    ASSERT_NE(parent.res1, 0);
    end(f);
    // The lock went into the file; the new locks name the file and its directory.
    for (BPTR l : {copy.res1, parent.res1})
        EXPECT_EQ(dos().UnLock(l).res1, DOSTRUE);
    char expected[2][64];
    std::snprintf(expected[0], sizeof expected[0], "<-   15 a1=%08lx(/dir/f)",
                  (unsigned long)copy.res1);
    std::snprintf(expected[1], sizeof expected[1], "<-   15 a1=%08lx(/dir)",
                  (unsigned long)parent.res1);
    for (const char* line : expected)
        EXPECT_EQ(count_lines(line), 1u) << line;
    EXPECT_EQ(dos().Die().res1, DOSTRUE) << "the lock was freed with the open";
}

TEST_F(OpenFiles, AHandleFromALockWhoseFileHasGoneLeavesTheLock) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/f");
    PacketResult lock = dos().Lock(0, "f");
    ASSERT_NE(lock.res1, 0);
    nfs().remove("/f");
    PacketResult r = dos().OpenFromLock(lock.res1);
    EXPECT_EQ(r.res1, 0);
    EXPECT_EQ(r.res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(dos().Die().res2, ERROR_OBJECT_IN_USE) << "the lock is still held";
    EXPECT_EQ(dos().UnLock(lock.res1).res1, DOSTRUE);
}

} // namespace
