// The server form of a soft link's target: AmigaDOS parent steps as "../", names converted, and
// the targets refused that the server cannot hold or that would lead out of the export.
#include "objects/attributes.h"

#include "platform/dos_errors.h"

#include <gtest/gtest.h>

namespace {

TEST(SoftLinkText, ParentStepsNamesAndRefusals) {
    struct Case {
        const char* target;
        const char* link;
        LONG error;
        const char* text;
    } cases[] = {
        {"file", "/l", 0, "file"},
        {"dir/file", "/l", 0, "dir/file"},
        {"//dir/file", "/a/b/l", 0, "../../dir/file"},
        {"/x", "/a/l", 0, "../x"},
        {"a//b", "/l", 0, "a/../b"}, // a's parent, then b
        {"a/b//c", "/l", 0, "a/b/../c"},
        {"dir/", "/l", 0, "dir/"},
        {"caf\xe9", "/l", 0, "caf\xc3\xa9"}, // Latin-1 toward UTF-8
        {"Work:file", "/l", ERROR_ACTION_NOT_KNOWN, nullptr},
        {"", "/l", ERROR_ACTION_NOT_KNOWN, nullptr},
        {"/x", "/l", ERROR_OBJECT_NOT_FOUND, nullptr}, // above the export's root
        {"///x", "/a/b/l", ERROR_OBJECT_NOT_FOUND, nullptr},
        {"a///x", "/l", ERROR_OBJECT_NOT_FOUND, nullptr}, // a, then up twice
        {"./x", "/l", ERROR_INVALID_COMPONENT_NAME, nullptr},
        {"a/../x", "/l", ERROR_INVALID_COMPONENT_NAME, nullptr},
    };
    for (const Case& k : cases) {
        std::string text;
        EXPECT_EQ(soft_link_text(k.target, k.link, false, text), k.error) << k.target;
        if (k.text) {
            EXPECT_EQ(text, k.text) << k.target;
        }
    }
}

TEST(SoftLinkText, ATextBeyondTheServersRoomIsRefused) {
    std::string text;
    const std::string long_name(200, 'n');
    std::string target;
    for (int i = 0; i < 5; ++i)
        target += long_name + "/";
    EXPECT_EQ(soft_link_text(target + "x", "/l", false, text), 0);
    target += long_name + "/";
    EXPECT_EQ(soft_link_text(target + "x", "/l", false, text), ERROR_INVALID_COMPONENT_NAME);
}

} // namespace
