// The change notices against a handler state holding something of every kind: listings in the
// case cache, cached attributes and recent creations, locks and an open file, and the paths
// change notification is told. Each case is a change and what each of them holds after it.
#include "objects/changes.h"

#include "metadata/lookup_cache.h"
#include "objects/case_cache.h"
#include "objects/locks.h"
#include "objects/meta_lookup.h"
#include "objects/open_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<std::string> told;

void record_told(HandlerState&, const std::string& path) {
    told.push_back(path);
}

nfs_stat_64 at_time(uint64_t seconds) {
    nfs_stat_64 attrs{};
    attrs.nfs_mtime = seconds;
    return attrs;
}

// What the state holds after a change, as the case's expectations name it.
struct Held {
    std::vector<std::string> d_listing; // empty: not held
    uint64_t d_time = 0;
    bool sub_listing = false;
    std::vector<std::string> cached; // paths with cached attributes
    std::vector<std::string> recent;
    std::string lock_path;
    std::string file_path;
    std::vector<std::string> told;
};

struct Case {
    const char* what;
    std::function<void(HandlerState&)> change;
    Held after;
};

class ChangeNotices : public ::testing::Test {
  protected:
    void SetUp() override {
        hs.hooks.path_changed = record_told;
        told.clear();
        CaseDirSlot* d = take_slot(hs, "/d", at_time(100));
        ASSERT_NE(d, nullptr);
        for (const char* name : {"a", "b", "sub"})
            ASSERT_TRUE(add_name(*d, name));
        CaseDirSlot* sub = take_slot(hs, "/d/sub", at_time(50));
        ASSERT_NE(sub, nullptr);
        ASSERT_TRUE(add_name(*sub, "x"));
        MetaCaches* caches = meta_caches(hs);
        ASSERT_NE(caches, nullptr);
        now = coarse_seconds();
        for (const char* path : {"/d/a", "/d/b", "/d/sub/x", "/e/sub"})
            object_cache_store(*caches, path, now, false, MetaRecord{});
        recent_note(*caches, "/e", now);
        lock = make_lock(hs, "/d/sub/x", nfs_stat_64{}, SHARED_LOCK, nullptr);
        ASSERT_NE(lock, nullptr);
        file = new OpenFile{};
        file->path = "/d/sub/x";
        file->next = hs.open_files;
        hs.open_files = file;
    }
    void TearDown() override {
        free_all_open_files(hs);
        free_all_locks(hs);
    }

    Held held() {
        Held h;
        if (CaseDirSlot* d = cached_slot(hs, "/d")) {
            h.d_listing = d->names;
            h.d_time = d->dir_mtime_sec;
        }
        h.sub_listing = cached_slot(hs, "/d/sub") != nullptr;
        MetaCaches& caches = *meta_caches(hs);
        for (const char* path : {"/d/a", "/d/b", "/d/c", "/d/sub/x", "/e/sub", "/e/sub/x"}) {
            ObjectCacheHit hit;
            if (object_cache_find(caches, path, now, hit)) h.cached.push_back(path);
            if (recent_check(caches, path, now)) h.recent.push_back(path);
        }
        h.lock_path = lock->path;
        h.file_path = file->path;
        h.told = told;
        return h;
    }

    HandlerState hs;
    int64_t now = 0;
    LockEntry* lock = nullptr;
    OpenFile* file = nullptr;
};

using Names = std::vector<std::string>;
const NfsWcc AROUND{true, at_time(100), true, at_time(101)};  // the listing was taken at the first
const NfsWcc ELSEWHEN{true, at_time(99), true, at_time(101)}; // another client changed it meanwhile
const NfsWcc AFTER_ONLY{false, {}, true, at_time(101)};       // as an MKDIR's answer
// At the listing's modification time, but the directory's change time moved.
const NfsWcc CHANGED_AT_SAME_MTIME = [] {
    NfsWcc wcc = AROUND;
    wcc.before.nfs_ctime += 1;
    return wcc;
}();
const Names ALL = {"/d/a", "/d/b", "/d/sub/x", "/e/sub"};
// Below /e, made a moment ago: known to have no attributes.
const Names E = {"/e/sub", "/e/sub/x"};
const Names C_AND_E = {"/d/c", "/e/sub", "/e/sub/x"};

TEST_F(ChangeNotices, EachChangeLeavesEveryCacheAsTheServerIsNow) {
    const Case cases[] = {
        {"added, without the directory's times",
         [](HandlerState& s) { object_added(s, {"/d/c"}); },
         {{}, 0, true, ALL, C_AND_E, "/d/sub/x", "/d/sub/x", {"/d/c"}}},
        {"added, the listing taken just before",
         [](HandlerState& s) {
             object_added(s, {"/d/c", &AROUND});
         },
         {{"a", "b", "sub", "c"}, 101, true, ALL, C_AND_E, "/d/sub/x", "/d/sub/x", {"/d/c"}}},
        {"added, the listing older than the change",
         [](HandlerState& s) {
             object_added(s, {"/d/c", &ELSEWHEN});
         },
         {{}, 0, true, ALL, C_AND_E, "/d/sub/x", "/d/sub/x", {"/d/c"}}},
        {"added, only the directory's attributes after told",
         [](HandlerState& s) {
             object_added(s, {"/d/c", &AFTER_ONLY});
         },
         {{}, 0, true, ALL, C_AND_E, "/d/sub/x", "/d/sub/x", {"/d/c"}}},
        {"added, the directory changed at the listing's modification time",
         [](HandlerState& s) {
             object_added(s, {"/d/c", &CHANGED_AT_SAME_MTIME});
         },
         {{}, 0, true, ALL, C_AND_E, "/d/sub/x", "/d/sub/x", {"/d/c"}}},
        {"removed, the listing taken just before",
         [](HandlerState& s) {
             object_removed(s, {"/d/a", &AROUND});
         },
         {{"b", "sub"},
          101,
          true,
          {"/d/b", "/d/sub/x", "/e/sub"},
          E,
          "/d/sub/x",
          "/d/sub/x",
          {"/d/a"}}},
        {"removed, a name the listing does not hold",
         [](HandlerState& s) {
             object_removed(s, {"/d/zz", &AROUND});
         },
         {{}, 0, true, ALL, E, "/d/sub/x", "/d/sub/x", {"/d/zz"}}},
        {"a directory removed with what is below it",
         [](HandlerState& s) { object_removed(s, {"/d/sub"}); },
         {{}, 0, false, {"/d/a", "/d/b", "/e/sub"}, E, "/d/sub/x", "/d/sub/x", {"/d/sub"}}},
        // An object with attributes moved below /e: nothing there is known to have none now.
        {"a directory renamed: locks and files follow, both trees forgotten",
         [](HandlerState& s) { object_renamed(s, {"/d/sub"}, {"/e/sub"}); },
         {{}, 0, false, {"/d/a", "/d/b"}, {}, "/e/sub/x", "/e/sub/x", {"/d/sub", "/e/sub"}}},
        // As the server answers a RENAME within one directory: the same attributes for both.
        {"renamed within the directory, its times told for both ends",
         [](HandlerState& s) {
             object_renamed(s, {"/d/a", &AROUND}, {"/d/c", &AROUND});
         },
         {{"b", "sub", "c"},
          101,
          true,
          {"/d/b", "/d/sub/x", "/e/sub"},
          E,
          "/d/sub/x",
          "/d/sub/x",
          {"/d/a", "/d/c"}}},
        {"attributes set: told, nothing forgotten",
         [](HandlerState& s) { attributes_changed(s, {"/d/a"}); },
         {{"a", "b", "sub"}, 100, true, ALL, E, "/d/sub/x", "/d/sub/x", {"/d/a"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        hs.objects.reset();
        hs.meta_caches.reset();
        SetUp();
        c.change(hs);
        const Held h = held();
        EXPECT_EQ(h.d_listing, c.after.d_listing);
        EXPECT_EQ(h.d_time, c.after.d_time);
        EXPECT_EQ(h.sub_listing, c.after.sub_listing);
        EXPECT_EQ(h.cached, c.after.cached);
        EXPECT_EQ(h.recent, c.after.recent);
        EXPECT_EQ(h.lock_path, c.after.lock_path);
        EXPECT_EQ(h.file_path, c.after.file_path);
        EXPECT_EQ(h.told, c.after.told);
    }
}

} // namespace
