// Creating directories, deleting and renaming, with the handler's locks, open files, caches
// and the Amiga attributes beside the objects kept in step.
#include "support/handler_fixture.h"

#include "platform/exec.h"

#include <string>

namespace {

// Each change is made by a packet and then checked from both sides: nfs() shows the tree the
// server was left with, and dos() shows what locks, open files and Examine make of it. An object's
// Amiga attributes live beside it in a text file with .uaem added to its name, holding the flags,
// a date and an optional comment, so a delete or rename concerns two files. Locks and handles are
// kept as raw answers, and the tests send UnLock or Close for them themselves.
class NamespaceChanges : public HandlerFixture {
  protected:
    void start_with(const std::string& options = "") {
        // A fixed time zone keeps the dates in the attribute files independent of the machine
        // running the tests; the test's own options come last.
        ASSERT_EQ(start(std::string(STARTUP) + " TZ=UTC0 " + options).res1, DOSTRUE);
    }
    std::string examined_name(BPTR lock) {
        FileInfoBlock fib{};
        PacketResult r = dos().Examine(lock, &fib);
        EXPECT_EQ(r.res1, DOSTRUE) << "error " << r.res2;
        // The name is a counted string: byte 0 holds the length and the text starts at byte 1, so
        // "new" is stored as 3, n, e, w.
        return std::string(fib.fib_FileName + 1, fib.fib_FileName[0]);
    }
    void lost_replies(const std::string& options);
};

TEST_F(NamespaceChanges, CreateDirAnswersAnExclusiveLockOnTheNewDirectory) {
    nfs().add_dir("/Work");
    nfs().add_file("/file");
    start_with("UMASK=027");
    PacketResult made = dos().CreateDir(0, "work/NewDir");
    ASSERT_NE(made.res1, 0) << "error " << made.res2;
    ASSERT_TRUE(nfs().stat("/Work/NewDir").has_value()) << "inside the directory spelt otherwise";
    // The umask takes its bits out of full permissions: 0777 without 027 leaves 0750.
    EXPECT_EQ(nfs().stat("/Work/NewDir")->nfs_mode & 07777, 0750u);
    EXPECT_TRUE(log_has("   mkdir /Work/NewDir"));
    EXPECT_EQ(BADDR<FileLock>(made.res1)->fl_Access, EXCLUSIVE_LOCK);
    // Cleared after the creation, so that the count below covers the Examine alone.
    nfs().reset_counts();
    EXPECT_EQ(examined_name(made.res1), "NewDir");
    EXPECT_EQ(nfs().count(NfsOp::open2), 0u) << "a new directory has no attributes to read";
    dos().UnLock(made.res1);

    // Both an existing directory in another spelling and a plain file of that name block the
    // creation. A case-blind check is needed, since the server itself would accept newdir beside
    // NewDir.
    for (const char* existing : {"work/newdir", "file"}) {
        PacketResult again = dos().CreateDir(0, existing);
        EXPECT_EQ(again.res1, 0) << existing;
        EXPECT_EQ(again.res2, ERROR_OBJECT_EXISTS) << existing;
    }
}

TEST_F(NamespaceChanges, DeleteRemovesFilesAndEmptyDirectoriesAndRefusesWhatItMustNot) {
    nfs().add_file("/f", "x");
    nfs().add_dir("/empty");
    nfs().add_file("/full/x");
    nfs().add_file("/open");
    nfs().add_dir("/locked");
    nfs().add_file("/protected");
    // The last flag is a dash where d would stand, so the object may not be deleted.
    nfs().add_file("/protected.uaem", "----rwe- 2020-01-02 03:04:05.00\n");
    nfs().add_file("/ro/g");
    // Removing a name writes to its directory, so a read-only /ro protects g although g itself is
    // an ordinary file.
    nfs().set_mode("/ro", 0555);
    start_with();
    // The open file and the lock are held through the whole loop; they are what makes "open" and
    // "locked" objects in use.
    PacketResult file = dos().Open(0, "open", MODE_OLDFILE);
    ASSERT_NE(file.res1, 0);
    PacketResult lock = dos().Lock(0, "locked");
    ASSERT_NE(lock.res1, 0);

    struct Case {
        const char* name;
        LONG res1;
        LONG res2;
        const char* gone; // on the server afterwards: nullptr when it stays
    } cases[] = {
        {"F", DOSTRUE, 0, "/f"},
        {"empty", DOSTRUE, 0, "/empty"},
        {"full", DOSFALSE, ERROR_DIRECTORY_NOT_EMPTY, nullptr},
        {"open", DOSFALSE, ERROR_OBJECT_IN_USE, nullptr},
        {"locked", DOSFALSE, ERROR_OBJECT_IN_USE, nullptr},
        {"protected", DOSFALSE, ERROR_DELETE_PROTECTED, nullptr},
        {"ro/g", DOSFALSE, ERROR_DELETE_PROTECTED, nullptr},
        {"missing", DOSFALSE, ERROR_OBJECT_NOT_FOUND, nullptr},
        {"", DOSFALSE, ERROR_OBJECT_WRONG_TYPE, nullptr},
    };
    // "F" deletes /f, so the name is resolved without regard to case here too. The empty name is
    // the root, which is refused as the wrong type.
    for (const Case& c : cases) {
        PacketResult r = dos().DeleteFile(0, c.name);
        EXPECT_EQ(r.res1, c.res1) << c.name;
        EXPECT_EQ(r.res2, c.res2) << c.name;
        if (c.gone) {
            EXPECT_FALSE(nfs().exists(c.gone)) << c.name;
        }
    }
    EXPECT_TRUE(log_has("   delete /f"));
    // A refusal must also leave the server's tree alone, so the objects are looked for there and
    // not only judged by the error code.
    for (const char* kept : {"/full/x", "/open", "/locked", "/protected", "/ro/g"})
        EXPECT_TRUE(nfs().exists(kept)) << kept;
    dos().Close(file.res1);
    dos().UnLock(lock.res1);
}

TEST_F(NamespaceChanges, DeleteTakesTheAttributesAlong) {
    nfs().add_file("/f");
    nfs().add_file("/f.uaem", "----rwed 2020-01-02 03:04:05.00 note\n");
    start_with();
    // Only the object is named in the packet; its attribute file goes with it. Left behind, it
    // would give its flags and comment to the next object called f.
    ASSERT_EQ(dos().DeleteFile(0, "f").res1, DOSTRUE);
    EXPECT_FALSE(nfs().exists("/f"));
    EXPECT_FALSE(nfs().exists("/f.uaem"));
    EXPECT_TRUE(log_has("   meta /f: tolti"));
}

// The server dies while the delete reads the object's sidecar: the delete protection is not
// known, so nothing is deleted; the packet runs again on the next connection and is refused.
TEST_F(NamespaceChanges, ADeleteWhoseSidecarReadTheConnectionCutDeletesNothing) {
    nfs().add_file("/protected");
    nfs().add_file("/protected.uaem", "----rwe- 2020-01-02 03:04:05.00\n");
    start_with();
    nfs().hold_replies(true);
    BSTR name = make_bstr("protected");
    AsyncPacket deleting(port(), ACTION_DELETE_OBJECT, {0, SIPTR(name)});
    settle();
    nfs().release_held(); // the stat and the sidecar's look-up; the sidecar's read is held
    settle();
    nfs().drop_connection();
    nfs().hold_replies(false);
    PacketResult r = deleting.wait();
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_DELETE_PROTECTED);
    EXPECT_TRUE(nfs().exists("/protected"));
    EXPECT_EQ(count_lines("   16: connessione caduta, richiesta rifatta dopo il rimount"), 1u);
    FreeVec(BADDR(name));
}

// A directory that holds only the metadata files of objects deleted before it goes with them;
// anything else keeps it whole.
// Protection that cannot be read is not known: neither a delete nor a replacing open takes it
// for the defaults, and both leave the object and its metadata as they were.
TEST_F(NamespaceChanges, WhereTheProtectionCannotBeReadNothingIsDeletedOrReplaced) {
    nfs().add_file("/f", "kept");
    nfs().add_file("/f.uaem", "----rwe- 2020-01-02 03:04:05.00\n");
    nfs().set_mode("/f.uaem", 0);
    nfs().add_file("/g", "kept");
    nfs().add_file("/_UAEFSDB.___", std::string(600, 'x'));
    nfs().set_mode("/_UAEFSDB.___", 0);
    start_with();
    for (const char* name : {"f", "g"}) {
        SCOPED_TRACE(name);
        PacketResult deleted = dos().DeleteFile(0, name);
        EXPECT_EQ(deleted.res1, DOSFALSE);
        EXPECT_EQ(deleted.res2, ERROR_READ_PROTECTED);
        PacketResult replaced = dos().Open(0, name, MODE_NEWFILE);
        EXPECT_EQ(replaced.res1, 0);
        if (replaced.res1) dos().Close(replaced.res1);
        EXPECT_EQ(replaced.res2, ERROR_READ_PROTECTED);
        EXPECT_EQ(nfs().read_file(std::string("/") + name), "kept");
    }
    EXPECT_TRUE(nfs().exists("/f.uaem"));
}

// A directory that holds only the metadata files of objects deleted before it goes with them;
// anything else keeps it whole.
TEST_F(NamespaceChanges, DeleteOfADirectoryWithOnlyMetadataFilesRemovesThem) {
    // Three kinds of leftover count as accessories: an attribute file, its temporary form and
    // _UAEFSDB.___. The log line below reports exactly these 3.
    nfs().add_file("/meta/a.uaem", "----rwed 2020-01-02 03:04:05.00\n");
    nfs().add_file("/meta/b.uaem.tmp");
    nfs().add_file("/meta/_UAEFSDB.___");
    // The suffix is matched in lower case only, so PHOTO.UAEM counts as a user's file and keeps
    // the directory, together with the real attribute file beside it.
    for (const char* odd : {"/user/PHOTO.UAEM", "/user/a.uaem"})
        nfs().add_file(odd);
    // A directory is no accessory, whatever its name ends in.
    nfs().add_dir("/dir/x.uaem");
    nfs().add_file("/plain/a.uaem");
    nfs().add_file("/plain/file");
    start_with();

    ASSERT_EQ(dos().DeleteFile(0, "meta").res1, DOSTRUE);
    EXPECT_FALSE(nfs().exists("/meta"));
    EXPECT_TRUE(log_has("   delete /meta: 3 file accessori"));

    for (const char* kept : {"user", "dir", "plain"}) {
        nfs().reset_counts();
        PacketResult r = dos().DeleteFile(0, kept);
        EXPECT_EQ(r.res1, DOSFALSE) << kept;
        EXPECT_EQ(r.res2, ERROR_DIRECTORY_NOT_EMPTY) << kept;
        // The whole listing has to be judged before the first removal. Deleting while going
        // through it could take a.uaem away and only then meet the file that keeps the directory.
        EXPECT_EQ(nfs().count(NfsOp::unlink), 0u) << kept << ": nothing removed";
    }
    EXPECT_TRUE(nfs().exists("/user/a.uaem"));
    EXPECT_TRUE(nfs().exists("/plain/a.uaem"));
}

TEST_F(NamespaceChanges, AnAccessoryThatVanishedMeanwhileCountsAsRemoved) {
    nfs().add_file("/meta/a.uaem");
    nfs().add_file("/meta/b.uaem");
    start_with();
    // The missing-file status must not end the work, as the other accessory and the directory
    // itself still have to go.
    nfs().unexpected_status_next(NfsOp::unlink, -2); // removed, and reported missing
    ASSERT_EQ(dos().DeleteFile(0, "meta").res1, DOSTRUE);
    EXPECT_FALSE(nfs().exists("/meta"));
}

// Nothing outside the tree being deleted is reached through a symbolic link.
TEST_F(NamespaceChanges, DeleteNeverReachesThroughALink) {
    nfs().add_file("/outside/keep");
    nfs().add_dir("/tree");
    nfs().add_symlink("/tree/link", "../outside");
    nfs().add_symlink("/tree/file_link", "../outside/keep");
    start_with();

    PacketResult through = dos().DeleteFile(0, "tree/link/keep");
    EXPECT_EQ(through.res1, DOSFALSE);
    EXPECT_EQ(through.res2, ERROR_DELETE_PROTECTED);
    EXPECT_TRUE(nfs().exists("/outside/keep"));
    EXPECT_TRUE(
        log_has("!! delete /tree/link/keep: /tree/link è un link simbolico, non cancellato"));

    for (const char* link : {"tree/link", "tree/file_link"}) {
        nfs().reset_counts();
        EXPECT_EQ(dos().DeleteFile(0, link).res1, DOSTRUE) << link;
        // Over the handle cache each lstat is a LOOKUP, but /tree's type is known from the
        // look-up before it; the stat that finds the link (then asked again by path) and the
        // sidecar's and the database's asking are LOOKUPs too.
        EXPECT_EQ(nfs().count(NfsOp::lstat64) + nfs().count(NfsOp::lookup),
                  handle_cache_suite() ? 4u : 2u)
            << link << ": one per component";
    }
    EXPECT_FALSE(nfs().exists("/tree/link"));
    EXPECT_FALSE(nfs().exists("/tree/file_link"));
    EXPECT_TRUE(nfs().exists("/outside/keep"));
    EXPECT_EQ(dos().DeleteFile(0, "tree").res1, DOSTRUE);
}

// A link whose target is gone is still a name in its directory, and deleting it removes it (a
// directory holding one could not be deleted otherwise); a name that is not there is not found.
TEST_F(NamespaceChanges, DeleteRemovesALinkWhoseTargetIsGone) {
    nfs().add_dir("/tree");
    nfs().add_symlink("/tree/dangling", "nowhere");
    start_with();
    // A stat that follows the link would report nothing there; the name has to be looked up
    // without following it.
    EXPECT_EQ(dos().DeleteFile(0, "tree/dangling").res1, DOSTRUE);
    EXPECT_FALSE(nfs().exists("/tree/dangling"));
    // Now the name itself is gone, and the same packet gets the not-found error.
    PacketResult missing = dos().DeleteFile(0, "tree/dangling");
    EXPECT_EQ(missing.res1, DOSFALSE);
    EXPECT_EQ(missing.res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(dos().DeleteFile(0, "tree").res1, DOSTRUE);
}

TEST_F(NamespaceChanges, RenameMovesTheObjectAndNeverReplacesAnother) {
    nfs().add_file("/a", "A");
    nfs().add_file("/b", "B");
    nfs().add_dir("/dir/sub");
    nfs().add_file("/case", "c");
    nfs().add_file("/h1");
    nfs().add_hardlink("/h1", "/H2");
    // A server that ignores case shows one file under both spellings.
    nfs().add_file("/\xC3\x84pfel", "apple");
    nfs().add_hardlink("/\xC3\x84pfel", "/\xC3\xA4pfel");
    start_with();
    PacketResult dir = dos().Lock(0, "dir");
    ASSERT_NE(dir.res1, 0);

    EXPECT_EQ(dos().Rename(0, "a", dir.res1, "moved").res1, DOSTRUE);
    EXPECT_EQ(nfs().read_file("/dir/moved"), "A");
    EXPECT_FALSE(nfs().exists("/a"));
    EXPECT_TRUE(log_has("   rename /a -> /dir/moved"));

    EXPECT_EQ(dos().Rename(0, "case", 0, "CASE").res1, DOSTRUE);
    EXPECT_EQ(nfs().list("/"), (std::vector<std::string>{"b", "dir", "h1", "H2", "\xC3\x84pfel",
                                                         "\xC3\xA4pfel", "CASE"}));
    // Only the case changes there too, of a letter beyond ASCII.
    const PacketResult recased = dos().Rename(0, "\xC4pfel", 0, "\xE4pfel");
    EXPECT_EQ(recased.res1, DOSTRUE) << "error " << recased.res2;

    // A sidecar that does not parse carries nothing, and goes with its object as a delete
    // takes it.
    nfs().add_file("/odd", "o");
    nfs().add_file("/odd.uaem", "not a sidecar");
    EXPECT_EQ(dos().Rename(0, "odd", 0, "even").res1, DOSTRUE);
    EXPECT_FALSE(nfs().exists("/odd.uaem")) << "left behind as an orphan";
    EXPECT_FALSE(nfs().exists("/even.uaem"));

    struct Refused {
        const char* from;
        const char* to;
        BPTR to_dir;
        LONG error;
    } refused[] = {
        {"b", "dir", 0, ERROR_OBJECT_EXISTS},
        {"h1", "h2", 0, ERROR_OBJECT_EXISTS}, // another name of the same file
        {"missing", "x", 0, ERROR_OBJECT_NOT_FOUND},
        {"", "x", 0, ERROR_OBJECT_WRONG_TYPE},
        {"b", "x", 0x1234, ERROR_INVALID_LOCK},   // not one of the handler's locks
        {"dir", "dir/x", 0, ERROR_OBJECT_IN_USE}, // a directory into itself
        {"dir", "dir/sub/x", 0, ERROR_OBJECT_IN_USE},
    };
    for (const Refused& r : refused) {
        PacketResult answer = dos().Rename(0, r.from, r.to_dir, r.to);
        EXPECT_EQ(answer.res1, DOSFALSE) << r.from << " -> " << r.to;
        EXPECT_EQ(answer.res2, r.error) << r.from << " -> " << r.to;
    }
    EXPECT_EQ(nfs().read_file("/b"), "B");
    EXPECT_EQ(nfs().list("/dir"), (std::vector<std::string>{"sub", "moved"}));
    dos().UnLock(dir.res1);
}

TEST_F(NamespaceChanges, LocksAndFilesBelowARenamedDirectoryFollowIt) {
    nfs().add_file("/old/sub/f", "0123456789");
    start_with();
    PacketResult lock = dos().Lock(0, "old/sub/f");
    ASSERT_NE(lock.res1, 0);
    PacketResult file = dos().Open(0, "old/sub/f", MODE_OLDFILE);
    ASSERT_NE(file.res1, 0);
    PacketResult dir_lock = dos().Lock(0, "old");
    // A lock on the directory and a lock and an open file below it do not prevent the rename,
    // although a lock or an open file does prevent a delete.
    ASSERT_NE(dir_lock.res1, 0);

    ASSERT_EQ(dos().Rename(0, "old", 0, "new").res1, DOSTRUE);
    // The lock was taken as old/sub/f; Examine can find the file only if the path it holds now
    // starts with /new.
    EXPECT_EQ(examined_name(lock.res1), "f");
    EXPECT_EQ(examined_name(dir_lock.res1), "new");
    char buffer[4] = {};
    EXPECT_EQ(dos().Read(file.res1, buffer, 4).res1, 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // The read of 4 bytes left the position at 4, and the rename keeps it: "AB" replaces bytes 4
    // and 5, giving 0123AB6789.
    EXPECT_EQ(dos().Write(file.res1, "AB", 2).res1, 2);
    dos().Close(file.res1);
    EXPECT_EQ(nfs().read_file("/new/sub/f"), "0123AB6789");
    // A successful OpenFromLock takes the lock over into the file handle, so the Close below ends
    // both and only the directory's lock is left to free.
    PacketResult reopened = dos().OpenFromLock(lock.res1);
    EXPECT_NE(reopened.res1, 0) << "error " << reopened.res2;
    dos().Close(reopened.res1);
    dos().UnLock(dir_lock.res1);
}

TEST_F(NamespaceChanges, RenameCarriesTheAttributesBeforeItRemovesThem) {
    if (!handle_cache_suite())
        GTEST_SKIP() << "known fault: libnfs tells a WRITE the server refused on a file it "
                        "opened as -14, the code of a lost connection, and the handler takes "
                        "it for one (over the handle cache the WRITE by handle carries the "
                        "server's status)";
    nfs().add_file("/f");
    nfs().add_file("/f.uaem", "h---rwed 2020-01-02 03:04:05.00 note\n");
    nfs().add_file("/g");
    nfs().add_file("/g.uaem", "-s--rwed 2021-01-02 03:04:05.00 other\n");
    start_with();
    ASSERT_EQ(dos().Rename(0, "f", 0, "f2").res1, DOSTRUE);
    EXPECT_EQ(nfs().read_file("/f2.uaem"), "h---rwed 2020-01-02 03:04:05.00 note\n");
    EXPECT_FALSE(nfs().exists("/f.uaem"));
    EXPECT_TRUE(log_has("   meta /f2: scritti"));
    EXPECT_TRUE(log_has("   meta /f: tolti"));

    // The new sidecar cannot be written: the old one stays, and the rename stands.
    nfs().fail_next(NfsOp::pwrite, -28);
    ASSERT_EQ(dos().Rename(0, "g", 0, "g2").res1, DOSTRUE);
    EXPECT_TRUE(nfs().exists("/g2"));
    EXPECT_EQ(nfs().read_file("/g.uaem"), "-s--rwed 2021-01-02 03:04:05.00 other\n");
    EXPECT_TRUE(log_has("!! metadati /g2: No space left on device"));

    nfs().reset_counts();
    ASSERT_EQ(dos().Rename(0, "g2", 0, "g2").res1, DOSTRUE);
    EXPECT_EQ(nfs().count(NfsOp::open2), 0u) << "a rename onto itself moves no attributes";
}

// The swap idiom: a name taken over by another object within the cache's lifetime shows that
// object's attributes, never the old one's.
TEST_F(NamespaceChanges, RenameForgetsTheCachedAttributesOfBothTrees) {
    nfs().add_file("/A/x");
    nfs().add_file("/A/x.uaem", "h---rwed 2020-01-02 03:04:05.00 from A\n");
    nfs().add_file("/B/x");
    nfs().add_file("/B/x.uaem", "-s--rwed 2020-01-02 03:04:05.00 from B\n");
    start_with();
    // Takes a new lock for each look, so the answer depends on what the handler has cached for the
    // path and not on an older lock. The comment is a counted string like the name.
    auto comment_of = [&](const char* name) {
        PacketResult lock = dos().Lock(0, name);
        EXPECT_NE(lock.res1, 0) << name;
        FileInfoBlock fib{};
        EXPECT_EQ(dos().Examine(lock.res1, &fib).res1, DOSTRUE);
        dos().UnLock(lock.res1);
        return std::string(fib.fib_Comment + 1, fib.fib_Comment[0]);
    };
    auto list_dir = [&](const char* name) {
        PacketResult lock = dos().Lock(0, name);
        FileInfoBlock fib{};
        dos().Examine(lock.res1, &fib);
        // The empty body is meant: going through every entry is what fills the handler's caches
        // for the directory.
        while (dos().ExNext(lock.res1, &fib).res1 == DOSTRUE) {
        }
        dos().UnLock(lock.res1);
    };
    list_dir("A");
    list_dir("B");
    EXPECT_EQ(comment_of("A/x"), "from A");
    // After the two renames, /A/x is the file that was /B/x, and /T/x the one that was /A/x.
    // Attributes kept under the old path would still answer "from A" for A/x.
    ASSERT_EQ(dos().Rename(0, "A", 0, "T").res1, DOSTRUE);
    ASSERT_EQ(dos().Rename(0, "B", 0, "A").res1, DOSTRUE);
    EXPECT_EQ(comment_of("A/x"), "from B");
    EXPECT_EQ(comment_of("T/x"), "from A");
}

// A sidecar whose object is gone (a rename or delete made with UAEMETA off left it) is not taken
// over by the next object made under its name: a create, a MakeDir and a rename that carries
// nothing remove it, and the new object shows no attributes of the old one.
TEST_F(NamespaceChanges, ANewObjectNeverAdoptsAnOrphansAttributes) {
    for (const char* name : {"f", "d", "moved"})
        nfs().add_file(std::string("/") + name + ".uaem",
                       "h---rwed 2020-01-02 03:04:05.00 orphan\n");
    nfs().add_file("/plain", "p");
    start_with();
    PacketResult f = dos().Open(0, "f", MODE_NEWFILE);
    ASSERT_NE(f.res1, 0);
    ASSERT_EQ(dos().Close(f.res1).res1, DOSTRUE);
    PacketResult d = dos().CreateDir(0, "d");
    ASSERT_NE(d.res1, 0);
    dos().UnLock(d.res1);
    ASSERT_EQ(dos().Rename(0, "plain", 0, "moved").res1, DOSTRUE);
    for (const char* name : {"f", "d", "moved"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(nfs().exists(std::string("/") + name + ".uaem"));
        PacketResult lock = dos().Lock(0, name);
        ASSERT_NE(lock.res1, 0);
        FileInfoBlock fib{};
        EXPECT_EQ(dos().Examine(lock.res1, &fib).res1, DOSTRUE);
        dos().UnLock(lock.res1);
        EXPECT_EQ(fib.fib_Comment[0], 0) << "no comment of the orphan's";
    }
}

// A change the server made before its reply was lost is done: the packet run again after the
// remount answers it as such, once, with its completion steps.
void NamespaceChanges::lost_replies(const std::string& options) {
    nfs().add_dir("/d");
    nfs().add_file("/gone");
    nfs().add_file("/gone.uaem", "h---rwed 2020-01-02 03:04:05.00\n");
    nfs().add_file("/from");
    nfs().add_dir("/dA");
    nfs().add_file("/dA.uaem", "----r-e- 2020-01-02 03:04:05.00\n");
    start_with(options);
    PacketResult locked = dos().Lock(0, "from");
    ASSERT_NE(locked.res1, 0);

    nfs().unexpected_status_next(NfsOp::mkdir2, -57);
    PacketResult made = dos().CreateDir(0, "d/new");
    ASSERT_NE(made.res1, 0) << "error " << made.res2;
    EXPECT_EQ(examined_name(made.res1), "new");
    dos().UnLock(made.res1);

    nfs().unexpected_status_next(NfsOp::unlink, -57);
    EXPECT_EQ(dos().DeleteFile(0, "gone").res1, DOSTRUE);
    EXPECT_FALSE(nfs().exists("/gone.uaem")) << "the attributes went too";

    nfs().unexpected_status_next(NfsOp::rename, -57);
    EXPECT_EQ(dos().Rename(0, "from", 0, "to").res1, DOSTRUE);
    EXPECT_EQ(examined_name(locked.res1), "to") << "the lock followed";
    dos().UnLock(locked.res1);

    // A directory's attributes go with it on the replay as on the first try (a directory's
    // denials live only in its sidecar; a file's mode would hold these).
    nfs().unexpected_status_next(NfsOp::rename, -57);
    EXPECT_EQ(dos().Rename(0, "dA", 0, "dB").res1, DOSTRUE);
    EXPECT_FALSE(nfs().exists("/dA.uaem"));
    const std::optional<std::string> carried = nfs().read_file("/dB.uaem");
    EXPECT_TRUE(carried && carried->find("----r-e-") != std::string::npos)
        << (carried ? *carried : "no sidecar at the new name");
    for (int type : {ACTION_CREATE_DIR, ACTION_DELETE_OBJECT})
        EXPECT_EQ(count_lines("   " + std::to_string(type) +
                              ": connessione caduta, richiesta rifatta dopo il rimount"),
                  1u)
            << type;
    EXPECT_EQ(count_lines("   " + std::to_string(ACTION_RENAME_OBJECT) +
                          ": connessione caduta, richiesta rifatta dopo il rimount"),
              2u);
    EXPECT_EQ(count_lines("   mkdir "), 1u) << "never sent again";
    EXPECT_EQ(count_lines("   rename "), 2u);
}

TEST_F(NamespaceChanges, AChangeWhoseReplyWasLostIsDoneWhenItRunsAgain) {
    lost_replies("");
}

// The same sequence with the HARD option set, where the answers, the log lines and their counts
// must not differ.
TEST_F(NamespaceChanges, UnderHardAChangeWhoseReplyWasLostIsDoneOnce) {
    lost_replies("HARD=YES");
}

} // namespace

namespace {

// The handler's own change in a directory whose listing it holds must not make that listing
// trusted again: a name another client added meanwhile would be lost from it.
TEST_F(NamespaceChanges, AnOwnChangeDoesNotHideANameAddedByAnotherClient) {
    nfs().add_file("/d/a");
    start_with();
    PacketResult first = dos().Lock(0, "d/A"); // a case miss: the listing of /d is kept
    ASSERT_NE(first.res1, 0);
    dos().UnLock(first.res1);
    nfs().add_file("/d/other");
    // The directory's time no longer fits the listing kept above, so that listing has to be read
    // again before it is used.
    nfs().set_mtime("/d", 1000);
    // This delete changes /d as well. Taking the directory's state after it as the listing's own
    // would make the old list, which lacks "other", look current.
    ASSERT_EQ(dos().DeleteFile(0, "d/a").res1, DOSTRUE); // found without a listing
    // The spelling matters: "other" would be found by asking the server directly, while "OTHER"
    // can be resolved only through a listing that includes the new name.
    PacketResult other = dos().Lock(0, "d/OTHER");
    EXPECT_NE(other.res1, 0) << "error " << other.res2;
    dos().UnLock(other.res1);
}

} // namespace
