#include "objects/case_cache.h"
#include "objects/case_folding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FoldChar, FoldsAsciiAndLatin1CapitalsInUtf8) {
    struct Case {
        const char* text;
        unsigned folded;
        std::size_t consumed;
    } cases[] = {
        {"A", 'a', 1},           // ASCII capitals fold
        {"Z", 'z', 1},           // to the last one
        {"a", 'a', 1},           // small letters stay
        {"@", '@', 1},           // just below 'A'
        {"[", '[', 1},           // just above 'Z'
        {"\xC3\x80", 0xC3A0, 2}, // À -> à
        {"\xC3\x9E", 0xC3BE, 2}, // Þ -> þ
        {"\xC3\x97", 0xC397, 2}, // × has no small form
        {"\xC3\x9F", 0xC39F, 2}, // ß stays
        {"\xC3\xA9", 0xC3A9, 2}, // é is small already
        {"\xC3", 0xC3, 1},       // a lead byte at the end
        {"\xC4\x80", 0xC4, 1},   // only the 0xC3 row folds
        {"\xE9", 0xE9, 1},       // a Latin-1 byte is not UTF-8
    };
    for (const Case& c : cases) {
        const char* cursor = c.text;
        EXPECT_EQ(fold_char(cursor), c.folded) << c.text;
        EXPECT_EQ(static_cast<std::size_t>(cursor - c.text), c.consumed) << c.text;
    }
}

struct FoldedCase {
    std::string text;
    const char* name;
    bool equal;
};
const FoldedCase FOLDED_CASES[] = {
    {"Bar", "bar", true},
    {"bar", "bar", true},
    {"BAR", "bAr", true},
    {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true}, // Été, éTÉ
    {"\xC3\x97", "\xC3\xB7", false},                  // × is not ÷
    {"ba", "bar", false},
    {"barx", "bar", false},
    {"", "", true},
    {"", "a", false},
    {"a", "", false},
    {"b-r", "b_r", false},
    {"a\xC3", "A\xC3", true}, // a lead byte at the end is itself
    {"a\xC3", "a\xC3\xA0", false},
};

TEST(NamesEqualFolded, ComparesWholeNamesWithoutCase) {
    for (const FoldedCase& c : FOLDED_CASES)
        EXPECT_EQ(names_equal_folded(c.text.data(), c.text.size(), c.name), c.equal)
            << c.text << " / " << c.name;
}

// The case cache's index: names share a key exactly when they are equal without case.
TEST(FoldedKey, IsSharedExactlyByNamesEqualWithoutCase) {
    for (const FoldedCase& c : FOLDED_CASES)
        EXPECT_EQ(folded_key(c.text) == folded_key(c.name), c.equal) << c.text << " / " << c.name;
}

TEST(NamesEqualFolded, UsesOnlyTheGivenBytesOfAComponentInsideAPath) {
    // The component "x\xC3" of "/x\xC3/y": its lead byte must not pair with the '/' behind it.
    const char* path = "/x\xC3/y";
    EXPECT_TRUE(names_equal_folded(path + 1, 2, "x\xC3"));
    EXPECT_FALSE(names_equal_folded(path + 1, 2, "x\xC3/"));
    EXPECT_TRUE(names_equal_folded("FOO/Bar", 3, "foo"));
    EXPECT_FALSE(names_equal_folded("FOO/Bar", 3, "foo/bar"));
}

} // namespace
