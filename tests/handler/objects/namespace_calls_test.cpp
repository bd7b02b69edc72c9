// What each namespace packet costs on the wire over the handle cache (as the handler always
// runs): the same calls at depth 1 as at depth 4, the same for the fiftieth new name in a
// directory as for the second, and the directory's listing kept through the handler's own
// changes but never through another client's.
#include "metadata/fsdb_format.h"
#include "platform/dos.h"
#include "support/handler_fixture.h"
#include <iostream>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

class NamespaceCalls : public HandlerFixture {
  protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        if (!handle_cache_suite()) GTEST_SKIP() << "counts the calls of the handle cache's mount";
    }
    // The calls since the last look, by operation.
    std::vector<std::string> calls() {
        std::vector<std::string> ops;
        for (const FakeNfsCall& c : nfs().calls())
            ops.emplace_back(op_name(c.op));
        nfs().reset_counts();
        return ops;
    }
    // /d/f0 ... /d/f19, each with a record in the directory's database (as an emulator left
    // it); the database's bytes.
    std::string files_beside_a_database() {
        std::string database;
        for (int i = 0; i < 20; ++i) {
            const std::string name = "f" + std::to_string(i);
            nfs().add_file("/d/" + name);
            const FsdbRecord record = fsdb_build_record(true, 0, name, name, "from the emulator");
            database.append(reinterpret_cast<const char*>(record.data()), record.size());
        }
        nfs().add_file("/d/_UAEFSDB.___", database);
        return database;
    }
    bool create(const std::string& name) {
        PacketResult opened = dos().Open(0, name, MODE_NEWFILE);
        if (opened.res1 == 0) return false;
        const bool wrote = dos().Write(opened.res1, "data", 4).res1 == 4;
        return dos().Close(opened.res1).res1 == DOSTRUE && wrote;
    }
};

using Ops = std::vector<std::string>;

TEST_F(NamespaceCalls, EachPacketCostsTheSameAtDepthOneAndFour) {
    nfs().add_dir("/a/b/c");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    const PacketResult root = dos().Lock(0, "");
    ASSERT_NE(root.res1, 0);
    std::vector<std::vector<Ops>> seen;
    for (const std::string dir : {"", "a/b/c/"}) {
        SCOPED_TRACE("in \"" + dir + "\"");
        ASSERT_TRUE(create(dir + "first")); // lists the directory once
        calls();
        std::vector<Ops> packets;
        ASSERT_TRUE(create(dir + "f"));
        packets.push_back(calls());
        ASSERT_EQ(dos().Rename(0, dir + "f", 0, dir + "g").res1, DOSTRUE);
        packets.push_back(calls());
        ASSERT_EQ(dos().DeleteFile(0, dir + "g").res1, DOSTRUE);
        packets.push_back(calls());
        const PacketResult made = dos().CreateDir(0, dir + "sub");
        ASSERT_NE(made.res1, 0);
        packets.push_back(calls());
        dos().UnLock(made.res1);
        ASSERT_EQ(dos().SetProtection(0, dir + "first", FIBF_WRITE).res1, DOSTRUE);
        packets.push_back(calls());
        seen.push_back(packets);
    }
    const std::vector<Ops> expected = {
        // A new file: its directory's attributes (the listing held answers that the name is
        // free in any case), the CREATE carrying the mode, the data, the close's commit.
        {"lookup", "open2", "pwrite", "fsync"},
        // The source, the new name's directory (whose listing answers that the name is free),
        // the move.
        {"lookup", "lookup", "rename"},
        // The object and the removal: the link rule knows the types, and the directory's
        // listing, known to be the directory's since the rename, shows no metadata files.
        {"lookup", "unlink"},
        // The directory's attributes, the MKDIR (whose answer tells the new one's).
        {"lookup", "mkdir2"},
        // The object, the mode, then the sidecar, the database and the object's attributes
        // (the MakeDir's answer told nothing of the directory before it, so its listing went),
        // the sidecar made by a CREATE in the directory's handle, written stable and moved
        // into place.
        {"lookup", "chmod", "lookup", "lookup", "lookup", "open2", "pwrite", "rename"},
    };
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], expected);
    // In the export's root the directory's attributes are the root's, asked by path: one call
    // all the same.
    ASSERT_EQ(seen[0].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(seen[0][i].size(), expected[i].size()) << "packet " << i;
    dos().UnLock(root.res1);
}

// Where the directory's listing is known to be the directory's, it answers that an object has no
// metadata files: a Protect asks only the object's attributes before it writes the sidecar.
TEST_F(NamespaceCalls, AListingKeptInStepAnswersForTheMetadataFiles) {
    nfs().add_dir("/d");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    ASSERT_TRUE(create("d/first"));
    ASSERT_TRUE(create("d/f"));
    calls();
    ASSERT_EQ(dos().SetProtection(0, "d/f", FIBF_WRITE).res1, DOSTRUE);
    EXPECT_EQ(calls(), (Ops{"lookup", "chmod", "lookup", "open2", "pwrite", "rename"}));
    EXPECT_TRUE(nfs().exists("/d/f.uaem"));
    // The sidecar's names were told to no listing: the next look at the directory reads it.
    ASSERT_EQ(dos().SetProtection(0, "d/first", FIBF_WRITE).res1, DOSTRUE);
    const Ops second = calls();
    EXPECT_EQ(std::count(second.begin(), second.end(), "lookup"), 4) << "sidecar and database read";
    // And a delete at once after a write-back takes the sidecar with the object.
    ASSERT_EQ(dos().DeleteFile(0, "d/f").res1, DOSTRUE);
    EXPECT_FALSE(nfs().exists("/d/f.uaem")) << "a sidecar left without its object";
}

// A delete reads the object's delete protection (its sidecar, its directory's database) beside
// the look-up of the name as written: two round trips, the removal the second. A name found
// only in another case has its protection read under the name the server holds.
TEST_F(NamespaceCalls, ADeleteReadsTheProtectionBesideTheLookUpOfItsObject) {
    nfs().add_file("/d/f");
    nfs().add_file("/d/kept");
    nfs().add_file("/d/kept.uaem", "----rwe- 2020-01-02 03:04:05.00\n");
    nfs().add_file("/d/Cased");
    nfs().add_file("/d/Cased.uaem", "----rwe- 2020-01-02 03:04:05.00\n");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    // The first look mounts (and goes by path while the root's handle is fetched); the second
    // leaves the directory's handle known, as in any burst of deletes.
    for (int look = 0; look < 2; ++look) {
        const PacketResult dir = dos().Lock(0, "d");
        ASSERT_NE(dir.res1, 0);
        dos().UnLock(dir.res1);
    }
    const struct {
        const char* name;
        LONG res2;
        const char* object;
        std::vector<size_t> rounds; // calls in flight at once, round by round
    } cases[] = {
        // The object, its sidecar and the database together; the removal.
        {"d/f", 0, "/d/f", {3, 1}},
        // The same look-ups; the sidecar's read, which refuses.
        {"d/kept", ERROR_DELETE_PROTECTED, "/d/kept", {3, 1}},
        // The look-ups as written miss: the directory's attributes, its listing, the name it
        // gave, then that name's sidecar (by the listing's handle) and the database.
        {"d/cased", ERROR_DELETE_PROTECTED, "/d/Cased", {3, 1, 1, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nfs().hold_replies(true);
        BSTR name = make_bstr(c.name);
        AsyncPacket deleting(port(), ACTION_DELETE_OBJECT, {0, SIPTR(name)});
        std::vector<size_t> rounds;
        for (settle(); nfs().outstanding() > 0; settle()) {
            rounds.push_back(nfs().outstanding());
            nfs().release_held();
        }
        nfs().hold_replies(false);
        const PacketResult r = deleting.wait();
        FreeVec(BADDR(name));
        EXPECT_EQ(r.res2, c.res2);
        EXPECT_EQ(r.res1, c.res2 == 0 ? DOSTRUE : DOSFALSE);
        EXPECT_EQ(nfs().exists(c.object), c.res2 != 0);
        EXPECT_EQ(rounds, c.rounds);
    }
}

TEST_F(NamespaceCalls, TheFiftiethNewNameCostsWhatTheSecondDid) {
    nfs().add_dir("/d");
    ASSERT_EQ(start(std::string(STARTUP) + " UAEMETA=NO").res1, DOSTRUE);
    ASSERT_TRUE(create("d/f0"));
    std::vector<Ops> each;
    for (int i = 1; i < 50; ++i) {
        calls();
        ASSERT_TRUE(create("d/f" + std::to_string(i)));
        each.push_back(calls());
    }
    EXPECT_EQ(each.back(), each.front());
    EXPECT_EQ(nfs().listing_calls(), 0u);
}

// The listing that answers for a new name follows the handler's own changes; a name another
// client added between the listing and the change is never lost: the reply's attributes before
// the change are not the listing's, and the directory is listed again.
TEST_F(NamespaceCalls, TheListingFollowsOwnChangesAndNeverHidesAnotherClients) {
    nfs().add_dir("/d");
    ASSERT_EQ(start(std::string(STARTUP) + " UAEMETA=NO").res1, DOSTRUE);
    ASSERT_TRUE(create("d/a"));
    ASSERT_TRUE(create("d/b"));
    ASSERT_EQ(dos().DeleteFile(0, "d/a").res1, DOSTRUE);
    nfs().reset_counts();
    ASSERT_TRUE(create("d/c"));
    EXPECT_EQ(nfs().listing_calls(), 0u) << "kept through the creates and the delete";
    nfs().add_file("/d/Other"); // another client
    ASSERT_TRUE(create("d/e"));
    // The case collision is still seen: "OTHER" is the other client's file, not a new one.
    PacketResult lock = dos().Lock(0, "d/OTHER");
    EXPECT_NE(lock.res1, 0) << "the other client's name was lost";
    if (lock.res1) dos().UnLock(lock.res1);
    EXPECT_GE(nfs().listing_calls(), 1u);
    const PacketResult again = dos().Open(0, "d/OTHER", MODE_NEWFILE);
    ASSERT_NE(again.res1, 0);
    dos().Close(again.res1);
    EXPECT_FALSE(nfs().exists("/d/OTHER")) << "a second file beside the other client's";
}

} // namespace

namespace {

// Deletes beside a directory database, as in a Delete ALL: after the first, which reads the
// database, each one looks at the database's attributes once (its protection's look-up; the
// write-back uses what that found) and invalidates its record with one stable write: no read of
// the database, no COMMIT, and no ACCESS (the first delete's stands for the trust time).
TEST_F(NamespaceCalls, ADeleteBesideADatabaseReadsItOnceAndWritesItsRecordStable) {
    const std::string database = files_beside_a_database();
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    ASSERT_EQ(dos().DeleteFile(0, "d/f0").res1, DOSTRUE);
    calls();
    ASSERT_EQ(dos().DeleteFile(0, "d/f1").res1, DOSTRUE);
    std::vector<std::string> seen;
    for (const FakeNfsCall& c : nfs().calls())
        seen.push_back(std::string(op_name(c.op)) + " " + c.path);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"lookup /d/_UAEFSDB.___", "lookup /d/f1",
                                              "lookup /d/f1.uaem", "lookup /d/f1.uaem",
                                              "pwrite /d/_UAEFSDB.___", "unlink /d/f1"}));
    const std::optional<std::string> after = nfs().read_file("/d/_UAEFSDB.___");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)[0], '\0');
    EXPECT_EQ((*after)[600], '\0');
    EXPECT_EQ(after->substr(1200), database.substr(1200));
}

} // namespace
namespace {

// Delete ALL beside a database: the directory listed once (its metadata read with it), then each
// entry deleted through the lock. A delete's write-back rewrites the database alone, so the
// listing's attributes stay with the new database in them: the next delete's protection comes
// from the listing and its write-back reads no sidecar the listing does not show. Each delete is
// the object's LOOKUP, its REMOVE, the database's attributes and the record's write.
TEST_F(NamespaceCalls, DeletesThroughAListedDirectoryBesideADatabaseCostFourCallsEach) {
    files_beside_a_database();
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    const PacketResult d = dos().Lock(0, "d");
    ASSERT_NE(d.res1, 0);
    FileInfoBlock fib{};
    ASSERT_EQ(dos().Examine(d.res1, &fib).res1, DOSTRUE);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(dos().ExNext(d.res1, &fib).res1, DOSTRUE);
        const std::string name(fib.fib_FileName + 1, UBYTE(fib.fib_FileName[0]));
        EXPECT_EQ(fib.fib_Protection, 0) << "the database's record";
        calls();
        ASSERT_EQ(dos().DeleteFile(d.res1, name).res1, DOSTRUE);
        std::vector<std::string> seen;
        for (const FakeNfsCall& c : nfs().calls())
            seen.push_back(std::string(op_name(c.op)) + " " + c.path);
        std::sort(seen.begin(), seen.end());
        if (i == 0) continue; // the first reads the database for its write-back
        EXPECT_EQ(seen, (std::vector<std::string>{"lookup /d/_UAEFSDB.___", "lookup /d/" + name,
                                                  "pwrite /d/_UAEFSDB.___", "unlink /d/" + name}))
            << name;
    }
    dos().UnLock(d.res1);
}

} // namespace
