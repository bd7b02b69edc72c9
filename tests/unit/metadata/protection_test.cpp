#include "metadata/protection.h"

#include <gtest/gtest.h>

namespace {

constexpr ULONG FILE_TYPE = 0100000;
constexpr ULONG DIR_TYPE = 0040000;

MetaRecord with_protection(ULONG protection, std::string_view comment = {}) {
    MetaRecord meta;
    meta.flags = META_PROTECTION | META_COMMENT;
    meta.protection = protection;
    set_meta_comment(meta, comment);
    return meta;
}

TEST(ProtectionFromMode, DeniesWhatTheOwnerBitsDoNotGrant) {
    struct Case {
        ULONG mode, protection;
    } cases[] = {
        {FILE_TYPE | 0755, 0x00}, {FILE_TYPE | 0644, 0x02},  {FILE_TYPE | 0444, 0x07},
        {FILE_TYPE | 0000, 0x0F}, {DIR_TYPE | 0755, 0x00},   {FILE_TYPE | 0577, 0x05},
        {FILE_TYPE | 0700, 0x00}, {FILE_TYPE | 06077, 0x0F}, // group, other, suid, sgid ignored
    };
    for (const Case& c : cases)
        EXPECT_EQ(protection_from_mode(c.mode), c.protection) << std::oct << c.mode;
}

TEST(ModeForProtection, MapsOwnerBitsAndKeepsTheRest) {
    struct Case {
        ULONG mode, protection, result;
    } cases[] = {
        {FILE_TYPE | 0644, 0x0F, 0044},   // everything denied
        {FILE_TYPE | 0644, 0x04, 0544},   // w denied: S_IWUSR cleared, e grants x
        {FILE_TYPE | 0755, 0x80, 0755},   // only h: nothing to change
        {FILE_TYPE | 0644, 0x80, 0744},   // e is allowed, so x appears
        {FILE_TYPE | 0644, 0x01, 0744},   // d never reaches the mode
        {FILE_TYPE | 0644, 0xFF00, 0744}, // bits above 7 are dropped
        {FILE_TYPE | 04755, 0x0F, 04055}, // set-user-ID survives
        {DIR_TYPE | 0755, 0x05, 0755},    // a directory keeps owner rwx
        {DIR_TYPE | 01000, 0x0F, 01700},  // ... whatever the protection
    };
    for (const Case& c : cases)
        EXPECT_EQ(mode_for_protection(c.mode, c.protection), c.result)
            << std::oct << c.mode << " " << std::hex << c.protection;
}

// Needed wherever a reader would show something else without the metadata files: an emulator
// shows ----rwed for an object without a sidecar (one reads no mode at all), this handler
// protection_from_mode of the object's mode.
TEST(MetadataNeeded, WhereAnyReaderWouldShowOtherwiseWithoutIt) {
    struct Case {
        ULONG protection;
        bool directory;
        ULONG mode;
        std::string_view comment;
        bool needed;
    } cases[] = {
        {0x00, false, 0755, "", false},   // ----rwed on rwx: every reader shows it
        {0x00, false, 0744, "", false},   // the group's and others' bits play no part
        {0x00, false, 0644, "", true},    // this handler would show ----rw-d
        {0x02, false, 0644, "", true},    // ----rw-d: an emulator would show ----rwed
        {0x0F, false, 0444, "", true},    // everything denied: the mode holds it, no emulator
        {0x05, false, 0555, "", true},    // w and d denied alike
        {0x01, false, 0755, "", true},    // d alone
        {0x80, false, 0755, "", true},    // h
        {0x10, false, 0755, "", true},    // a
        {0x00, false, 0755, "x", true},   // a comment
        {0xFF00, false, 0755, "", false}, // bits above 7 are not kept
        {0x00, true, 0755, "", false},    // a directory: its mode keeps owner rwx
        {0x00, true, 0555, "", false},    // ... whatever it says
        {0x05, true, 0755, "", true},     // any denial on a directory
        {0x08, true, 0755, "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(metadata_needed(with_protection(c.protection, c.comment), c.directory,
                                  (c.directory ? DIR_TYPE : FILE_TYPE) | c.mode),
                  c.needed)
            << std::hex << c.protection << " dir " << c.directory << " mode " << std::oct << c.mode
            << " '" << c.comment << "'";
}

TEST(MetadataNeeded, IgnoresTheDate) {
    MetaRecord meta = with_protection(0);
    meta.flags |= META_DATE;
    meta.date = {17000, 600, 25};
    EXPECT_FALSE(metadata_needed(meta, false, FILE_TYPE | 0755));
}

TEST(ProtectionText, ShowsFlagsPresentAndActionsAllowed) {
    struct Case {
        ULONG protection;
        std::string_view text;
    } cases[] = {
        {0x00, "----rwed"}, {0x0F, "--------"}, {0xF0, "hsparwed"},
        {0x40, "-s--rwed"}, {0x02, "----rw-d"}, {0xFFFFFF00, "----rwed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_protection_text(c.protection), c.text);
}

TEST(ProtectionText, ParsesEveryWordBackAndReadsOtherCharactersAsDashes) {
    for (ULONG p = 0; p < 256; ++p)
        EXPECT_EQ(parse_protection_text(format_protection_text(p)), p);
    EXPECT_EQ(parse_protection_text("----RWED"), 0x0Fu);
    EXPECT_EQ(parse_protection_text("HSPA----"), 0x0Fu);
    EXPECT_EQ(parse_protection_text("rwedhspa"), 0x0Fu); // letters out of place
    EXPECT_EQ(parse_protection_text("hs"), 0xCFu);       // missing positions are dashes
    EXPECT_EQ(parse_protection_text("----rwed tail"), 0x00u);
}

TEST(CreatedModes, MaskWithTheUmask) {
    EXPECT_EQ(created_file_mode(022), 0644u);
    EXPECT_EQ(created_directory_mode(022), 0755u);
    EXPECT_EQ(created_file_mode(0), 0666u);
    EXPECT_EQ(created_directory_mode(0), 0777u);
    EXPECT_EQ(created_file_mode(07077), 0600u); // only the permission bits of a umask count
    EXPECT_EQ(created_directory_mode(0777), 0u);
}

} // namespace
