// Resolutions run against the in-memory server on a context of their own, driven call by call,
// without a handler process: what they yield, where a new object would go, and what the
// listing cache spares.
#include "objects/case_resolution.h"

#include "objects/case_cache.h"
#include "support/fake_nfs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Outcome {
    bool done = false;
    int status = 1;
    std::string path;
    std::string new_object; // path_for_new_object after the resolution
    bool has_missing_parent = false;
};

Outcome last_outcome;

void record_outcome(ObjectRequestPtr request, int status, const nfs_stat_64*) {
    last_outcome = {true, status, request->path, path_for_new_object(*request),
                    request->has_missing_parent != 0};
}

class CaseResolution : public ::testing::Test {
  protected:
    void SetUp() override {
        hs.context = mount_fake_context(server, backend);
        ASSERT_TRUE(hs.context);
        hs.connection_state = MOUNTED;
        server.reset_counts();
    }

    // Answers calls until nothing is outstanding.
    void run() { serve_until_idle(server, *hs.context); }

    Outcome resolve(const std::string& path, bool parent_first = false) {
        last_outcome = {};
        ObjectRequestPtr request = new_object_request(hs, nullptr);
        request->path = path;
        int started = parent_first ? resolve_parent_first(request, record_outcome)
                                   : resolve_exact_first(request, record_outcome);
        EXPECT_EQ(started, 0) << path;
        run();
        EXPECT_TRUE(last_outcome.done) << path;
        return last_outcome;
    }

    FakeNfsServer server;
    FakeNfsBackend backend{server};
    HandlerState hs;
};

TEST_F(CaseResolution, YieldsTheServersSpellingOrWhereTheObjectWouldGo) {
    server.add_file("/foo/bar");
    server.add_dir("/dir");
    server.add_file("/Mixed/\xC3\x89t\xC3\xA9.txt"); // Été.txt
    struct Case {
        const char* path;
        bool parent_first;
        int status;
        const char* yielded;    // the request's path afterwards
        const char* new_object; // path_for_new_object
    } cases[] = {
        {"/foo/bar", false, 0, "/foo/bar", "/foo/bar"},
        {"/FOO/Bar", false, 0, "/foo/bar", "/foo/bar"},
        {"/foo/BAR", false, 0, "/foo/bar", "/foo/bar"},
        {"/mixed/\xC3\xA9T\xC3\x89.TXT", false, 0, "/Mixed/\xC3\x89t\xC3\xA9.txt", nullptr},
        {"/", false, 0, "/", "/"},
        {"/FOO/Bar", true, 0, "/foo/bar", "/foo/bar"},
        // Only the last component is missing: it would be made in the directory found.
        {"/Dir/New", true, -2, "/Dir/New", "/dir/New"},
        {"/DIR/New", false, -2, "/DIR/New", "/dir/New"},
        {"/New", true, -2, "/New", "/New"},
        // A directory on the way is missing: nothing would be made.
        {"/nodir/New", true, -2, "/nodir/New", "/nodir/New"},
        {"/FOO/bar/x", false, -20, "/FOO/bar/x", nullptr},
    };
    for (const Case& c : cases) {
        Outcome o = resolve(c.path, c.parent_first);
        SCOPED_TRACE(c.path);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.path, c.yielded);
        if (c.new_object) {
            EXPECT_EQ(o.new_object, c.new_object);
        }
    }
}

TEST_F(CaseResolution, ExactNameIsTriedFirstAndTheWalkStartsAtTheRoot) {
    server.add_file("/foo/bar");
    resolve("/FOO/Bar");
    std::vector<std::string> steps;
    for (const FakeNfsCall& call : server.calls())
        steps.push_back(std::string(op_name(call.op)) + " " + call.path);
    EXPECT_EQ(steps, (std::vector<std::string>{"stat64 /FOO/Bar", "stat64 /FOO", "stat64 /FOO",
                                               "opendir /", "stat64 /foo", "stat64 /foo/Bar",
                                               "opendir /foo", "stat64 /foo/bar"}));
}

TEST_F(CaseResolution, CaseSensitiveModeLetsTheServersAnswerStand) {
    hs.config.case_sensitive = 1;
    server.add_file("/foo/bar");
    EXPECT_EQ(resolve("/FOO/Bar").status, -2);
    EXPECT_EQ(resolve("/FOO/Bar", true).status, -2);
    EXPECT_EQ(resolve("/foo/bar", true).status, 0);
    EXPECT_EQ(server.count(NfsOp::opendir), 0u);
}

TEST_F(CaseResolution, HiddenMetadataFilesAreNeverWhatANameResolvesTo) {
    server.add_file("/d/_UAEFSDB.___");
    server.add_file("/d/File.uaem");
    EXPECT_EQ(resolve("/d/_uaefsdb.___").status, -2);
    EXPECT_EQ(resolve("/d/file.UAEM").status, -2);
    hs.config.uaemeta = 0;
    EXPECT_EQ(resolve("/d/_uaefsdb.___").path, "/d/_UAEFSDB.___");
}

TEST_F(CaseResolution, ACallThatCannotStartEndsTheResolution) {
    server.add_file("/foo/bar");
    server.refuse_next_start(NfsOp::stat64);
    ObjectRequestPtr request = new_object_request(hs, nullptr);
    request->path = "/foo/bar";
    EXPECT_NE(resolve_exact_first(request, record_outcome), 0);
    ASSERT_TRUE(request) << "the record stays the caller's";

    // Later in the walk the continuation is told instead, with the status of a lost
    // connection.
    server.refuse_next_start(NfsOp::opendir);
    EXPECT_EQ(resolve("/foo/BAR").status, -57);
    server.fail_next(NfsOp::opendir, -13);
    EXPECT_EQ(resolve("/foo/BAR").status, -13);
}

TEST_F(CaseResolution, ListingsAreKeptWhileTheDirectoryIsUnchanged) {
    server.add_file("/dir/file");
    server.set_mtime("/dir", 1000, 1);
    EXPECT_EQ(resolve("/dir/FILE").path, "/dir/file");
    EXPECT_EQ(server.count(NfsOp::opendir), 1u);

    server.reset_counts();
    EXPECT_EQ(resolve("/dir/File").path, "/dir/file");
    EXPECT_EQ(resolve("/dir/nothing").status, -2);
    EXPECT_EQ(server.count(NfsOp::opendir), 0u) << "answered from the cache";

    // Someone else changed the directory: only the nanoseconds differ, and that is enough.
    server.add_file("/dir/Other");
    server.set_mtime("/dir", 1000, 2);
    server.reset_counts();
    EXPECT_EQ(resolve("/dir/OTHER").path, "/dir/Other");
    EXPECT_EQ(server.count(NfsOp::opendir), 1u);
}

// The directory's new time may also cover another client's change: the listing is read again.
TEST_F(CaseResolution, TheHandlersOwnChangesDropTheDirectorysListing) {
    server.add_file("/dir/file");
    server.set_mtime("/dir", 1000);
    resolve("/dir/FILE");

    server.add_file("/dir/New");
    server.add_file("/dir/Theirs");
    server.set_mtime("/dir", 2000);
    case_cache_note_added(hs, "/dir/New", nullptr);
    run();
    server.reset_counts();
    EXPECT_EQ(resolve("/dir/THEIRS").path, "/dir/Theirs");
    EXPECT_EQ(server.count(NfsOp::opendir), 1u);

    server.remove("/dir/file");
    server.set_mtime("/dir", 3000);
    case_cache_note_removed(hs, "/dir/file", nullptr);
    run();
    server.reset_counts();
    EXPECT_EQ(resolve("/dir/FILE").status, -2);
    EXPECT_EQ(server.count(NfsOp::opendir), 1u);
}

TEST_F(CaseResolution, ForgettingATreeDropsItsListingsOnly) {
    for (const char* file : {"/a/f", "/a/sub/f", "/ab/f"})
        server.add_file(file);
    for (const char* path : {"/a/F", "/a/sub/F", "/ab/F"})
        resolve(path);
    case_cache_forget_tree(hs, "/a");
    server.reset_counts();
    for (const char* path : {"/a/F", "/a/sub/F", "/ab/F"})
        resolve(path);
    EXPECT_EQ(server.count(NfsOp::opendir), 2u) << "/a and /a/sub listed again, /ab kept";
}

TEST_F(CaseResolution, TheLeastRecentlyUsedListingMakesRoom) {
    for (const char* file : {"/d1/f", "/d2/f", "/d3/f", "/d4/f", "/d5/f"})
        server.add_file(file);
    for (const char* path : {"/d1/F", "/d2/F", "/d3/F", "/d4/F"})
        resolve(path);
    resolve("/d1/F"); // d1 is used again: d2 is now the oldest
    resolve("/d5/F");
    server.reset_counts();
    for (const char* path : {"/d1/F", "/d3/F", "/d4/F", "/d5/F"})
        resolve(path);
    EXPECT_EQ(server.count(NfsOp::opendir), 0u);
    resolve("/d2/F");
    EXPECT_EQ(server.count(NfsOp::opendir), 1u);
}

} // namespace
