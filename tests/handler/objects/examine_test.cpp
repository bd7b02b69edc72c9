// The examine packets against the in-memory server: what a listing shows and hides, how walks
// through locks start, share and restart, symbolic links, the root, and the refusals.
#include "examine_fixture.h"

#include "net/handle_cache.h"
#include "objects/locks.h"

#include <map>
#include <set>
#include <sys/stat.h>

namespace {

class Examine : public ExamineFixture {};

std::set<std::string> as_set(const std::vector<std::string>& names) {
    return {names.begin(), names.end()};
}

TEST_F(Examine, ListingsHideDotsAndMetadataFilesWhileUaemetaIsOn) {
    for (const char* name : {"a", "a.uaem", "b.UAEM", "c.uaem.tmp", "_UAEFSDB.___", "sub/x"})
        nfs().add_file(std::string("/d/") + name);
    struct Case {
        const char* option;
        std::set<std::string> shown;
    } cases[] = {
        {"", {"a", "sub"}},
        {" UAEMETA=OFF", {"a", "a.uaem", "b.UAEM", "c.uaem.tmp", "_UAEFSDB.___", "sub"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(start(std::string(STARTUP) + c.option).res1, DOSTRUE);
        BPTR d = lock("d");
        nfs().reset_counts();
        EXPECT_EQ(as_set(walk(d)), c.shown) << c.option;
        EXPECT_EQ(nfs().count(NfsOp::stat64), 0u) << "no call per entry";
        dos().UnLock(d);
        held_.clear();
        die();
        nfs().reset_counts();
    }
}

TEST_F(Examine, ADirectoryOfOnlyTheDatabaseEndsAtOnce) {
    nfs().add_file("/d/_UAEFSDB.___", std::string(600, '\0'));
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    Fib fib = new_fib();
    PacketResult r = next(lock("d"), fib.get());
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_NO_MORE_ENTRIES);
}

TEST_F(Examine, LocksWalkOnTheirOwnAndOneLockKeepsOnePosition) {
    for (const char* name : {"/d/a", "/d/b", "/d/c"})
        nfs().add_file(name);
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    BPTR first = lock("d"), second = lock("d");
    Fib f1 = new_fib(), f2 = new_fib(), other = new_fib();
    ASSERT_EQ(next(first, f1.get()).res1, DOSTRUE);
    ASSERT_EQ(next(second, f2.get()).res1, DOSTRUE);
    EXPECT_EQ(name_of(*f1), "a");
    EXPECT_EQ(name_of(*f2), "a");
    // Whatever block the caller passes, the lock holds the position.
    ASSERT_EQ(next(first, other.get()).res1, DOSTRUE);
    EXPECT_EQ(name_of(*other), "b");
    ASSERT_EQ(next(second, f2.get()).res1, DOSTRUE);
    EXPECT_EQ(name_of(*f2), "b");
    EXPECT_EQ(nfs().listing_calls(), 2u);
    // A lock freed in the middle of its walk takes its listing along; the other goes on.
    EXPECT_EQ(dos().UnLock(second).res1, DOSTRUE);
    held_.erase(std::find(held_.begin(), held_.end(), second));
    EXPECT_EQ(walk(first), std::vector<std::string>{"c"});
}

// The 32-bit packets and their 64-bit twins run the same steps.
struct PacketFamily {
    LONG examine;
    LONG next;
};

TEST_F(Examine, WalksStartAgainAfterTheEndAndAfterAnExamineOfTheLock) {
    for (const char* name : {"/d/a", "/d/b"})
        nfs().add_file(name);
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    for (PacketFamily packets : {PacketFamily{ACTION_EXAMINE_OBJECT, ACTION_EXAMINE_NEXT},
                                 PacketFamily{ACTION_EXAMINE_OBJECT64, ACTION_EXAMINE_NEXT64}}) {
        BPTR d = lock("d");
        nfs().reset_counts();
        const std::vector<std::string> all{"a", "b"};
        EXPECT_EQ(walk(d, packets.next), all);
        // The ended walk closed its listing; the next one asks the server again.
        nfs().add_file("/d/c");
        EXPECT_EQ(walk(d, packets.next), (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(nfs().listing_calls(), 2u);
        nfs().remove("/d/c");

        Fib fib = new_fib();
        ASSERT_EQ(next(d, fib.get(), packets.next).res1, DOSTRUE);
        ASSERT_EQ(examine(d, fib.get(), packets.examine).res1, DOSTRUE);
        EXPECT_EQ(name_of(*fib), "d");
        EXPECT_EQ(fib->fib_DirEntryType, ST_USERDIR);
        EXPECT_EQ(walk(d, packets.next), all) << "the examine started the walk again";
    }
    EXPECT_EQ(count_lines("   meta "), 0u) << "nothing to say of a directory without metadata";
}

// A walk cut by a lost connection goes on in a listing of the new connection after what it
// handed out: nothing twice, nothing unchanged left out, whatever changed meanwhile.
TEST_F(Examine, AWalkCutByALostConnectionGoesOnAfterWhatItHandedOut) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* what;
        void (*meanwhile)(FakeNfsServer&);
        Names rest;
    } cases[] = {
        {"unchanged", [](FakeNfsServer&) {}, {"c", "d"}},
        // Counting would skip "c" here: the deleted entry was one already handed out.
        {"one handed out deleted, one added",
         [](FakeNfsServer& s) {
             s.remove("/d/a");
             s.add_file("/d/e");
         },
         {"c", "d", "e"}},
    };
    for (const Case& c : cases) {
        for (const char* name : {"/d/a", "/d/b", "/d/c", "/d/d"})
            nfs().add_file(name);
        ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
        BPTR d = lock("d");
        Fib fib = new_fib();
        for (const char* expected : {"a", "b"}) {
            ASSERT_EQ(next(d, fib.get()).res1, DOSTRUE) << c.what;
            EXPECT_EQ(name_of(*fib), expected) << c.what;
        }
        nfs().drop_connection();
        settle();
        c.meanwhile(nfs());
        // The old listing went with its context; the fake fails the test if it is used again.
        EXPECT_EQ(walk(d), c.rest) << c.what;
        // Once ended, the walk starts again from the first entry.
        EXPECT_EQ(walk(d), nfs().list("/d")) << c.what;
        dos().UnLock(d);
        held_.clear();
        die();
        for (const std::string& name : nfs().list("/d"))
            nfs().remove("/d/" + name);
    }
}

// Past the names a lock keeps, a walk is resumed by count, which holds while nothing changed.
TEST_F(Examine, ALongWalkCutByALostConnectionGoesOnByCountPastTheNamesKept) {
    const size_t total = LISTING_NAMES_KEPT + 3;
    char name[32];
    for (size_t i = 0; i < total; ++i) {
        std::snprintf(name, sizeof name, "/d/f%05zu", i);
        nfs().add_file(name);
    }
    ASSERT_EQ(start(STARTUP + std::string(" UAEMETA=OFF")).res1, DOSTRUE);
    BPTR d = lock("d");
    Fib fib = new_fib();
    for (size_t i = 0; i + 1 < total; ++i)
        ASSERT_EQ(next(d, fib.get()).res1, DOSTRUE) << i;
    nfs().drop_connection();
    settle();
    std::snprintf(name, sizeof name, "f%05zu", total - 1);
    EXPECT_EQ(walk(d), std::vector<std::string>{name});
}

// A server answers a page of a listing with NOENT when entries it was to go on from were
// deleted meanwhile; the directory itself is still there.
TEST_F(Examine, AListingRefusedWithNoEntryIsReadAgainWhileTheDirectoryIsThere) {
    for (const char* name : {"/d/a", "/d/b", "/d/c"})
        nfs().add_file(name);
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    BPTR d = lock("d");
    Fib fib = new_fib();
    nfs().reset_counts();
    nfs().fail_next(NfsOp::opendir, nfs_status::noent);
    ASSERT_EQ(next(d, fib.get()).res1, DOSTRUE);
    EXPECT_EQ(name_of(*fib), "a");
    EXPECT_EQ(nfs().listing_calls(), 2u);

    // Cut in the middle and refused on the way back: it goes on after "a" all the same.
    nfs().drop_connection();
    settle();
    nfs().fail_next(NfsOp::opendir, nfs_status::noent);
    EXPECT_EQ(walk(d), (std::vector<std::string>{"b", "c"}));

    // Refused again and again: three more readings are all.
    nfs().reset_counts();
    nfs().fail_next(NfsOp::opendir, nfs_status::noent, -1);
    PacketResult r = next(d, fib.get());
    nfs().clear_faults();
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(nfs().listing_calls(), 4u);

    // The directory gone: not opened again.
    nfs().remove("/d");
    nfs().reset_counts();
    r = next(d, fib.get());
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_OBJECT_NOT_FOUND);
    // Over the handle cache the directory's stale handle is tried first, then its path.
    EXPECT_EQ(nfs().listing_calls(), handle_cache_suite() ? 2u : 1u);
}

TEST_F(Examine, SymbolicLinksShowWhatTheyPointToOrThemselvesAsFiles) {
    nfs().add_dir("/d/sub");
    nfs().add_file("/d/file", "12345");
    nfs().add_symlink("/d/to_dir", "sub");
    nfs().add_symlink("/d/to_file", "file");
    nfs().add_symlink("/d/dangling", "missing-target");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    BPTR d = lock("d");
    struct Shown {
        LONG type;
        LONG size;
    };
    std::map<std::string, Shown> shown;
    Fib fib = new_fib();
    while (next(d, fib.get()).res1 == DOSTRUE)
        shown[name_of(*fib)] = {fib->fib_DirEntryType, fib->fib_Size};
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown["to_dir"].type, ST_USERDIR);
    EXPECT_EQ(shown["to_dir"].size, 0);
    EXPECT_EQ(shown["to_file"].type, ST_FILE);
    EXPECT_EQ(shown["to_file"].size, 5);
    EXPECT_EQ(shown["dangling"].type, ST_FILE);
    EXPECT_EQ(shown["dangling"].size, LONG(nfs().lstat("/d/dangling")->nfs_size))
        << "the link's own attributes";
    EXPECT_EQ(nfs().count(NfsOp::stat64), 4u) << "the lock, then one stat per link";
}

TEST_F(Examine, TheRootShowsTheVolumeWithOrWithoutALock) {
    ASSERT_EQ(start(std::string(STARTUP) + " VOLUME=Work").res1, DOSTRUE);
    Fib fib = new_fib();
    for (BPTR l : {BPTR(0), lock("")}) {
        ASSERT_EQ(examine(l, fib.get()).res1, DOSTRUE);
        EXPECT_EQ(name_of(*fib), "Work");
        EXPECT_EQ(fib->fib_DirEntryType, ST_ROOT);
    }
}

TEST_F(Examine, RefusalsAndServerErrors) {
    nfs().add_file("/d/f");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    BPTR d = lock("d"), f = lock("d/f");
    Fib fib = new_fib();
    nfs().reset_counts();
    EXPECT_EQ(next(0, fib.get()).res2, ERROR_OBJECT_WRONG_TYPE);
    EXPECT_EQ(next(f, fib.get()).res2, ERROR_NO_MORE_ENTRIES);
    EXPECT_EQ(next(0x1234, fib.get()).res2, ERROR_INVALID_LOCK);
    EXPECT_EQ(examine(0x1234, fib.get()).res2, ERROR_INVALID_LOCK);
    EXPECT_EQ(send(ACTION_EXAMINE_NEXT, {d, 0}).res2, ERROR_REQUIRED_ARG_MISSING);
    EXPECT_EQ(send(ACTION_EXAMINE_FH, {0, MKBADDR(fib.get())}).res2, ERROR_OBJECT_WRONG_TYPE);
    EXPECT_EQ(nfs().count(NfsOp::any), 0u) << "all refused before the server";

    nfs().fail_next(NfsOp::opendir, nfs_status::acces);
    PacketResult r = next(d, fib.get());
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_READ_PROTECTED);
    nfs().remove("/d/f");
    r = examine(f, fib.get());
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_OBJECT_NOT_FOUND);
}

// The directory is replaced by a file behind the lock's back. Over the handle cache the lock
// knows its object's handle: the file under its name is not the lock's object, and neither an
// examine nor a listing shows it (205). The library's path calls alone know no handle: there an
// examine shows what the name holds and refreshes the lock's attributes, and the lock, now a
// file's, no longer lists.
TEST_F(Examine, AnExamineOfALockWhoseObjectWasReplacedNeverShowsTheNewOne) {
    nfs().add_dir("/d");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    BPTR root = lock("");
    BPTR d = lock("d");
    nfs().remove("/d");
    nfs().add_file("/d", "x");
    Fib fib = new_fib();
    if (handle_cache_suite()) {
        // Once the name is looked up again.
        tick(int(HandleCachingContext::TRUST_US / 2000000) + 1);
        const PacketResult examined = examine(d, fib.get());
        EXPECT_EQ(examined.res1, DOSFALSE);
        EXPECT_EQ(examined.res2, ERROR_OBJECT_NOT_FOUND);
        EXPECT_EQ(next(d, fib.get()).res2, ERROR_OBJECT_NOT_FOUND);
        return;
    }
    ASSERT_EQ(examine(d, fib.get()).res1, DOSTRUE);
    EXPECT_EQ(fib->fib_DirEntryType, ST_FILE);
    nfs().reset_counts();
    EXPECT_EQ(next(d, fib.get()).res2, ERROR_NO_MORE_ENTRIES);
    EXPECT_EQ(nfs().count(NfsOp::any), 0u);
    (void)root;
}

} // namespace
