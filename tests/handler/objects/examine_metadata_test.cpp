// Amiga attributes in examines against the in-memory server: sidecars and the directory
// database, the caches that spare their reads, PAR reads at a time, and a lookup cut short by
// the connection.
#include "examine_fixture.h"

#include "metadata/fsdb_format.h"
#include "metadata/protection.h"
#include "time/calendar.h"

#include <map>
#include <sys/stat.h>

namespace {

// Plants sidecars and databases on the in-memory server, examines through the DOS client, and
// compares both the attributes shown and the metadata files asked for. Single examines take a new
// lock each time, while listings walk a lock the caller passes in. Reads are counted from the last
// reset_counts(), so a test first fills the caches, then resets, moves the clock with tick() and
// looks at opened().
class ExamineMetadata : public ExamineFixture {
  protected:
    // A database of the given records, as the emulators write it.
    static std::string database(std::initializer_list<FsdbRecord> records) {
        std::string image;
        for (const FsdbRecord& r : records)
            image.append(reinterpret_cast<const char*>(r.data()), r.size());
        return image;
    }
    static FsdbRecord record(const std::string& name, ULONG protection,
                             const std::string& comment) {
        // The same name serves as Amiga name and host name, so these records only cover objects
        // whose name needs no translation.
        return fsdb_build_record(true, protection, name, name, comment);
    }
    // The comment goes in as it stands on disk, so a caller escapes it: "from%20sidecar" is shown
    // as "from sidecar". The .50 gives the date a fraction of a second that the server's
    // whole-second times in these tests do not carry.
    static std::string sidecar(const std::string& letters, const std::string& comment) {
        return letters + " 2024-03-05 14:07:09.50 " + comment + "\n";
    }

    struct Shown {
        LONG protection = 0;
        std::string comment;
        DateStamp date{};
    };
    // The object's attributes as an EXAMINE_OBJECT of a fresh lock shows them.
    Shown examined(const std::string& name) {
        Fib fib = new_fib();
        // The lock joins held_ and stays until TearDown, so repeated calls for one name pile up
        // locks rather than reuse one.
        PacketResult r = examine(lock(name), fib.get());
        EXPECT_EQ(r.res1, DOSTRUE) << name << ": error " << r.res2;
        return {fib->fib_Protection, comment_of(*fib), fib->fib_Date};
    }
    // Every entry of one walk of the directory, by name.
    std::map<std::string, Shown> listed(BPTR dir) {
        std::map<std::string, Shown> shown;
        Fib fib = new_fib();
        // Any answer but DOSTRUE ends the walk, and the error is not looked at as walk() does; a
        // test that needs the whole directory checks the size of the map. The cleared block starts
        // each call at the first entry, so one lock can be listed twice.
        while (next(dir, fib.get()).res1 == DOSTRUE)
            shown[name_of(*fib)] = {fib->fib_Protection, comment_of(*fib), fib->fib_Date};
        return shown;
    }
    // Ten files, each with a sidecar, and a database.
    void ten_sidecars() {
        for (int i = 0; i < 10; ++i) {
            std::string name = "/d/f" + std::to_string(i);
            nfs().add_file(name);
            nfs().add_file(name + ".uaem", sidecar("----rwed", "n" + std::to_string(i)));
        }
        // f0 stands in both places with different values, "n0" in its sidecar and "old" here, so a
        // test can tell which one won.
        nfs().add_file("/d/_UAEFSDB.___", database({record("f0", 0x10, "old")}));
    }
};

TEST_F(ExamineMetadata, AListingShowsSidecarsOverTheDatabaseAndTheModeWithoutEither) {
    nfs().add_file("/d/a");
    nfs().add_file("/d/a.uaem", sidecar("-s--rwed", "from%20sidecar"));
    nfs().add_file("/d/b");
    nfs().add_file("/d/c", "", 0600);
    nfs().add_file("/d/_UAEFSDB.___",
                   database({record("a", 0x80, "loses"), record("b", 0x30, "from db")}));
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    std::map<std::string, Shown> shown = listed(lock("d"));
    // Five files lie in the directory, but the sidecar and the database are not shown as entries.
    ASSERT_EQ(shown.size(), 3u);
    // The letters before rwed set a bit when present, while r, w, e and d set theirs when absent;
    // "-s--rwed" is therefore the script bit alone, 0x40.
    EXPECT_EQ(shown["a"].protection, 0x40);
    EXPECT_EQ(shown["a"].comment, "from sidecar");
    // 14:07 is minute 847 of the day, and 9.50 seconds at 50 ticks each are 475 ticks.
    const DateStamp sidecar_date{LONG(days_from_civil_1978(2024, 3, 5)), 14 * 60 + 7, 9 * 50 + 25};
    EXPECT_EQ(shown["a"].date.ds_Days, sidecar_date.ds_Days);
    EXPECT_EQ(shown["a"].date.ds_Minute, sidecar_date.ds_Minute);
    EXPECT_EQ(shown["a"].date.ds_Tick, sidecar_date.ds_Tick);
    EXPECT_EQ(shown["b"].protection, 0x30);
    EXPECT_EQ(shown["b"].comment, "from db");
    EXPECT_EQ(shown["c"].protection, LONG(protection_from_mode(S_IFREG | 0600)));
    EXPECT_EQ(shown["c"].comment, "");
    EXPECT_TRUE(log_has("   meta /d: 1 .uaem (1 validi), _UAEFSDB.___"));
}

TEST_F(ExamineMetadata, ExaminesSoonAfterAListingReadNothing) {
    nfs().add_file("/d/a");
    nfs().add_file("/d/a.uaem", sidecar("-s--rwed", "x"));
    nfs().add_file("/d/plain");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    listed(lock("d"));
    nfs().reset_counts();
    // The listing's answers must still hold here and have lapsed one tick later, so the limit lies
    // between four and six seconds. The file without a sidecar counts too: its absence of
    // attributes was learned from the listing.
    tick(2); // four seconds
    EXPECT_EQ(examined("d/a").protection, 0x40);
    EXPECT_EQ(examined("d/plain").comment, "");
    EXPECT_EQ(opened(), std::vector<std::string>{}) << "both answered from the listing";
    tick(1); // six seconds: the listing's attributes are too old now
    EXPECT_EQ(examined("d/a").protection, 0x40);
    // The database is asked beside the sidecar, which wins.
    EXPECT_EQ(opened(), (std::vector<std::string>{"/d/a.uaem", "/d/_UAEFSDB.___"}));
}

TEST_F(ExamineMetadata, AnInvalidSidecarFallsBackToTheDatabase) {
    nfs().add_file("/d/a");
    nfs().add_file("/d/a.uaem", "not a sidecar");
    nfs().add_file("/d/_UAEFSDB.___", database({record("a", 0x30, "db")}));
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    Shown one = examined("d/a");
    EXPECT_EQ(one.protection, 0x30);
    EXPECT_EQ(one.comment, "db");
    EXPECT_TRUE(log_has("!! /d/a.uaem non valido, ignorato"));

    // Six seconds pass, so that the listing reads the sidecar itself instead of leaning on what
    // the examine just found.
    tick(3);
    Shown in_listing = listed(lock("d"))["a"];
    EXPECT_EQ(in_listing.protection, 0x30);
    EXPECT_EQ(in_listing.comment, "db");
    EXPECT_TRUE(log_has("!! a.uaem non valido, ignorato")) << "a preload names the object only";
}

TEST_F(ExamineMetadata, APreloadHasAtMostParReadsInFlight) {
    ten_sidecars();
    for (int par : {4, 1}) {
        ASSERT_EQ(start(std::string(STARTUP) + " PAR=" + std::to_string(par)).res1, DOSTRUE);
        BPTR d = lock("d");
        nfs().reset_counts();
        nfs().hold_replies(true);
        Fib fib = new_fib();
        AsyncPacket first(port(), ACTION_EXAMINE_NEXT, {d, MKBADDR(fib.get())});
        size_t most = 0;
        for (int round = 0; round < 100 && !first.answered(); ++round) {
            // Settling lets the handler send all it will send while replies are held, so
            // outstanding() is taken at its peak before the release. Counting after the release
            // would miss it.
            settle();
            most = std::max(most, nfs().outstanding());
            nfs().release_held();
            settle();
        }
        // Must come before wait(): if the loop gave up after its 100 rounds, the packet could
        // still be waiting for a held reply.
        nfs().hold_replies(false);
        EXPECT_EQ(first.wait().res1, DOSTRUE);
        // Equality also demands that the window is filled: with PAR=4, reads sent one at a time
        // would fail as surely as five at once.
        EXPECT_EQ(most, size_t(par)) << "PAR=" << par;
        EXPECT_EQ(opened().size(), 11u) << "ten sidecars and the database, each once";
        dos().UnLock(d);
        // The lock belongs to the handler that die() ends; left in held_, it would be unlocked in
        // TearDown against another one.
        held_.clear();
        die();
    }
}

TEST_F(ExamineMetadata, ASecondListingReadsOnlyWhatChanged) {
    ten_sidecars();
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    BPTR d = lock("d");
    EXPECT_EQ(listed(d).size(), 10u);
    tick(1);
    nfs().remove("/d/f3.uaem");
    nfs().add_file("/d/f3.uaem", sidecar("-s--rwed", "changed"));
    nfs().reset_counts();
    std::map<std::string, Shown> again = listed(d);
    // The unchanged database is not read again either, though it lies in the same directory.
    EXPECT_EQ(opened(), std::vector<std::string>{"/d/f3.uaem"});
    EXPECT_EQ(again["f3"].comment, "changed");
    EXPECT_EQ(again["f7"].comment, "n7") << "taken over from the first listing";
    EXPECT_EQ(again["f0"].comment, "n0") << "the sidecar still wins over the database";
    // Both listings report ten valid sidecars, so the nine taken over count like the one read
    // again.
    EXPECT_EQ(count_lines("   meta /d: 10 .uaem (10 validi), _UAEFSDB.___"), 2u);
}

// A read that comes back short is the end of the file: no further read asks for nothing.
TEST_F(ExamineMetadata, AMetadataFileIsReadUpToItsFirstShortRead) {
    nfs().add_file("/d/a");
    nfs().add_file("/d/a.uaem", sidecar("-s--rwed", "x"));
    nfs().add_file("/d/b");
    // Three records: 1800 bytes, two reads of 1024.
    nfs().add_file("/d/_UAEFSDB.___",
                   database({record("x", 0, ""), record("y", 0, ""), record("b", 0x30, "db")}));
    // Gathers the offset and the size asked for, not the bytes that came back, so a needless read
    // at the end of the file would show.
    const auto reads_of = [&](const std::string& path) {
        std::vector<std::pair<uint64_t, uint64_t>> reads;
        for (const FakeNfsCall& call : nfs().calls())
            if (call.op == NfsOp::pread && call.path == path)
                reads.emplace_back(call.offset, call.count);
        return reads;
    };
    ASSERT_EQ(start(std::string(STARTUP) + " RSIZE=1024").res1, DOSTRUE);
    nfs().reset_counts();
    // The record for b is the third, bytes 1200 to 1799, so its comment can only come from the
    // second read. That one asks for 1024 bytes and gets 776, which ends the file without a third
    // read at 1800.
    EXPECT_EQ(examined("d/b").comment, "db");
    EXPECT_EQ(reads_of("/d/_UAEFSDB.___"),
              (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1024}, {1024, 1024}}));
    nfs().reset_counts();
    EXPECT_EQ(examined("d/a").protection, 0x40);
    EXPECT_EQ(reads_of("/d/a.uaem"), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1024}}));
    tick(3);
    nfs().reset_counts();
    EXPECT_EQ(listed(lock("d")).size(), 2u);
    // Two reads for the database and one for the sidecar of a; b has no sidecar to read.
    EXPECT_EQ(nfs().count(NfsOp::pread), 3u) << "a listing reads each the same way";
}

TEST_F(ExamineMetadata, ASidecarWhoseReadFailedIsNotTakenForOneWithoutAttributes) {
    nfs().add_file("/d/a");
    nfs().add_file("/d/a.uaem", sidecar("-s--rwed", "x"));
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    BPTR d = lock("d");
    nfs().fail_next(NfsOp::pread, nfs_status::io);
    EXPECT_EQ(listed(d)["a"].comment, "") << "the read failed: shown without attributes";
    // Neither the examine that follows nor the next listing of the unchanged directory
    // takes the failure for an answer.
    nfs().reset_counts();
    EXPECT_EQ(examined("d/a").comment, "x");
    EXPECT_EQ(listed(d)["a"].comment, "x");
    // The examine asks for both files by name, though there is no database; the listing knows from
    // its entries that there is none and asks for the sidecar only.
    EXPECT_EQ(opened(), (std::vector<std::string>{"/d/a.uaem", "/d/_UAEFSDB.___", "/d/a.uaem"}));
}

TEST_F(ExamineMetadata, AbsenceIsKnownOnlyFromAWholeDatabase) {
    struct Case {
        const char* what;
        std::optional<std::string> database; // none: no database at all
        size_t reads_the_second_time;
    } cases[] = {
        {"no database", std::nullopt, 0},
        {"a database without its record", database({record("other", 0x10, "")}), 0},
        {"a database of the read limit", std::string(FSDB_READ_LIMIT, '\0'), 2},
    };
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    int n = 0;
    for (const Case& c : cases) {
        std::string dir = "d" + std::to_string(n++);
        nfs().add_file("/" + dir + "/x");
        if (c.database) nfs().add_file("/" + dir + "/_UAEFSDB.___", *c.database);
        // Only fills the cache; the reads that matter are those of the second examine, after the
        // reset.
        examined(dir + "/x");
        nfs().reset_counts();
        EXPECT_EQ(examined(dir + "/x").protection, LONG(protection_from_mode(S_IFREG | 0644)));
        EXPECT_EQ(opened().size(), c.reads_the_second_time) << c.what;
    }
}

TEST_F(ExamineMetadata, AFileTheHandlerCreatedHasNoAttributesForAMinute) {
    nfs().add_dir("/d");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    PacketResult created = dos().Open(0, "d/new", MODE_NEWFILE);
    ASSERT_NE(created.res1, 0);
    ASSERT_EQ(dos().Close(created.res1).res1, DOSTRUE);
    nfs().reset_counts();
    tick(29); // 58 seconds
    examined("d/new");
    EXPECT_EQ(opened(), std::vector<std::string>{});
    // Now 62 seconds after the close. The examine at 58 seconds did not prolong the minute, or
    // this one would read nothing as well.
    tick(2);
    examined("d/new");
    EXPECT_EQ(opened(), (std::vector<std::string>{"/d/new.uaem", "/d/_UAEFSDB.___"}));
}

TEST_F(ExamineMetadata, ALookupCutShortByTheConnectionRunsAgainAfterTheRemount) {
    nfs().add_file("/a");
    nfs().add_file("/a.uaem", sidecar("-s--rwed", "kept"));
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    BPTR a = lock("a");
    nfs().hold_replies(true);
    Fib fib = new_fib();
    AsyncPacket examining(port(), ACTION_EXAMINE_OBJECT, {a, MKBADDR(fib.get())});
    settle();
    nfs().release_held(); // the stat; the sidecar's and the database's opens are held
    settle();
    // Makes sure the connection falls in the middle of the lookup, with both metadata requests
    // sent and neither answered.
    ASSERT_EQ(opened(), (std::vector<std::string>{"/a.uaem", "/_UAEFSDB.___"}));
    nfs().drop_connection();
    // Replies must flow again before wait(), since the remount and the repeated request need them.
    nfs().hold_replies(false);
    PacketResult r = examining.wait();
    EXPECT_EQ(r.res1, DOSTRUE);
    EXPECT_EQ(fib->fib_Protection, 0x40) << "answered with the attributes, not without them";
    EXPECT_EQ(comment_of(*fib), "kept");
    // 23 is the number of ACTION_EXAMINE_OBJECT; one such line means the packet was run again
    // once, not over and over.
    EXPECT_EQ(count_lines("   23: connessione caduta, richiesta rifatta dopo il rimount"), 1u);
}

} // namespace
