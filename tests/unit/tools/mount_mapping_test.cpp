#include "tools/mount_mapping.h"

#include "platform/dos_errors.h"
#include "platform/dos_records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace {

TEST(MountMapping, DosErrorsBecomeTheNearestErrno) {
    const struct {
        LONG dos;
        int host;
    } cases[] = {
        {0, 0},
        {ERROR_OBJECT_NOT_FOUND, ENOENT},
        {ERROR_DIR_NOT_FOUND, ENOENT},
        {ERROR_OBJECT_EXISTS, EEXIST},
        {ERROR_DIRECTORY_NOT_EMPTY, ENOTEMPTY},
        {ERROR_OBJECT_IN_USE, EBUSY},
        {ERROR_DELETE_PROTECTED, EACCES},
        {ERROR_WRITE_PROTECTED, EACCES},
        {ERROR_READ_PROTECTED, EACCES},
        {ERROR_DISK_WRITE_PROTECTED, EROFS},
        {ERROR_ACTION_NOT_KNOWN, ENOSYS},
        {ERROR_DISK_FULL, ENOSPC},
        {ERROR_INVALID_COMPONENT_NAME, EINVAL},
        {ERROR_OBJECT_WRONG_TYPE, ENOTDIR},
        {ERROR_LINE_TOO_LONG, ENAMETOOLONG},
        {ERROR_COMMENT_TOO_BIG, ERANGE},
        {ERROR_NO_DISK, ENOTCONN},
        {ERROR_OBJECT_TOO_LARGE, EFBIG},
        {12345, EIO}, // only what the table does not know
    };
    for (const auto& c : cases)
        EXPECT_EQ(errno_for_dos_error(c.dos), c.host) << c.dos;
    // Every code the system names has an errno of its own.
    for (LONG code = 100; code < 310; ++code)
        if (*dos_error_text(code)) {
            EXPECT_NE(errno_for_dos_error(code), EIO) << code << " " << dos_error_text(code);
        }
}

TEST(MountMapping, ProtectionAndModeGoBothWays) {
    const struct {
        LONG protection;
        mode_t mode;
    } shown[] = {
        {0, 0755},                                      // ----rwed
        {FIBF_WRITE | FIBF_DELETE, 0555},               // ----r-e-
        {FIBF_EXECUTE, 0644},                           // ----rw-d
        {FIBF_READ | FIBF_WRITE | FIBF_EXECUTE, 0},     // nothing allowed
        {FIBF_READ, 0311},                              // w and e without r
        {FIBF_HOLD | FIBF_SCRIPT | FIBF_ARCHIVE, 0755}, // flags do not show
    };
    for (const auto& c : shown)
        EXPECT_EQ(mode_for_protection_word(c.protection), c.mode) << std::hex << c.protection;

    const struct {
        LONG current;
        mode_t mode;
        LONG after;
    } changed[] = {
        {0, 0644, FIBF_EXECUTE},
        // A read-only file stays deletable, as POSIX has it (rm of git's 0444 objects).
        {0, 0500, FIBF_WRITE},
        {0, 0444, FIBF_WRITE | FIBF_EXECUTE},
        // h, s, p, a, d and the bits above the eight stay; the group's and others' bits count not.
        {FIBF_READ | FIBF_WRITE | FIBF_EXECUTE | FIBF_DELETE, 0700, FIBF_DELETE},
        {0x10000 | FIBF_SCRIPT | FIBF_ARCHIVE, 0077,
         0x10000 | FIBF_SCRIPT | FIBF_ARCHIVE | FIBF_READ | FIBF_WRITE | FIBF_EXECUTE},
    };
    for (const auto& c : changed)
        EXPECT_EQ(protection_after_chmod(c.current, c.mode), c.after)
            << std::hex << c.current << " " << std::oct << c.mode;
}

TEST(MountMapping, TheProtectionAttributeIsListsText) {
    EXPECT_EQ(protection_attribute_text(0), "----rwed");
    EXPECT_EQ(protection_attribute_text(FIBF_SCRIPT | FIBF_WRITE | FIBF_DELETE), "-s--r-e-");

    EXPECT_EQ(protection_from_attribute("-s--r-e-", 0), FIBF_SCRIPT | FIBF_WRITE | FIBF_DELETE);
    EXPECT_EQ(protection_from_attribute("hsparwed", 0x300 | FIBF_READ), 0x300 | 0xF0);
    EXPECT_EQ(protection_from_attribute("--------", 0), 0x0F);
    for (const char* refused : {"", "rwed", "----rwedx", "----RWED", "----wred", "----rw d"})
        EXPECT_FALSE(protection_from_attribute(refused, 0)) << refused;
}

TEST(MountMapping, NamesConvertBothWaysAndKeepWhatTheyMean) {
    const struct {
        const char* host;
        const char* amiga;
    } cases[] = {
        {"ReadMe.txt", "ReadMe.txt"},
        {"caf\xC3\xA9", "caf\xE9"}, // Latin-1 stays a character
        {"\xE2\x82\xAC"
         "uro",
         "%E2%82%ACuro"}, // what Latin-1 lacks: its UTF-8 bytes escaped
        {"50%", "50%25"}, // a '%' of the name is not an escape
        {"%41", "%2541"},
        {"a:b", "a%3Ab"},       // a ':' would end a volume name
        {"\xC2\x85", "%C2%85"}, // C1 controls, as the handler shows them
        {"bad\xFF", "bad%FF"},  // a byte that is no UTF-8 passes as it is
    };
    for (const auto& c : cases) {
        EXPECT_EQ(amiga_name_of(c.host), c.amiga) << c.host;
        EXPECT_EQ(host_name_of(c.amiga), c.host) << c.amiga;
    }
    // What the handler lists for a name it cannot show in Latin-1 reads back as the server's.
    EXPECT_EQ(host_name_of("%E4%B8%AD"), "\xE4\xB8\xAD");
    EXPECT_EQ(host_name_of("100%"), "100%") << "a bare '%' begins no escape";
    EXPECT_EQ(amiga_name_of("50%", true), "50%") << "RAW passes names as they are";
    EXPECT_EQ(host_name_of("%41", true), "%41");
}

TEST(MountMapping, NamesPastTheListingsLengthAreTooLong) {
    const std::string longest(MOUNT_NAME_MAX, 'x');
    EXPECT_TRUE(amiga_name_of(longest));
    EXPECT_FALSE(amiga_name_of(longest + "x"));
    // Counted as the volume spells them: 105 characters and one escape are 108.
    EXPECT_FALSE(amiga_name_of(std::string(MOUNT_NAME_MAX - 1, 'x') + "%"));
    // 106 Latin-1 characters are 212 bytes of UTF-8 and still fit.
    std::string accents;
    for (std::size_t i = 0; i < MOUNT_NAME_MAX; ++i)
        accents += "\xC3\xA9";
    EXPECT_TRUE(amiga_name_of(accents));
    EXPECT_FALSE(amiga_components_of("/a/" + longest + "x/b"));
    EXPECT_FALSE(amiga_name_of(longest + "x", true));
}

TEST(MountMapping, PathsSplitIntoPiecesOnePacketCarries) {
    EXPECT_EQ(amiga_components_of("/"), std::vector<std::string>{});
    EXPECT_EQ(amiga_components_of("/a/caf\xC3\xA9/x:y"),
              (std::vector<std::string>{"a", "caf\xE9", "x%3Ay"}));
    EXPECT_EQ(path_pieces({}), std::vector<std::string>{});
    EXPECT_EQ(path_pieces({"a", "b", "c"}), std::vector<std::string>{"a/b/c"});

    // A deep path: every piece fits, joined again they are the path.
    const std::string component(100, 'd');
    std::vector<std::string> deep(7, component);
    std::vector<std::string> pieces = path_pieces(deep);
    ASSERT_EQ(pieces.size(), 4u);
    std::string joined;
    for (const std::string& piece : pieces) {
        EXPECT_LE(piece.size(), MOUNT_PACKET_NAME_MAX);
        joined += (joined.empty() ? "" : "/") + piece;
    }
    std::string whole;
    for (const std::string& c : deep)
        whole += (whole.empty() ? "" : "/") + c;
    EXPECT_EQ(joined, whole);
    // Exactly full: 2 x 127 + '/' = 255.
    EXPECT_EQ(path_pieces({std::string(127, 'a'), std::string(127, 'b')}, 255).size(), 1u);
    EXPECT_EQ(path_pieces({std::string(127, 'a'), std::string(128, 'b')}, 255).size(), 2u);
}

} // namespace
