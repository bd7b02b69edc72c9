// The lock packets against the in-memory server: making locks through case-insensitive
// resolution, copying, comparing and freeing them, the root kept lockable while the server is
// away, and lock arguments that are not the handler's.
#include "support/handler_fixture.h"

#include "net/handle_cache.h"
#include "platform/exec.h"

#include <algorithm>
#include <functional>

namespace {

class Locks : public HandlerFixture {
  protected:
    // A lock on name relative to dir (0: the root).
    PacketResult locate(BPTR dir, const std::string& name, LONG mode = SHARED_LOCK) {
        return dos().Lock(dir, name, mode);
    }
    // A lock the test expects to get; freed when the test ends.
    BPTR lock(BPTR dir, const std::string& name, LONG mode = SHARED_LOCK) {
        PacketResult r = locate(dir, name, mode);
        EXPECT_NE(r.res1, 0) << name << ": error " << r.res2;
        if (r.res1) held_.push_back(r.res1);
        return r.res1;
    }
    BPTR keep(PacketResult r) {
        EXPECT_NE(r.res1, 0) << "error " << r.res2;
        if (r.res1) held_.push_back(r.res1);
        return r.res1;
    }
    void free_all() {
        for (BPTR l : held_)
            EXPECT_EQ(dos().UnLock(l).res1, DOSTRUE);
        held_.clear();
    }
    void TearDown() override {
        if (port()) free_all();
        HandlerFixture::TearDown();
    }
    struct Refusal {
        const char* name;
        SIPTR error;
    };
    // Locating each name from the root fails with its error.
    void expect_refused(std::initializer_list<Refusal> cases) {
        for (const Refusal& c : cases) {
            PacketResult r = locate(0, c.name);
            EXPECT_EQ(r.res1, 0) << c.name;
            EXPECT_EQ(r.res2, c.error) << c.name;
        }
    }
    // The paths stat was asked for: by path, or over the handle cache by the LOOKUP in the
    // parent's handle that stands for it.
    std::vector<std::string> stats() {
        std::vector<std::string> paths;
        for (const FakeNfsCall& call : nfs().calls())
            if (call.op == NfsOp::stat64 || call.op == NfsOp::lookup) paths.push_back(call.path);
        return paths;
    }
    const FileLock& file_lock(BPTR l) { return *BADDR<FileLock>(l); }

    std::vector<BPTR> held_;
};

TEST_F(Locks, ResolvesNamesWithoutRegardToCase) {
    nfs().add_file("/foo/bar");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    BPTR l = lock(0, "FOO/Bar");
    std::vector<std::string> s = stats();
    // The whole name is tried first as typed. After that miss the walk goes by component, asking
    // for the typed spelling before the listed one: /FOO, then /foo, then /foo/Bar, then /foo/bar.
    // The comparison is exact, so one request more or less fails the test.
    EXPECT_EQ(
        s, (std::vector<std::string>{"/FOO/Bar", "/FOO", "/FOO", "/foo", "/foo/Bar", "/foo/bar"}));
    EXPECT_TRUE(log_has("   stat /FOO/Bar"));
    EXPECT_TRUE(log_has("   case: \"FOO\" -> \"foo\""));
    EXPECT_TRUE(log_has("   case: \"Bar\" -> \"bar\""));

    // The lock holds the server's spelling, as the trace of a later packet shows.
    dos().UnLock(l);
    // The lock was freed by hand just above and was the only one collected, so TearDown must find
    // nothing left.
    held_.clear();
    char expected[64];
    // 15 is the type of the free-lock packet, and its first argument is traced as eight hex digits
    // followed by the path held in the lock.
    std::snprintf(expected, sizeof expected, "<-   15 a1=%08lx(/foo/bar)", (unsigned long)l);
    std::vector<std::string> lines = log_messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        // Searching backwards from position 0 can match only at the start of the line, so whatever
        // the trace adds after the path does not matter.
        return line.rfind(expected, 0) == 0;
    })) << expected;
}

TEST_F(Locks, AWalkWhoseNextCallCannotStartRunsAgainOnANewConnection) {
    nfs().add_file("/foo/bar");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    // Gets the first mount done, so that the refused call below strikes a connection already in
    // use.
    lock(0, "foo");
    // The listing the walk needs cannot be started, as when the connection is gone.
    nfs().refuse_next_start(NfsOp::opendir);
    lock(0, "FOO/bar");
    EXPECT_EQ(count_lines("   8: connessione caduta, richiesta rifatta dopo il rimount"), 1u);
    // One mount for the first lock and one for the repeated packet; the caller sees only a lock
    // that succeeded.
    EXPECT_EQ(nfs().count(NfsOp::mount), 2u);
}

TEST_F(Locks, AnswersWhatTheServerSaysOfMissingObjects) {
    nfs().add_file("/foo/bar");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    // A missing directory on the way is reported like a missing object, but a path that goes on
    // below a file (foo/bar is one) gets the directory error.
    expect_refused({
        {"missing", ERROR_OBJECT_NOT_FOUND},
        {"foo/missing", ERROR_OBJECT_NOT_FOUND},
        {"nodir/missing", ERROR_OBJECT_NOT_FOUND},
        {"foo/bar/x", ERROR_DIR_NOT_FOUND},
    });
    EXPECT_EQ(dos().Die().res1, DOSTRUE) << "no lock was left behind";
}

TEST_F(Locks, BadNamesAreRefusedBeforeTheServerIsAsked) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    // A slash with no name before it climbs one level: in "a///" the first slash ends the name a,
    // the second leads back to the root and the third would leave it. The percent form spells
    // "../etc" and is refused like the plain one. A name ending in .uaem is kept from callers
    // because the attributes are stored under such names.
    expect_refused({
        {"/", ERROR_OBJECT_NOT_FOUND},
        {"vol:a///", ERROR_OBJECT_NOT_FOUND},
        {"..", ERROR_INVALID_COMPONENT_NAME},
        {"a/../../etc", ERROR_INVALID_COMPONENT_NAME},
        {"%2E%2E%2Fetc", ERROR_INVALID_COMPONENT_NAME},
        {"x.uaem", ERROR_INVALID_COMPONENT_NAME},
    });
    EXPECT_EQ(nfs().contexts_made(), 0) << "not even a mount was started";
}

TEST_F(Locks, LocksOnOneObjectAreNeverInConflict) {
    uint64_t ino = nfs().add_file("/f");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    // A second exclusive lock on the same file is granted, where a conflict might be expected; the
    // mode is only recorded in fl_Access.
    BPTR first = lock(0, "f", EXCLUSIVE_LOCK);
    BPTR second = lock(0, "F", EXCLUSIVE_LOCK);
    BPTR shared = lock(0, "f", 1234); // any other mode is shared
    ASSERT_TRUE(first && second && shared);
    EXPECT_NE(first, second);
    EXPECT_EQ(file_lock(first).fl_Access, EXCLUSIVE_LOCK);
    EXPECT_EQ(file_lock(second).fl_Access, EXCLUSIVE_LOCK);
    EXPECT_EQ(file_lock(shared).fl_Access, SHARED_LOCK);
    // The key is the server's inode number cut to a LONG, so locks on one object carry equal keys
    // even though the locks themselves differ.
    EXPECT_EQ(file_lock(first).fl_Key, static_cast<LONG>(ino));
    EXPECT_EQ(file_lock(second).fl_Key, file_lock(first).fl_Key);
    EXPECT_EQ(file_lock(first).fl_Task, port());
}

TEST_F(Locks, SameLockComparesObjectsNotNames) {
    nfs().add_file("/dir/a");
    nfs().add_hardlink("/dir/a", "/dir/b");
    // Two spellings of one file, as a server that ignores case gives them.
    nfs().add_file("/dir/\xC3\x84pfel");
    nfs().add_hardlink("/dir/\xC3\x84pfel", "/dir/\xC3\xA4pfel");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    BPTR root = lock(0, "");
    BPTR dir = lock(0, "dir");
    BPTR a = lock(0, "dir/a");
    BPTR a_again = lock(dir, "A");
    BPTR b = lock(0, "dir/b");
    BPTR capital = lock(0, "dir/\xC4pfel");
    BPTR small = lock(0, "dir/\xE4pfel");
    struct Case {
        const char* what;
        BPTR one, other;
        SIPTR same;
    } cases[] = {
        {"two roots", 0, 0, DOSTRUE},
        {"the root and a lock on it", 0, root, DOSTRUE},
        {"a lock on the root and the root", root, 0, DOSTRUE},
        {"the root and a directory", 0, dir, DOSFALSE},
        {"one file by two spellings", a, a_again, DOSTRUE},
        {"one file by two Latin-1 spellings", capital, small, DOSTRUE},
        {"two hard links", a, b, DOSFALSE},
        {"a file and its directory", a, dir, DOSFALSE},
    };
    for (const Case& c : cases) {
        PacketResult r = dos().SameLock(c.one, c.other);
        EXPECT_EQ(r.res1, c.same) << c.what;
        EXPECT_EQ(r.res2, 0) << c.what;
    }
}

TEST_F(Locks, CopyAndParentMakeNewLocks) {
    nfs().add_file("/dir/f");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    BPTR f = lock(0, "DIR/F");
    BPTR root = lock(0, "");

    nfs().reset_counts();
    BPTR copy = keep(dos().DupLock(f));
    EXPECT_EQ(nfs().count(NfsOp::any), 0u) << "a copy needs no server";
    EXPECT_NE(copy, f);
    EXPECT_EQ(file_lock(copy).fl_Access, SHARED_LOCK);
    EXPECT_EQ(dos().SameLock(copy, f).res1, DOSTRUE);

    BPTR root_copy = keep(dos().DupLock(0));
    EXPECT_EQ(stats(), std::vector<std::string>{"/"}) << "the root is asked for, not cached";
    EXPECT_EQ(dos().SameLock(root_copy, 0).res1, DOSTRUE);

    // From /dir/f the parent is /dir, and the parent of that is the root, answered as a real lock
    // that has to be freed.
    BPTR parent = keep(dos().ParentDir(f));
    BPTR dir = lock(0, "dir");
    EXPECT_EQ(dos().SameLock(parent, dir).res1, DOSTRUE);
    BPTR grandparent = keep(dos().ParentDir(parent));
    EXPECT_EQ(dos().SameLock(grandparent, 0).res1, DOSTRUE);

    // The root has no parent: the answer is no lock and no error, which sets it apart from a
    // failure.
    PacketResult none = dos().ParentDir(root);
    EXPECT_EQ(none.res1, DOSFALSE);
    EXPECT_EQ(none.res2, 0);
}

TEST_F(Locks, TheRootStaysLockableWhileTheServerIsAway) {
    nfs().add_file("/f");
    ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export TIMEOUT=2 LOG=$LOG").res1, DOSTRUE);
    lock(0, ""); // the root's attributes are kept from here
    nfs().reset_counts();
    lock(0, "");
    EXPECT_EQ(nfs().count(NfsOp::any), 0u) << "answered from the kept attributes";

    nfs().hold_replies(true);
    AsyncPacket waiting(port(), ACTION_LOCATE_OBJECT, {0, make_bstr("f"), SHARED_LOCK});
    // The reply is held back, so time has to pass until the two-second limit ends the request; the
    // loop stops as soon as the packet is answered.
    for (int i = 0; i < 4 && !waiting.answered(); ++i)
        tick();
    PacketResult timed_out = waiting.wait();
    // The name in a hand-built packet belongs to the test, and may be freed only once the answer
    // is in, since the handler can read it until then.
    FreeVec(BADDR(waiting.packet().dp_Arg2));
    ASSERT_EQ(timed_out.res1, 0);
    ASSERT_EQ(timed_out.res2, ERROR_OBJECT_NOT_FOUND);

    nfs().reset_counts();
    BPTR root = lock(0, "vol:");
    EXPECT_EQ(nfs().count(NfsOp::any), 0u);
    EXPECT_EQ(dos().SameLock(root, 0).res1, DOSTRUE);
    // Only the root is answered from kept attributes; any other name still needs the server and
    // fails.
    PacketResult other = locate(0, "f");
    EXPECT_EQ(other.res1, 0);
    EXPECT_EQ(other.res2, ERROR_OBJECT_NOT_FOUND);
}

TEST_F(Locks, LocksThatAreNotTheHandlersAreNeverUsed) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    // A BPTR is the address divided by four, so the structure must lie on a multiple of four for
    // the handler to be given its true address.
    alignas(4) FileLock stranger{};
    // A recognisable key, compared again at the end to show that the handler did not write into a
    // structure it does not own.
    stranger.fl_Key = 0x5A5A5A5A;
    const BPTR foreign = MKBADDR(&stranger);
    BSTR name = make_bstr("x");
    struct Case {
        const char* what;
        LONG type;
        SIPTR arg1, arg2, res1, res2;
    } cases[] = {
        {"locate", ACTION_LOCATE_OBJECT, foreign, name, 0, ERROR_INVALID_LOCK},
        {"copy", ACTION_COPY_DIR, foreign, 0, 0, ERROR_INVALID_LOCK},
        {"parent", ACTION_PARENT, foreign, 0, DOSFALSE, ERROR_INVALID_LOCK},
        // Not the same as anything, and a comparison has no error to report.
        {"same lock as the root", ACTION_SAME_LOCK, 0, foreign, DOSFALSE, 0},
        {"same lock, foreign first", ACTION_SAME_LOCK, foreign, 0, DOSFALSE, 0},
        {"free", ACTION_FREE_LOCK, foreign, 0, DOSTRUE, 0},
    };
    for (const Case& c : cases) {
        // One argument list serves every type: the third value is the mode that the locate packet
        // takes.
        PacketResult r = send(c.type, {c.arg1, c.arg2, SHARED_LOCK});
        EXPECT_EQ(r.res1, c.res1) << c.what;
        EXPECT_EQ(r.res2, c.res2) << c.what;
    }
    FreeVec(BADDR(name));
    EXPECT_EQ(stranger.fl_Key, 0x5A5A5A5A);
    EXPECT_EQ(nfs().contexts_made(), 0);
}

} // namespace

namespace {

// A lock holds its object, not its name. Another client moves the locked directory away and
// puts a new one with files of the same names under its name: while the handle cache still
// trusts the directory's handle, a delete through the lock removes the file of the locked
// directory; once the name is looked up again and leads elsewhere, nothing through the lock
// touches the new directory (each packet answers 205), and the case is logged once.
TEST_F(Locks, APathThatNoLongerLeadsThroughTheLocksObjectIsNeverFollowed) {
    if (!handle_cache_suite())
        GTEST_SKIP() << "a lock knows its object's handle over the handle cache";
    for (const char* name : {"/D/f1", "/D/f2", "/D/f3"})
        nfs().add_file(name, "old");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    lock(0, ""); // mounted, the export's root handle known
    const BPTR dir = lock(0, "D");
    ASSERT_TRUE(nfs().rename("/D", "/E"));
    for (const char* name : {"/D/f1", "/D/f2"})
        nfs().add_file(name, "theirs");

    EXPECT_EQ(dos().DeleteFile(dir, "f3").res1, DOSTRUE) << "within the trust time: by handle";
    EXPECT_FALSE(nfs().exists("/E/f3"));

    tick(int(HandleCachingContext::TRUST_US / 2000000) + 1);
    PacketResult located = dos().Lock(0, "D"); // the name is looked up afresh
    ASSERT_NE(located.res1, 0);
    dos().UnLock(located.res1);
    FileInfoBlock fib{};
    const DateStamp date{100, 0, 0};
    const struct {
        const char* what;
        std::function<PacketResult()> packet;
    } cases[] = {
        {"delete", [&] { return dos().DeleteFile(dir, "f1"); }},
        {"examine", [&] { return dos().Examine(dir, &fib); }},
        {"listing", [&] { return dos().ExNext(dir, &fib); }},
        {"locate", [&] { return dos().Lock(dir, "f2"); }},
        {"open", [&] { return dos().Open(dir, "f2", MODE_OLDFILE); }},
        {"create", [&] { return dos().Open(dir, "made", MODE_NEWFILE); }},
        {"make a directory", [&] { return dos().CreateDir(dir, "sub"); }},
        {"rename", [&] { return dos().Rename(dir, "f2", dir, "g"); }},
        {"protect", [&] { return dos().SetProtection(dir, "f2", 0); }},
        {"date", [&] { return dos().SetFileDate(dir, "f2", &date); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PacketResult r = c.packet();
        EXPECT_EQ(r.res1, 0);
        EXPECT_EQ(r.res2, ERROR_OBJECT_NOT_FOUND);
    }
    EXPECT_EQ(nfs().list("/D"), (std::vector<std::string>{"f1", "f2"}));
    EXPECT_EQ(nfs().read_file("/D/f2"), "theirs");
    EXPECT_EQ(count_lines("!! lock /D: il nome ora indica un altro oggetto, il lock non lo segue"),
              1u);
}

} // namespace
