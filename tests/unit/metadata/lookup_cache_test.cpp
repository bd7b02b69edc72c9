#include "metadata/lookup_cache.h"

#include "metadata/fsdb_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

MetaRecord with_comment(const std::string& comment) {
    MetaRecord meta;
    meta.flags = META_PROTECTION | META_COMMENT;
    meta.protection = 0x40;
    set_meta_comment(meta, comment);
    return meta;
}

TEST(PathWithin, IsTheSamePathOrBelowIt) {
    struct Case {
        const char* a;
        const char* b;
        bool within;
    } cases[] = {
        {"/a", "/a", true}, {"/a/b", "/a", true}, {"/ab", "/a", false},   {"/a", "/a/b", false},
        {"/x", "/", true},  {"/", "/", true},     {"/a/b/c", "/a", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_within(c.a, c.b), c.within) << c.a << " in " << c.b;
}

TEST(ObjectCache, HitsForFiveSecondsAndAStaleSlotEndsTheSearch) {
    MetaCaches caches;
    object_cache_store(caches, "/a", 100, false, with_comment("one"));
    ObjectCacheHit hit;
    ASSERT_TRUE(object_cache_find(caches, "/a", 105, hit));
    EXPECT_EQ(meta_comment(hit.meta), "one");
    EXPECT_FALSE(object_cache_find(caches, "/a", 106, hit));
    EXPECT_FALSE(object_cache_find(caches, "/a", 99, hit)) << "a clock set back makes it stale";
    // A fresh store of the same path reuses its slot rather than leaving the stale one first.
    object_cache_store(caches, "/a", 200, true, MetaRecord{});
    ASSERT_TRUE(object_cache_find(caches, "/a", 200, hit));
    EXPECT_TRUE(hit.absent);
}

TEST(ObjectCache, AFullCacheGivesUpTheEarliestAndForgettingTakesWhatIsBelow) {
    MetaCaches caches;
    for (int i = 0; i < OBJECT_CACHE_SLOTS; ++i)
        object_cache_store(caches, "/f" + std::to_string(i), i < 7 ? 100 : 101, false,
                           with_comment("x"));
    object_cache_store(caches, "/new", 102, false, with_comment("new"));
    ObjectCacheHit hit;
    EXPECT_FALSE(object_cache_find(caches, "/f0", 102, hit))
        << "the first of those stored earliest";
    EXPECT_TRUE(object_cache_find(caches, "/f1", 102, hit));
    EXPECT_TRUE(object_cache_find(caches, "/new", 102, hit));

    object_cache_store(caches, "/d/x", 102, false, with_comment("x"));
    const uint32_t generation = caches.generation;
    file_cache_forget(caches, "/d");
    EXPECT_FALSE(object_cache_find(caches, "/d/x", 102, hit));
    EXPECT_TRUE(object_cache_find(caches, "/new", 102, hit));
    EXPECT_NE(caches.generation, generation) << "reads under way must not fill the cache";
}

TEST(RecentCreations, CoverWhatIsBelowForAMinuteUntilForgotten) {
    MetaCaches caches;
    recent_note(caches, "/new", 1000);
    EXPECT_TRUE(recent_check(caches, "/new", 1060));
    EXPECT_TRUE(recent_check(caches, "/new/inner/file", 1030));
    EXPECT_FALSE(recent_check(caches, "/newer", 1030));
    EXPECT_FALSE(recent_check(caches, "/new", 1061));

    recent_note(caches, "/new/inner", 1000);
    recent_forget(caches, "/new/inner/file", false);
    EXPECT_TRUE(recent_check(caches, "/new/inner", 1001)) << "ancestors stay without the switch";
    recent_forget(caches, "/new/inner/file", true);
    EXPECT_FALSE(recent_check(caches, "/new/inner", 1001));
    EXPECT_FALSE(recent_check(caches, "/new", 1001));

    recent_note(caches, "/d", 1000);
    recent_forget(caches, "/", false);
    EXPECT_FALSE(recent_check(caches, "/d", 1001)) << "everything lies below the root";
}

TEST(RecentCreations, AFullTableGivesUpTheOldest) {
    MetaCaches caches;
    for (int i = 0; i < RECENT_SLOTS; ++i)
        recent_note(caches, "/r" + std::to_string(i), i < 5 ? 1000 : 1001);
    recent_note(caches, "/latest", 1010);
    EXPECT_TRUE(recent_check(caches, "/latest", 1010));
    EXPECT_FALSE(recent_check(caches, "/r0", 1010));
    EXPECT_TRUE(recent_check(caches, "/r1", 1010));
}

// A record with one reference, held by the test.
DirMetaRef record_for(const std::string& path, int64_t loaded_at) {
    DirMetaRef r(new_dir_meta(path));
    r->loaded_at = loaded_at;
    return r;
}

TEST(DirectoryCache, TheTableHoldsItsOwnReferenceAndGivesUpTheOldest) {
    MetaCaches caches;
    DirMetaRef first = record_for("/d", 100);
    dir_cache_insert(caches, first.get());
    dir_cache_insert(caches, first.get());
    EXPECT_EQ(first->refs, 2) << "inserting twice counts once";
    DirMetaRef second = record_for("/d", 101);
    dir_cache_insert(caches, second.get());
    EXPECT_EQ(first->refs, 1) << "the same path replaced: the table let go";
    EXPECT_EQ(dir_cache_find(caches, "/d"), second.get());

    for (int i = 1; i < DIR_CACHE_SLOTS; ++i) {
        DirMetaRef r = record_for("/x" + std::to_string(i), i == 3 ? 50 : 100 + i);
        dir_cache_insert(caches, r.get());
    }
    DirMetaRef extra = record_for("/extra", 200);
    dir_cache_insert(caches, extra.get());
    EXPECT_EQ(dir_cache_find(caches, "/x3"), nullptr) << "loaded earliest";
    EXPECT_NE(dir_cache_find(caches, "/x4"), nullptr);
    EXPECT_EQ(dir_cache_fresh(caches, "/extra", 205), extra.get());
    EXPECT_EQ(dir_cache_fresh(caches, "/extra", 206), nullptr);
    EXPECT_TRUE(dir_cache_fresh_without_db(caches, "/extra", 205));
    extra->db_present = true;
    EXPECT_FALSE(dir_cache_fresh_without_db(caches, "/extra", 205));

    ObjectCacheHit hit;
    object_cache_store(caches, "/extra/file", 200, true, MetaRecord{});
    dir_cache_forget(caches, "/extra");
    EXPECT_EQ(dir_cache_find(caches, "/extra"), nullptr);
    EXPECT_FALSE(object_cache_find(caches, "/extra/file", 200, hit));
    EXPECT_EQ(extra->refs, 1) << "a lock's reference keeps the record alive";
}

TEST(DirectoryRecord, SidecarsWinTheDatabaseAnswersTheRestAndAbsenceNeedsItWhole) {
    auto image = [](std::initializer_list<FsdbRecord> records, std::size_t size = 0) {
        auto bytes = std::make_shared<std::vector<UBYTE>>();
        for (const FsdbRecord& r : records)
            bytes->insert(bytes->end(), r.begin(), r.end());
        if (size) bytes->resize(size);
        return std::shared_ptr<const std::vector<UBYTE>>(bytes);
    };
    DirMetaCache record;
    record.entries.resize(3);
    record.entries[0].name = "valid";
    record.entries[0].needs_read = false;
    record.entries[0].meta = with_comment("sidecar");
    record.entries[1].name = "invalid"; // read, did not parse
    record.entries[1].needs_read = false;
    record.entries[2].name = "unread";
    record.db_present = true;
    record.db_image = image({fsdb_build_record(true, 0x10, "valid", "valid", "db"),
                             fsdb_build_record(true, 0x20, "invalid", "invalid", "db"),
                             fsdb_build_record(true, 0x30, "other", "other", "db")});
    index_sidecars(record);

    struct Case {
        const char* name;
        const char* comment; // nullptr: none found
        bool absent;
        bool answers;
    } cases[] = {
        {"valid", "sidecar", false, true}, {"invalid", "db", false, true},
        {"unread", nullptr, false, false}, {"other", "db", false, true},
        {"nothing", nullptr, true, true},
    };
    for (const Case& c : cases) {
        MetaRecord scratch;
        const MetaRecord* found = dir_meta_lookup(record, c.name, scratch);
        EXPECT_EQ(found != nullptr, c.comment != nullptr) << c.name;
        if (found && c.comment) {
            EXPECT_EQ(meta_comment(*found), c.comment) << c.name;
        }
        EXPECT_EQ(meta_known_absent(record, c.name), c.absent) << c.name;
        EXPECT_EQ(dir_meta_answers(record, c.name), c.answers) << c.name;
    }

    DirMetaCache without_db;
    EXPECT_TRUE(meta_known_absent(without_db, "x"));
    DirMetaCache unread_db;
    unread_db.db_present = true;
    EXPECT_FALSE(meta_known_absent(unread_db, "x"));
    EXPECT_FALSE(dir_meta_answers(unread_db, "x"));
    DirMetaCache huge_db;
    huge_db.db_present = true;
    huge_db.db_image = image({}, FSDB_READ_LIMIT);
    EXPECT_FALSE(meta_known_absent(huge_db, "x")) << "records past the limit were not read";
    huge_db.db_image = image({}, FSDB_READ_LIMIT - 1);
    EXPECT_TRUE(meta_known_absent(huge_db, "x"));
}

} // namespace
