#include "metadata/fsdb_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<UBYTE> image_of(std::initializer_list<FsdbRecord> records) {
    std::vector<UBYTE> image;
    for (const FsdbRecord& r : records)
        image.insert(image.end(), r.begin(), r.end());
    return image;
}

FsdbRecord valid(std::string_view name, ULONG protection = 0x02, std::string_view comment = {}) {
    return fsdb_build_record(true, protection, name, name, comment);
}

FsdbRecord deleted(std::string_view name) {
    return fsdb_build_record(false, 0, name, name, {});
}

std::string field(const FsdbRecord& r, std::size_t offset, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(r.data() + offset), size);
}

TEST(FsdbBuildRecord, LaysTheFieldsOut) {
    FsdbRecord r = fsdb_build_record(true, 0x12345678, "caf\xE9", "caf\xC3\xA9", "note");
    EXPECT_EQ(r[FSDB_VALID_OFFSET], 1);
    EXPECT_EQ(field(r, FSDB_MODE_OFFSET, 4), "\x12\x34\x56\x78");
    EXPECT_EQ(field(r, 5, FSDB_NAME_SIZE), "caf\xE9" + std::string(253, '\0'));
    EXPECT_EQ(field(r, 262, FSDB_NAME_SIZE), "caf\xC3\xA9" + std::string(252, '\0'));
    EXPECT_EQ(field(r, 519, FSDB_COMMENT_SIZE), "note" + std::string(77, '\0'));
    EXPECT_EQ(fsdb_build_record(false, 0, "a", "a", "")[FSDB_VALID_OFFSET], 0);
}

TEST(FsdbBuildRecord, CutsFieldsAndKeepsTheirTerminators) {
    std::string long_name(300, 'n');
    FsdbRecord r = fsdb_build_record(true, 0, long_name, long_name, std::string(100, 'c'));
    EXPECT_EQ(field(r, FSDB_ANAME_OFFSET, FSDB_NAME_SIZE), std::string(256, 'n') + '\0');
    EXPECT_EQ(field(r, FSDB_NNAME_OFFSET, FSDB_NAME_SIZE), std::string(256, 'n') + '\0');
    EXPECT_EQ(field(r, FSDB_COMMENT_OFFSET, FSDB_COMMENT_SIZE), std::string(80, 'c') + '\0');
}

TEST(FsdbFind, SeesOnlyCompleteRecords) {
    std::vector<UBYTE> image = image_of({valid("a")});
    image.pop_back(); // 599 bytes
    EXPECT_EQ(fsdb_find(image, "a", false), -1);
    EXPECT_EQ(fsdb_count_valid(image), 0u);
    EXPECT_EQ(fsdb_append_offset(image.size()), 0u);

    image = image_of({valid("a"), valid("b"), valid("c")});
    image.resize(1300); // the last 100 bytes are the start of "c"
    EXPECT_EQ(fsdb_find(image, "b", true), 600);
    EXPECT_EQ(fsdb_find(image, "c", false), -1);
    EXPECT_EQ(fsdb_count_valid(image), 2u);
    EXPECT_EQ(fsdb_append_offset(image.size()), 1200u);
    EXPECT_EQ(fsdb_find({}, "a", false), -1);
}

TEST(FsdbFind, PassesOverInvalidRecordsOnlyWhenAskedTo) {
    std::vector<UBYTE> image = image_of({valid("x"), deleted("gone"), valid("y")});
    EXPECT_EQ(fsdb_find(image, "gone", true), -1);
    EXPECT_FALSE(fsdb_to_meta(image, "gone"));
    EXPECT_EQ(fsdb_find(image, "gone", false), 600); // the slot a new record for it reuses
    EXPECT_EQ(fsdb_count_valid(image), 2u);

    // Any non-zero valid byte counts, as other writers may use other values.
    image[600] = 0x80;
    EXPECT_EQ(fsdb_find(image, "gone", true), 600);
    EXPECT_EQ(fsdb_count_valid(image), 3u);
}

TEST(FsdbFind, MatchesTheServerNameExactly) {
    std::vector<UBYTE> image =
        image_of({valid("File", 0x01), valid("same", 0x10), valid("same", 0x20), valid("ab")});
    EXPECT_EQ(fsdb_find(image, "file", false), -1); // case counts
    EXPECT_EQ(fsdb_find(image, "Fil", false), -1);  // a prefix is not the name
    EXPECT_EQ(fsdb_find(image, "abc", false), -1);
    EXPECT_EQ(fsdb_find(image, "same", true), 600); // the first of two wins
    EXPECT_EQ(fsdb_to_meta(image, "same")->protection, 0x10u);

    // Only the nname is compared.
    image = image_of({fsdb_build_record(true, 0, "shown", "stored", "")});
    EXPECT_EQ(fsdb_find(image, "shown", false), -1);
    EXPECT_EQ(fsdb_find(image, "stored", false), 0);
}

TEST(FsdbFind, NamesOf256CharactersNeverMatch) {
    std::string longest(255, 'n');
    std::string too_long(256, 'n');
    std::vector<UBYTE> image = image_of({valid(longest), valid(too_long)});
    EXPECT_EQ(fsdb_find(image, longest, false), 0);
    EXPECT_EQ(fsdb_find(image, too_long, false), -1);

    // A foreign nname without terminator matches nothing and is not read past.
    std::fill(image.begin() + FSDB_NNAME_OFFSET, image.begin() + FSDB_COMMENT_OFFSET, 'n');
    EXPECT_EQ(fsdb_find(image, longest, false), -1);
}

TEST(FsdbFind, WalksNoFurtherThanTheReadLimit) {
    std::vector<UBYTE> image(FSDB_READ_LIMIT, 0);
    FsdbRecord last = valid("last");
    std::copy(last.begin(), last.end(), image.end() - FSDB_RECORD_SIZE);
    FsdbRecord beyond = valid("beyond");
    image.insert(image.end(), beyond.begin(), beyond.end());
    EXPECT_EQ(fsdb_find(image, "last", true), static_cast<long>(FSDB_READ_LIMIT - 600));
    EXPECT_EQ(fsdb_find(image, "beyond", false), -1);
    EXPECT_EQ(fsdb_count_valid(image), 1u);
}

TEST(FsdbToMeta, GivesProtectionAndCommentButNoDate) {
    std::vector<UBYTE> image = image_of({valid("f", 0xAB0000F1, "hello")});
    std::optional<MetaRecord> meta = fsdb_to_meta(image, "f");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->flags, META_PROTECTION | META_COMMENT);
    EXPECT_EQ(meta->protection, 0xAB0000F1u);
    EXPECT_STREQ(meta->comment, "hello");
    EXPECT_FALSE(fsdb_to_meta(image, "g"));
}

TEST(FsdbToMeta, CutsAForeignCommentTo79Characters) {
    FsdbRecord r = valid("f", 0, std::string(80, 'c'));
    EXPECT_EQ(fsdb_to_meta(image_of({r}), "f")->comment, std::string(79, 'c'));

    // No terminator anywhere in the comment field.
    std::fill(r.begin() + FSDB_COMMENT_OFFSET, r.end(), 'd');
    EXPECT_EQ(fsdb_to_meta(image_of({r}), "f")->comment, std::string(79, 'd'));
}

} // namespace
