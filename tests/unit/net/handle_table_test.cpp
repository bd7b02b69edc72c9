// The handle cache's table on its own, the time given: trust, generations, and what a drop or
// a changed handle takes with it.
#include "net/handle_table.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

nfs_stat_64 of_type(uint32_t type) {
    nfs_stat_64 attrs{};
    attrs.nfs_mode = type | 0755;
    return attrs;
}

TEST(HandleTable, TrustsAnEntryForItsTimeAndForgetsWhatAChangeTouches) {
    HandleTable table;
    const nfs_stat_64 dir = of_type(S_IFDIR);
    const nfs_stat_64 file = of_type(S_IFREG);
    table.remember("/a", "A", dir, 0, 1000);
    table.remember("/a/x", "X", file, 0, 1000);
    table.remember("/ab", "B", file, 0, 1000);
    EXPECT_NE(table.trusted("/a", 1000 + HandleTable::TRUST_US - 1), nullptr);
    EXPECT_EQ(table.trusted("/a", 1000 + HandleTable::TRUST_US), nullptr) << "past its time";
    EXPECT_EQ(table.trusted("/nothing", 1000), nullptr);

    // A look-up that began before a change stores nothing; nor does one without a handle.
    const uint64_t before = table.generation();
    table.changed("/c");
    EXPECT_EQ(table.generation(), before + 1);
    table.remember("/c", "C", file, before, 1000);
    table.remember("/d", "", file, table.generation(), 1000);
    EXPECT_EQ(table.trusted("/c", 1000), nullptr);
    EXPECT_EQ(table.trusted("/d", 1000), nullptr);

    struct Case {
        const char* what;
        const char* dropped;
        std::vector<std::string> left; // of /a, /a/x, /ab
    } cases[] = {
        {"below only", "/a/", {"/a", "/ab"}},
        {"an entry and below it, never a sibling sharing its prefix", "/a", {"/ab"}},
        {"the root: everything", "/", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandleTable t;
        t.remember("/a", "A", dir, 0, 0);
        t.remember("/a/x", "X", file, 0, 0);
        t.remember("/ab", "B", file, 0, 0);
        t.drop(c.dropped);
        std::vector<std::string> left;
        for (const char* path : {"/a", "/a/x", "/ab"})
            if (t.trusted(path, 0)) left.emplace_back(path);
        EXPECT_EQ(left, c.left);
    }

    // A directory found under another handle: what was known below it is another's.
    table.remember("/a", "A2", dir, table.generation(), 2000);
    EXPECT_EQ(table.trusted("/a/x", 2000), nullptr);
    EXPECT_EQ(table.trusted("/a", 2000)->fh, "A2");
    // A rename's change drops both its paths.
    table.remember("/p", "P", file, table.generation(), 2000);
    table.remember("/q", "Q", file, table.generation(), 2000);
    table.changed("/p", "/q");
    EXPECT_EQ(table.trusted("/p", 2000), nullptr);
    EXPECT_EQ(table.trusted("/q", 2000), nullptr);
}

TEST(HandleTable, AnAccessGrantStandsForItsHandleWithinTheTrustTime) {
    HandleTable table;
    const nfs_stat_64 file = of_type(S_IFREG);
    constexpr uint32_t READ = 0x01, MODIFY = 0x04;
    table.remember("/f", "F", file, 0, 1000);
    EXPECT_FALSE(table.grants("/f", READ, 1000)) << "never asked";
    table.note_granted("/f", "F", READ | MODIFY, 2000);
    EXPECT_TRUE(table.grants("/f", READ | MODIFY, 2000));
    EXPECT_TRUE(table.grants("/f", MODIFY, 1000 + HandleTable::TRUST_US - 1));
    EXPECT_FALSE(table.grants("/f", MODIFY, 1000 + HandleTable::TRUST_US)) << "the handle's time";
    table.note_granted("/f", "F", READ, 3000);
    EXPECT_FALSE(table.grants("/f", MODIFY, 3000)) << "only what was granted";
    table.note_granted("/f", "other", READ | MODIFY, 3000);
    EXPECT_FALSE(table.grants("/f", MODIFY, 3000)) << "an answer for another handle";
    // The name looked up again to another object: what its old handle was granted goes.
    table.remember("/f", "F2", file, 0, 4000);
    EXPECT_FALSE(table.grants("/f", READ, 4000));
    table.note_granted("/f", "F2", READ, 4000);
    table.changed("/f");
    EXPECT_FALSE(table.grants("/f", READ, 4000)) << "dropped with the entry";
}

TEST(HandleTable, AFullTableKeepsOnlyTheDirectoryComingIn) {
    HandleTable table;
    const nfs_stat_64 file = of_type(S_IFREG);
    table.remember("/big", "B", of_type(S_IFDIR), 0, 0);
    for (size_t i = 0; i < HandleTable::MAX_ENTRIES / 2; ++i)
        table.remember("/other/x" + std::to_string(i), "h", file, 0, 0);
    // A listing of a directory larger than the table keeps every handle it gave.
    const size_t listed = HandleTable::MAX_ENTRIES + 100;
    for (size_t i = 0; i < listed; ++i)
        table.remember("/big/f" + std::to_string(i), "h", file, 0, 0);
    EXPECT_EQ(table.size(), listed + 1) << "the listing's entries and its directory's own";
    EXPECT_NE(table.trusted("/big/f0", 0), nullptr);
    EXPECT_NE(table.trusted("/big", 0), nullptr);
    EXPECT_EQ(table.trusted("/other/x0", 0), nullptr);
    table.remember("/big/f0", "h2", file, 0, 0); // known already: kept in place
    EXPECT_EQ(table.size(), listed + 1);
    // An entry of another directory cuts the table down to that one's.
    table.remember("/other/y", "y", file, 0, 0);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_NE(table.trusted("/other/y", 0), nullptr);
}

} // namespace
