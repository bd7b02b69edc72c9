#include "metadata/file_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "metadata/big_endian.h"

namespace {

constexpr ULONG FILE_MODE = 0100644;
constexpr ULONG DIR_MODE = 0040755;
constexpr QUAD MARCH_5_2024_14_07_09_UTC = 1709647629;
constexpr LONG MARCH_5_2024_DAYS = 16865; // since 1978-01-01

const ZoneRule UTC{};

uint64_t load_be64(const FileInfoBlock& fib, std::size_t offset) {
    const auto* p = reinterpret_cast<const uint8_t*>(&fib) + offset;
    return uint64_t{load_be32(p)} << 32 | load_be32(p + 4);
}

std::string counted(const char* field) {
    return std::string(field + 1, static_cast<unsigned char>(field[0]));
}

FibObject file(std::string_view name, UQUAD size = 0) {
    FibObject object;
    object.name = name;
    object.kind = NFS_KIND_FILE;
    object.mode = FILE_MODE;
    object.size = size;
    object.mtime = MARCH_5_2024_14_07_09_UTC;
    return object;
}

FileInfoBlock filled(const FibObject& object, const MetaRecord* meta = nullptr,
                     const ZoneRule& zone = UTC) {
    FileInfoBlock fib;
    std::memset(&fib, 0xA5, sizeof fib); // what was there before must not show
    fill_file_info(fib, object, meta, zone, "Work", false);
    return fib;
}

TEST(FillFileInfo, ReportsSizesAndBlocksIn32And64Bits) {
    struct Case {
        UQUAD size;
        LONG size32;
        LONG blocks32;
        UQUAD blocks;
    } cases[] = {
        {0, 0, 0, 0},
        {1, 1, 1, 1},
        {512, 512, 1, 1},
        {513, 513, 2, 2},
        {0x7FFFFFFF, 0x7FFFFFFF, 4194304, 4194304},
        {0x80000000, 0, 4194304, 4194304}, // 2^31 bytes no longer fit fib_Size
        {0x100000000ull + 5, 0, 8388609, 8388609},
        {0x2000000000000ull, 0, 0, 0x10000000000ull}, // block count beyond 32 bits
        {~0ull, 0, 0, 1ull << 55},                    // no wrap near 2^64
    };
    for (const Case& c : cases) {
        FileInfoBlock fib = filled(file("f", c.size));
        EXPECT_EQ(fib.fib_Size, c.size32) << c.size;
        EXPECT_EQ(fib.fib_NumBlocks, c.blocks32) << c.size;
        EXPECT_EQ(load_be64(fib, FIB_SIZE64_OFFSET), c.size) << c.size;
        EXPECT_EQ(load_be64(fib, FIB_BLOCKS64_OFFSET), c.blocks) << c.size;
    }
}

TEST(FillFileInfo, FillsAFileFromItsAttributes) {
    FibObject object = file("Readme", 100);
    object.uid = 0x12345;
    object.gid = 0xFFFF0064;
    object.inode = 0x100000002ull;
    FileInfoBlock fib = filled(object);

    EXPECT_EQ(counted(fib.fib_FileName), "Readme");
    EXPECT_EQ(fib.fib_FileName[7], '\0');
    EXPECT_EQ(fib.fib_DiskKey, 2);
    EXPECT_EQ(fib.fib_DirEntryType, ST_FILE);
    EXPECT_EQ(fib.fib_EntryType, ST_FILE);
    EXPECT_EQ(fib.fib_Protection, 0x02); // 0644: not executable
    EXPECT_EQ(fib.fib_Date.ds_Days, MARCH_5_2024_DAYS);
    EXPECT_EQ(fib.fib_Date.ds_Minute, 14 * 60 + 7);
    EXPECT_EQ(fib.fib_Date.ds_Tick, 9 * 50);
    EXPECT_EQ(fib.fib_Comment[0], 0);
    EXPECT_EQ(fib.fib_OwnerUID, 0x2345);
    EXPECT_EQ(fib.fib_OwnerGID, 0x0064);
    for (std::size_t i = FIB_BLOCKS64_OFFSET + 8; i < sizeof fib; ++i)
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&fib)[i], 0) << "byte " << i;
}

TEST(FillFileInfo, ShowsTheDateInTheGivenZone) {
    ZoneRule zone;
    set_fixed_zone(zone, -3600); // one hour east of Greenwich
    FileInfoBlock fib = filled(file("f"), nullptr, zone);
    EXPECT_EQ(fib.fib_Date.ds_Minute, 15 * 60 + 7);
}

TEST(FillFileInfo, ClassifiesEntriesByKind) {
    struct Case {
        ULONG kind;
        LONG type;
    } cases[] = {
        {NFS_KIND_FILE, ST_FILE},
        {NFS_KIND_DIRECTORY, ST_USERDIR},
        {NFS_KIND_SYMLINK, ST_FILE}, // a link the listing could not resolve
        {4, ST_FILE},                // devices and the like
    };
    for (const Case& c : cases) {
        FibObject object = file("x", 4096);
        object.kind = c.kind;
        FileInfoBlock fib = filled(object);
        EXPECT_EQ(fib.fib_DirEntryType, c.type) << c.kind;
        EXPECT_EQ(fib.fib_EntryType, c.type) << c.kind;
    }
}

TEST(FillFileInfo, DirectoriesShowNoSizeButTheirBlocks) {
    FibObject object = file("dir", 4096);
    object.kind = NFS_KIND_DIRECTORY;
    object.mode = DIR_MODE;
    FileInfoBlock fib = filled(object);
    EXPECT_EQ(fib.fib_Size, 0);
    EXPECT_EQ(load_be64(fib, FIB_SIZE64_OFFSET), 0u);
    EXPECT_EQ(fib.fib_NumBlocks, 8);
    EXPECT_EQ(load_be64(fib, FIB_BLOCKS64_OFFSET), 8u);
    EXPECT_EQ(fib.fib_Protection, 0);
}

TEST(FillFileInfo, CutsLongNamesTo106Characters) {
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {std::string(105, 'a'), std::string(105, 'a')},
        {std::string(106, 'a'), std::string(106, 'a')},
        {std::string(107, 'a'), std::string(106, 'a')},
        {std::string(300, 'a'), std::string(106, 'a')},
        // escapes count toward the limit, and one that does not fit is left out
        {std::string(103, 'a') + ":", std::string(103, 'a') + "%3A"},
        {std::string(104, 'a') + ":", std::string(104, 'a')},
        {"caf\xC3\xA9", "caf\xE9"},
    };
    for (const Case& c : cases) {
        FileInfoBlock fib = filled(file(c.name));
        EXPECT_EQ(counted(fib.fib_FileName), c.shown) << c.name;
        EXPECT_EQ(fib.fib_FileName[1 + c.shown.size()], '\0');
    }
}

TEST(FillFileInfo, PassesRawNamesThrough) {
    FileInfoBlock fib;
    fill_file_info(fib, file("caf\xC3\xA9:"), nullptr, UTC, "Work", true);
    EXPECT_EQ(counted(fib.fib_FileName), "caf\xC3\xA9:");
}

TEST(FillFileInfo, MetadataReplacesWhatItMarksValid) {
    MetaRecord meta;
    meta.flags = META_PROTECTION | META_DATE | META_COMMENT;
    meta.protection = 0x04; // the server mode has since changed: the metadata wins
    meta.date = {100, 200, 33};
    set_meta_comment(meta, std::string(79, 'c'));
    FileInfoBlock fib = filled(file("f"), &meta);
    EXPECT_EQ(fib.fib_Protection, 0x04);
    EXPECT_EQ(fib.fib_Date.ds_Days, 100);
    EXPECT_EQ(fib.fib_Date.ds_Minute, 200);
    EXPECT_EQ(fib.fib_Date.ds_Tick, 33);
    EXPECT_EQ(counted(fib.fib_Comment), std::string(79, 'c'));

    meta.flags = META_COMMENT;
    meta.protection = 0x0F;
    set_meta_comment(meta, "note");
    fib = filled(file("f"), &meta);
    EXPECT_EQ(fib.fib_Protection, 0x02);
    EXPECT_EQ(fib.fib_Date.ds_Days, MARCH_5_2024_DAYS);
    EXPECT_EQ(counted(fib.fib_Comment), "note");
}

TEST(FillFileInfo, TheRootShowsTheVolumeAndNoMetadata) {
    MetaRecord meta;
    meta.flags = META_PROTECTION | META_DATE | META_COMMENT;
    meta.protection = 0xF0;
    set_meta_comment(meta, "ignored");
    FibObject root = file("", 4096);
    root.kind = NFS_KIND_DIRECTORY;
    root.mode = DIR_MODE;
    root.is_root = true;
    FileInfoBlock fib = filled(root, &meta);
    EXPECT_EQ(counted(fib.fib_FileName), "Work");
    EXPECT_EQ(fib.fib_DirEntryType, ST_ROOT);
    EXPECT_EQ(fib.fib_EntryType, ST_ROOT);
    EXPECT_EQ(fib.fib_Protection, 0);
    EXPECT_EQ(fib.fib_Size, 0);
    EXPECT_EQ(fib.fib_Comment[0], 0);
    EXPECT_EQ(fib.fib_Date.ds_Days, MARCH_5_2024_DAYS);

    std::string long_volume(120, 'V');
    fill_file_info(fib, root, nullptr, UTC, long_volume, false);
    EXPECT_EQ(counted(fib.fib_FileName), std::string(107, 'V'));
}

TEST(FillFileInfoFromStat, TakesNameKindAndRootFromThePath) {
    struct Case {
        std::string_view path;
        ULONG mode;
        std::string_view name;
        LONG type;
    } cases[] = {
        {"/dir/File", FILE_MODE, "File", ST_FILE}, {"/dir/sub", DIR_MODE, "sub", ST_USERDIR},
        {"/link", 0120777, "link", ST_FILE},       {"plain", FILE_MODE, "plain", ST_FILE},
        {"/", DIR_MODE, "Work", ST_ROOT},
    };
    for (const Case& c : cases) {
        nfs_stat_64 stat{};
        stat.nfs_mode = c.mode;
        stat.nfs_size = 3000;
        stat.nfs_ino = 77;
        stat.nfs_uid = 1000;
        stat.nfs_gid = 100;
        stat.nfs_mtime = MARCH_5_2024_14_07_09_UTC;
        stat.nfs_mtime_nsec = 999999999; // not used
        FileInfoBlock fib;
        fill_file_info_from_stat(fib, c.path, stat, nullptr, UTC, "Work", false);
        EXPECT_EQ(counted(fib.fib_FileName), c.name) << c.path;
        EXPECT_EQ(fib.fib_DirEntryType, c.type) << c.path;
        EXPECT_EQ(fib.fib_Size, c.type == ST_FILE ? 3000 : 0) << c.path;
        EXPECT_EQ(fib.fib_NumBlocks, 6) << c.path;
        EXPECT_EQ(fib.fib_DiskKey, 77);
        EXPECT_EQ(fib.fib_OwnerUID, 1000);
        EXPECT_EQ(fib.fib_OwnerGID, 100);
        EXPECT_EQ(fib.fib_Date.ds_Tick, 9 * 50) << c.path;
    }
}

} // namespace
