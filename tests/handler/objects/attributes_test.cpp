// The packets that change attributes and make links, as far as the server holds them: the
// owner's permission bits, the times, hard and soft links, and the refusals before the server is
// asked.
#include "support/handler_fixture.h"

#include "platform/exec.h"
#include "time/datestamp.h"

#include <string>

namespace {

class Attributes : public HandlerFixture {
  protected:
    // Without the metadata files, so that only what the server holds is in play.
    void start_plain() {
        ASSERT_EQ(start(std::string(STARTUP) + " UAEMETA=NO TZ=UTC0").res1, DOSTRUE);
    }
    uint32_t mode(const std::string& path) { return nfs().stat(path)->nfs_mode & 07777; }
};

TEST_F(Attributes, ProtectSetsTheOwnerBitsTheMaskAllows) {
    struct Case {
        const char* name;
        uint32_t mode;
        LONG mask;
        uint32_t result;
        bool chmod;
    } cases[] = {
        {"f1", 0644, 0, 0744, true},      // r w e d allowed: the owner may execute too
        {"f2", 0644, 0x04, 0544, true},   // w forbidden
        {"f3", 0755, 0, 0755, false},     // nothing changes: no call
        {"f4", 04640, 0x0F, 04040, true}, // all forbidden; set-uid, group, other stay
        {"d1", 0755, 0x0F, 0755, false},  // a directory keeps the owner's rwx
    };
    for (const Case& k : cases) {
        if (k.name[0] == 'd')
            nfs().add_dir(std::string("/") + k.name, k.mode);
        else
            nfs().add_file(std::string("/") + k.name, "x", k.mode);
    }
    start_plain();
    for (const Case& k : cases) {
        nfs().reset_counts();
        PacketResult r = dos().SetProtection(0, k.name, k.mask);
        EXPECT_EQ(r.res1, DOSTRUE) << k.name << ": error " << r.res2;
        EXPECT_EQ(mode(std::string("/") + k.name), k.result) << k.name;
        EXPECT_EQ(nfs().count(NfsOp::chmod), k.chmod ? 1u : 0u) << k.name;
    }
    EXPECT_TRUE(log_has("   chmod /f1 744"));
}

TEST_F(Attributes, DateSetsBothServerTimesToTheWholeSecond) {
    nfs().add_file("/f", "x");
    start_plain();
    const DateStamp stamp{4383, 12 * 60, 25}; // 1990-01-01 12:00:00.5 local
    ASSERT_EQ(dos().SetFileDate(0, "f", &stamp).res1, DOSTRUE);
    const int64_t expected = datestamp_to_utc(ZoneRule{}, DateStamp{4383, 12 * 60, 0});
    std::optional<nfs_stat_64> st = nfs().stat("/f");
    EXPECT_EQ(int64_t(st->nfs_mtime), expected);
    EXPECT_EQ(int64_t(st->nfs_atime), expected);
    EXPECT_EQ(st->nfs_mtime_nsec, 0u);
}

TEST_F(Attributes, LinksHardAndSoft) {
    nfs().add_file("/dir/file", "x");
    nfs().add_dir("/a/b");
    start_plain();
    PacketResult target = dos().Lock(0, "dir/file", SHARED_LOCK);
    ASSERT_NE(target.res1, 0);
    EXPECT_EQ(dos().MakeLink(0, "hard", target.res1).res1, DOSTRUE);
    EXPECT_EQ(nfs().stat("/hard")->nfs_ino, nfs().stat("/dir/file")->nfs_ino);
    EXPECT_TRUE(log_has("   link /hard -> /dir/file"));

    EXPECT_EQ(dos().MakeSoftLink(0, "a/b/soft", "//dir/file").res1, DOSTRUE);
    EXPECT_EQ(nfs().read_link("/a/b/soft"), "../../dir/file");
    EXPECT_TRUE(log_has("   symlink /a/b/soft -> ../../dir/file"));
    dos().UnLock(target.res1);
}

TEST_F(Attributes, RefusalsBeforeTheServerIsAsked) {
    nfs().add_file("/f", "x");
    start_plain();
    BPTR foreign = MKBADDR(AllocVec(sizeof(FileLock), MEMF_CLEAR)); // a lock of nobody here
    struct Case {
        const char* what;
        PacketResult result;
        LONG error;
    } cases[] = {
        {"hard link without a lock", dos().MakeLink(0, "l", 0), ERROR_OBJECT_WRONG_TYPE},
        {"hard link onto a foreign lock", dos().MakeLink(0, "l", foreign), ERROR_INVALID_LOCK},
        {"soft link onto a volume", dos().MakeSoftLink(0, "l", "Work:file"),
         ERROR_ACTION_NOT_KNOWN},
        {"soft link out of the export", dos().MakeSoftLink(0, "l", "/x"), ERROR_OBJECT_NOT_FOUND},
        {"date without a DateStamp", dos().SetFileDate(0, "f", nullptr),
         ERROR_REQUIRED_ARG_MISSING},
        {"protect of a missing object", dos().SetProtection(0, "missing", 0),
         ERROR_OBJECT_NOT_FOUND},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.result.res1, DOSFALSE) << k.what;
        EXPECT_EQ(k.result.res2, k.error) << k.what;
    }
    EXPECT_FALSE(nfs().exists("/l"));
    FreeVec(BADDR(foreign));
    // With UAEMETA off a comment cannot be kept: it is refused, never reported kept; an empty
    // one changes nothing.
    const PacketResult commented = dos().SetComment(0, "f", "kept");
    EXPECT_EQ(commented.res1, DOSFALSE);
    EXPECT_EQ(commented.res2, ERROR_ACTION_NOT_KNOWN);
    EXPECT_EQ(dos().SetComment(0, "f", "").res1, DOSTRUE);
}

TEST_F(Attributes, AReadOnlyVolumeRefusesEveryChange) {
    nfs().add_file("/f", "x", 0644);
    ASSERT_EQ(start(std::string(STARTUP) + " READONLY").res1, DOSTRUE);
    const DateStamp stamp{4383, 0, 0};
    PacketResult results[] = {
        dos().SetProtection(0, "f", 0x0F),
        dos().SetComment(0, "f", "c"),
        dos().SetFileDate(0, "f", &stamp),
        dos().MakeSoftLink(0, "l", "f"),
    };
    for (const PacketResult& r : results) {
        EXPECT_EQ(r.res1, DOSFALSE);
        EXPECT_EQ(r.res2, ERROR_DISK_WRITE_PROTECTED);
    }
    EXPECT_EQ(mode("/f"), 0644u);
}

// With the metadata files: what only the Amiga side knows is written beside the object.
class AttributesKept : public Attributes {
  protected:
    void start_kept() { ASSERT_EQ(start(std::string(STARTUP) + " TZ=UTC0").res1, DOSTRUE); }
};

TEST_F(AttributesKept, ProtectAndCommentGoToTheSidecar) {
    nfs().add_file("/f", "x", 0644);
    nfs().set_mtime("/f", 1709647629); // 2024-03-05 14:07:09 UTC
    start_kept();
    ASSERT_EQ(dos().SetProtection(0, "f", 0xF0).res1, DOSTRUE);
    EXPECT_EQ(nfs().read_file("/f.uaem"), "hsparwed 2024-03-05 14:07:09.00\n");
    EXPECT_TRUE(log_has("   meta /f: scritti"));
    ASSERT_EQ(dos().SetComment(0, "f", "kept").res1, DOSTRUE);
    EXPECT_EQ(nfs().read_file("/f.uaem"), "hsparwed 2024-03-05 14:07:09.00 kept\n");
    // Back to what the mode says, and no comment: nothing is left to keep.
    ASSERT_EQ(dos().SetComment(0, "f", "").res1, DOSTRUE);
    ASSERT_EQ(dos().SetProtection(0, "f", 0).res1, DOSTRUE);
    EXPECT_FALSE(nfs().exists("/f.uaem"));
    EXPECT_TRUE(log_has("   meta /f: tolti"));
}

// A write-back that fails halfway takes its temporary sidecar away again: nothing is left on
// the server for other clients and the emulators to see.
TEST_F(AttributesKept, AFailedWriteBackLeavesNoTemporaryFile) {
    nfs().add_file("/f", "x");
    start_kept();
    for (NfsOp failing : {NfsOp::pwrite, NfsOp::rename}) {
        SCOPED_TRACE(op_name(failing));
        // The library's own writes tell a refusal as -14, a lost connection: the packet then
        // runs again and succeeds. Every mount writes by handle.
        if (failing == NfsOp::pwrite && !handle_cache_suite()) continue;
        nfs().fail_next(failing, nfs_status::nospc);
        PacketResult r = dos().SetComment(0, "f", "no room");
        EXPECT_EQ(r.res1, DOSFALSE);
        EXPECT_EQ(r.res2, ERROR_DISK_FULL);
        EXPECT_EQ(nfs().list("/"), (std::vector<std::string>{"f"}));
    }
}

// A time-out leaves the temporary sidecar behind (no connection is left to take it away); the
// next write-back of the object takes it, even one that keeps no sidecar, as it takes one the
// directory's listing shows.
TEST_F(AttributesKept, ATemporaryFileATimeOutLeftGoesWithTheNextWriteBack) {
    nfs().add_file("/f", "x", 0644);
    ASSERT_EQ(start(std::string(STARTUP) + " TZ=UTC0 TIMEOUT=2").res1, DOSTRUE);
    PacketResult root = dos().Lock(0, "");
    ASSERT_NE(root.res1, 0);
    nfs().hold_next(NfsOp::rename); // the temporary file's rename onto the sidecar
    BSTR f = make_bstr("f");
    {
        AsyncPacket protect(port(), ACTION_SET_PROTECT, {0, 0, SIPTR(f), FIBF_DELETE});
        while (nfs().held() == 0)
            settle();
        nfs().hold_replies(true); // and the server stops answering at all
        while (!protect.answered())
            tick();
        EXPECT_EQ(protect.wait().res1, DOSFALSE);
    }
    FreeVec(BADDR(f));
    nfs().hold_replies(false);
    nfs().clear_faults();
    ASSERT_TRUE(nfs().exists("/f.uaem.tmp")) << "the time-out came before the rename";
    PacketResult again{};
    for (int i = 0; i < 10 && (again = dos().SetProtection(0, "f", 0)).res1 == DOSFALSE; ++i)
        tick(); // until the server is seen again
    ASSERT_EQ(again.res1, DOSTRUE) << again.res2;
    EXPECT_EQ(nfs().list("/"), (std::vector<std::string>{"f"}));
    // One an earlier run left, seen in the listing a name in another case made.
    nfs().add_file("/g", "x", 0744);
    nfs().add_file("/g.uaem.tmp");
    ASSERT_EQ(dos().SetProtection(0, "G", 0).res1, DOSTRUE);
    EXPECT_FALSE(nfs().exists("/g.uaem.tmp"));
    dos().UnLock(root.res1);
}

TEST_F(AttributesKept, CommentRefusalsAndTheRoot) {
    nfs().add_file("/f", "x");
    start_kept();
    PacketResult big = dos().SetComment(0, "f", std::string(80, 'c'));
    EXPECT_EQ(big.res1, DOSFALSE);
    EXPECT_EQ(big.res2, ERROR_COMMENT_TOO_BIG);
    EXPECT_EQ(dos().SetComment(0, "", "root").res1, DOSTRUE);
    EXPECT_EQ(nfs().list("/"), (std::vector<std::string>{"f"})) << "nothing stored for the root";
}

TEST_F(AttributesKept, DateKeepsItsTicksBesideAnObjectWithAttributes) {
    nfs().add_file("/f", "x");
    nfs().add_file("/f.uaem", "h---rwed 2020-01-02 03:04:05.00\n");
    start_kept();
    const DateStamp stamp{4383, 12 * 60, 25}; // 1990-01-01 12:00:00.50
    ASSERT_EQ(dos().SetFileDate(0, "f", &stamp).res1, DOSTRUE);
    EXPECT_EQ(nfs().read_file("/f.uaem"), "h---rwed 1990-01-01 12:00:00.50\n");
    EXPECT_EQ(int64_t(nfs().stat("/f")->nfs_mtime), 631195200); // the whole second on the server
}

// NFSv3 holds times as unsigned 32-bit seconds since 1970: a date past 2106-02-07 06:28:15 UTC
// goes to the server as that second, the sidecar keeping the date itself; without the sidecar
// such a date is refused rather than wrapped round.
TEST_F(AttributesKept, ADateTheServerCannotHoldIsClampedOrRefusedNeverWrapped) {
    nfs().add_file("/f", "x");
    nfs().set_mtime("/f", 1000);
    start_kept();
    const DateStamp far{81448, 12 * 60, 0}; // 2200-12-31 12:00:00
    ASSERT_EQ(dos().SetFileDate(0, "f", &far).res1, DOSTRUE);
    EXPECT_EQ(int64_t(nfs().stat("/f")->nfs_mtime), 4294967295);
    EXPECT_EQ(nfs().read_file("/f.uaem"), "----rw-d 2200-12-31 12:00:00.00\n");
    die();

    TearDown();
    SetUp();
    nfs().add_file("/g", "x");
    nfs().set_mtime("/g", 1000);
    ASSERT_EQ(start(std::string(STARTUP) + " UAEMETA=NO").res1, DOSTRUE);
    PacketResult r = dos().SetFileDate(0, "g", &far);
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_BAD_NUMBER);
    EXPECT_EQ(int64_t(nfs().stat("/g")->nfs_mtime), 1000) << "nothing changed";
}

// Closing a file written through an open that did not create it takes the close time as its
// date and clears its archive bit, once the close is done.
TEST_F(AttributesKept, AWrittenFileShowsItsCloseAndLosesItsArchiveBit) {
    nfs().add_file("/f", "old", 0666);
    nfs().add_file("/f.uaem", "---arwed 2020-01-02 03:04:05.00 note\n");
    start_kept();
    PacketResult file = dos().Open(0, "f", MODE_READWRITE);
    ASSERT_NE(file.res1, 0);
    ASSERT_EQ(dos().Write(file.res1, "new", 3).res1, 3);
    ASSERT_EQ(dos().Close(file.res1).res1, DOSTRUE);
    std::optional<std::string> line = nfs().read_file("/f.uaem");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->substr(0, 8), "----rwed") << *line;
    EXPECT_EQ(line->substr(line->size() - 6), " note\n") << *line;
    EXPECT_NE(line->substr(9, 10), "2020-01-02") << *line;
}

} // namespace
