// Listings through the handler against the real server: Amiga attributes from sidecars and a
// database written on the export's disk with the project's codecs, a directory of 10,000
// entries listed without a call per entry, and one listed while another client empties it.
#include "integration/handler/real_server_fixture.h"

#include "metadata/fsdb_format.h"
#include "metadata/uaem_format.h"
#include "platform/dos.h"
#include "platform/exec.h"
#include "time/calendar.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

class HandlerListing : public RealServerHandler {
  protected:
    struct Shown {
        LONG type = 0;
        LONG protection = 0;
        std::string comment;
        DateStamp date{};
    };
    // Every entry of one walk through the lock, in the order handed out.
    std::vector<std::pair<std::string, Shown>> walk_in_order(BPTR dir) {
        auto* fib =
            static_cast<FileInfoBlock*>(AllocVec(sizeof(FileInfoBlock), MEMF_PUBLIC | MEMF_CLEAR));
        std::vector<std::pair<std::string, Shown>> shown;
        PacketResult r;
        while ((r = dos().ExNext(dir, fib)).res1 == DOSTRUE) {
            std::string name(fib->fib_FileName + 1, UBYTE(fib->fib_FileName[0]));
            shown.push_back(
                {name,
                 {fib->fib_DirEntryType, fib->fib_Protection,
                  std::string(fib->fib_Comment + 1, UBYTE(fib->fib_Comment[0])), fib->fib_Date}});
        }
        EXPECT_EQ(r.res2, ERROR_NO_MORE_ENTRIES);
        FreeVec(fib);
        return shown;
    }
    // Every entry of one walk through the lock, by name.
    std::map<std::string, Shown> walk(BPTR dir) {
        std::map<std::string, Shown> shown;
        for (auto& [name, entry] : walk_in_order(dir))
            shown[name] = entry;
        return shown;
    }
};

TEST_F(HandlerListing, AttributesWrittenBehindTheServerAreListed) {
    tree().make_dirs("d/sub");
    for (const char* name : {"a", "b", "c"})
        tree().write_file(std::string("d/") + name, "data");
    MetaRecord meta;
    meta.flags = META_PROTECTION | META_DATE | META_COMMENT;
    meta.protection = 0x40;
    meta.date = DateStamp{LONG(days_from_civil_1978(2024, 3, 5)), 14 * 60 + 7, 9 * 50 + 25};
    set_meta_comment(meta, "from the sidecar");
    tree().write_file("d/a.uaem", uaem_format(meta));
    FsdbRecord b = fsdb_build_record(true, 0x30, "b", "b", "from the database");
    FsdbRecord a = fsdb_build_record(true, 0x80, "a", "a", "loses to the sidecar");
    tree().write_file("d/_UAEFSDB.___",
                      std::string(reinterpret_cast<const char*>(a.data()), a.size()) +
                          std::string(reinterpret_cast<const char*>(b.data()), b.size()));
    ASSERT_EQ(start().res1, DOSTRUE);
    std::map<std::string, Shown> shown = walk(keep(locate(0, remote("d"))));
    EXPECT_EQ(shown.size(), 4u) << "a, b, c and sub; the metadata files are hidden";
    EXPECT_EQ(shown["a"].protection, 0x40);
    EXPECT_EQ(shown["a"].comment, "from the sidecar");
    EXPECT_EQ(shown["a"].date.ds_Days, meta.date.ds_Days);
    EXPECT_EQ(shown["a"].date.ds_Minute, meta.date.ds_Minute);
    EXPECT_EQ(shown["a"].date.ds_Tick, meta.date.ds_Tick);
    EXPECT_EQ(shown["b"].protection, 0x30);
    EXPECT_EQ(shown["b"].comment, "from the database");
    EXPECT_EQ(shown["c"].comment, "");
    EXPECT_EQ(shown["sub"].type, ST_USERDIR);
    EXPECT_TRUE(log_has("   meta /" + remote("d") + ": 1 .uaem (1 validi), _UAEFSDB.___"));
    end_handler();
}

TEST_F(HandlerListing, TenThousandEntriesWithoutACallPerEntry) {
    constexpr int ENTRIES = 10000;
    tree().make_dirs("big");
    char name[32];
    for (int i = 0; i < ENTRIES; ++i) {
        std::snprintf(name, sizeof name, "file%05d", i);
        tree().write_file(std::string("big/") + name, "");
    }
    ASSERT_EQ(start().res1, DOSTRUE);
    std::map<std::string, Shown> shown = walk(keep(locate(0, remote("big"))));
    EXPECT_EQ(shown.size(), size_t(ENTRIES));
    EXPECT_EQ(shown.count("file00000") + shown.count("file09999"), 2u);
    // The listing comes in READDIRPLUS replies of many entries each.
    const unsigned long calls = rpc_of(ACTION_EXAMINE_NEXT);
    EXPECT_GT(calls, 0u) << "the per-request lines count RPCs";
    EXPECT_LT(calls, static_cast<unsigned long>(ENTRIES / 10)) << calls << " calls";
    end_handler();
}

// The server refuses a page of a listing with NOENT when entries it was to go on from were
// deleted meanwhile. Here the deleting client works behind the server's back while the first
// packet reads the listing; the files it leaves must all be shown, and nothing twice. The race
// is between the deleting client and the listing alone: other tests' load on the server would
// stretch the deletions over every reading of the listing the handler makes.
class HandlerListingWhileCleaned : public HandlerListing {
  protected:
    bool disturbs_server() const override { return true; }
};

TEST_F(HandlerListingWhileCleaned, ADirectoryBeingCleanedListsWithoutFailureOrRepeats) {
    constexpr int FILES = 3000;
    constexpr int ROUNDS = 5;
    auto file = [](int i) {
        char name[32];
        std::snprintf(name, sizeof name, "file%05d", i);
        return std::string(name);
    };
    ASSERT_EQ(start().res1, DOSTRUE);
    for (int round = 0; round < ROUNDS; ++round) {
        const std::string dir = "clean" + std::to_string(round);
        tree().make_dirs(dir);
        for (int i = 0; i < FILES; ++i)
            tree().write_file(dir + "/" + file(i), "");
        BPTR d = keep(locate(0, remote(dir)));
        // Every tenth file goes, the others stay.
        std::thread cleaner([&] {
            for (int i = 0; i < FILES; i += 10)
                tree().remove_all(dir + "/" + file(i));
        });
        std::vector<std::pair<std::string, Shown>> shown = walk_in_order(d);
        cleaner.join();
        std::set<std::string> names;
        for (const auto& entry : shown)
            EXPECT_TRUE(names.insert(entry.first).second)
                << entry.first << " twice, round " << round;
        int missing = 0;
        for (int i = 0; i < FILES; ++i)
            missing += i % 10 != 0 && names.count(file(i)) == 0;
        EXPECT_EQ(missing, 0) << "files left in place but not shown, round " << round;
    }
    end_handler();
}

} // namespace
