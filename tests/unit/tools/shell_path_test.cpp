#include "tools/shell_path.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellPath, FollowsNamesAsTheHandlerResolvesThem) {
    struct Case {
        const char* current;
        const char* name;
        const char* reached;
    };
    const Case cases[] = {
        {"", "a", "a"},
        {"", "a/B", "a/B"},
        {"a", "b/", "a/b"},   // a trailing "/" only ends the component
        {"a/b", "", "a/b"},   // the directory itself
        {"a/b", "/", "a"},    // the parent
        {"a/b/c", "//", "a"}, // two up
        {"a/b", "/x", "a/x"}, // the parent, then down
        {"x", "a//c", "x/c"}, // down and up again
        {"x", "a///", ""},    // down, then two up
        {"a/b", ":", ""},     // the volume's root
        {"a/b", ":c/d", "c/d"},
        {"a/b", "NFS0:c", "c"},         // device or volume: from the root as well
        {"a", "Vol:x:y", "x:y"},        // only the first colon ends the volume part
        {"", "/", ""},                  // refused by the handler; stays at the root here
        {"", "caf\xE9/.", "caf\xE9/."}, // no special names
    };
    for (const Case& c : cases)
        EXPECT_EQ(follow_name(c.current, c.name), c.reached)
            << "from \"" << c.current << "\" by \"" << c.name << "\"";
}

TEST(ShellPath, VolumePartEndsAtTheFirstColon) {
    EXPECT_EQ(volume_part("a/b"), std::nullopt);
    EXPECT_EQ(volume_part(":"), "");
    EXPECT_EQ(volume_part("NFS0:a:b"), "NFS0");
}

} // namespace
