#include "objects/paths.h"

#include "objects/locks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PathCase {
    const char* lock_path; // nullptr: the root
    std::string name;
    const char* expected; // nullptr: refused
    LONG error;           // when refused
};

struct PathOptions {
    bool raw = false;
    bool uaemeta = true;
};

void check_cases(std::initializer_list<PathCase> cases, PathOptions options = {}) {
    HandlerState hs;
    hs.config.charset_raw = options.raw;
    hs.config.uaemeta = options.uaemeta;
    for (const PathCase& c : cases) {
        LockEntry lock{};
        if (c.lock_path) lock.path = c.lock_path;
        LONG error = 0;
        std::optional<std::string> path =
            build_server_path(hs, c.lock_path ? &lock : nullptr, c.name, error);
        SCOPED_TRACE(std::string(c.lock_path ? c.lock_path : "(root)") + " + \"" + c.name + "\"");
        if (c.expected) {
            ASSERT_TRUE(path.has_value()) << "error " << error;
            EXPECT_EQ(*path, c.expected);
        } else {
            EXPECT_FALSE(path.has_value()) << *path;
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(BuildServerPath, ComponentsParentStepsAndVolumePart) {
    check_cases({
        {"/x", "vol:a/b", "/x/a/b", 0}, // the volume part is dropped, the lock still counts
        {"/x", "a/b", "/x/a/b", 0},
        {"/x", "/c", "/c", 0},
        {"/x", "a//b", "/x/b", 0},
        {"/x", "a/", "/x/a", 0},
        {"/x", "", "/x", 0},
        {nullptr, "", "/", 0},
        {nullptr, "S:Startup", "/Startup", 0},
        {"/x/y", "//", "/", 0},
        {"/x/y", "/", "/x", 0},
        {nullptr, "a:b:c", "/b:c", 0}, // only the first colon ends the volume part
    });
}

TEST(BuildServerPath, NothingAboveTheExportCanBeNamed) {
    check_cases({
        {nullptr, "/", nullptr, ERROR_OBJECT_NOT_FOUND},
        {nullptr, "vol:/", nullptr, ERROR_OBJECT_NOT_FOUND},
        {"/x", "//", nullptr, ERROR_OBJECT_NOT_FOUND},
        {"/x", "a////b", nullptr, ERROR_OBJECT_NOT_FOUND},
        // The server would take these as steps, not names.
        {"/x", ".", nullptr, ERROR_INVALID_COMPONENT_NAME},
        {"/x", "..", nullptr, ERROR_INVALID_COMPONENT_NAME},
        {nullptr, "../etc", nullptr, ERROR_INVALID_COMPONENT_NAME},
        {"/x", "a/./b", nullptr, ERROR_INVALID_COMPONENT_NAME},
        {"/x", "%2E%2E", nullptr, ERROR_INVALID_COMPONENT_NAME},
        {"/x", "%2e", nullptr, ERROR_INVALID_COMPONENT_NAME},
        {"/x", "a%2Fb", nullptr, ERROR_INVALID_COMPONENT_NAME},
        {"/x", "..%2F..%2Fetc", nullptr, ERROR_INVALID_COMPONENT_NAME},
        {"/x", "a%00b", nullptr, ERROR_INVALID_COMPONENT_NAME},
        {"/x", std::string("a\0b", 3), nullptr, ERROR_INVALID_COMPONENT_NAME},
        // Other names with dots are ordinary names.
        {"/x", "...", "/x/...", 0},
        {"/x", ".hidden", "/x/.hidden", 0},
    });
}

TEST(BuildServerPath, ConvertsComponentsTowardTheServer) {
    check_cases({
        {nullptr, "caf\xE9", "/caf\xC3\xA9", 0},
        {nullptr, "%E2%82%AC", "/\xE2\x82\xAC", 0}, // the escapes a listing shows lead back
        {nullptr, "a%3Ab", "/a:b", 0},
        {nullptr, "100%", "/100%", 0},
    });
    check_cases(
        {
            {nullptr, "%41", "/%41", 0},
            {nullptr, "%2F", "/%2F", 0},
            {nullptr, "caf\xE9", "/caf\xE9", 0},
        },
        {.raw = true});
}

TEST(BuildServerPath, MetadataNamesAreRefusedOnlyWhileUaemetaIsOn) {
    check_cases({
        {"/x", "file.UAEM", nullptr, ERROR_INVALID_COMPONENT_NAME},
        {"/x", "file.uaem.TMP", nullptr, ERROR_INVALID_COMPONENT_NAME},
        {"/x", "_UAEFSDB.___", nullptr, ERROR_INVALID_COMPONENT_NAME},
        {"/x", "d.uaem/f", nullptr, ERROR_INVALID_COMPONENT_NAME},
        {"/x", "file%2Euaem", nullptr, ERROR_INVALID_COMPONENT_NAME},
        {"/x", "file.uaemx", "/x/file.uaemx", 0},
    });
    check_cases(
        {
            {"/x", "file.UAEM", "/x/file.UAEM", 0},
            {"/x", "_UAEFSDB.___", "/x/_UAEFSDB.___", 0},
        },
        {.uaemeta = false});
}

TEST(BuildServerPath, PathsStayBelowTheLimit) {
    const std::string deep = "/" + std::string(999, 'd');          // 1,000 bytes
    const std::string longest = deep + "/" + std::string(22, 'n'); // 1,023 bytes
    const std::string grown = "/" + std::string(1100, 'g');        // a directory above was renamed
    check_cases({
        {deep.c_str(), std::string(22, 'n'), longest.c_str(), 0},
        {deep.c_str(), std::string(23, 'n'), nullptr, ERROR_INVALID_COMPONENT_NAME},
        // The limit counts converted bytes: 12 Latin-1 letters become 24.
        {deep.c_str(), std::string(12, '\xE9'), nullptr, ERROR_INVALID_COMPONENT_NAME},
        {deep.c_str(), "/" + std::string(500, 'a'), ("/" + std::string(500, 'a')).c_str(), 0},
        {grown.c_str(), "", grown.c_str(), 0},
        {grown.c_str(), "/", "/", 0},
        {grown.c_str(), "a", nullptr, ERROR_INVALID_COMPONENT_NAME},
    });
}

TEST(ServerPathParts, ParentJoinAndLastComponent) {
    EXPECT_EQ(parent_path("/"), std::nullopt);
    EXPECT_EQ(parent_path("/a"), "/");
    EXPECT_EQ(parent_path("/a/b"), "/a");
    EXPECT_EQ(parent_path("/a/b/c"), "/a/b");
    EXPECT_EQ(join_path("/", "a"), "/a");
    EXPECT_EQ(join_path("", "a"), "a");
    EXPECT_EQ(join_path("/a", "b"), "/a/b");
    EXPECT_EQ(last_component("/a/b"), "b");
    EXPECT_EQ(last_component("/a"), "a");
    EXPECT_EQ(last_component("/"), "");
    EXPECT_EQ(last_component("plain"), "plain");
}

} // namespace
