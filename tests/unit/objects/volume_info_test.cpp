#include "objects/volume_info.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr uint64_t P2(unsigned n) {
    return uint64_t(1) << n;
}

constexpr LONG MAX_COUNT = 0x7FFFFFFF;

TEST(FillInfoData, BlockSizeAndCountsFromTheStatistics) {
    struct Case {
        const char* what;
        uint64_t frsize, bsize, blocks, bfree;
        LONG block_size, num_blocks, used;
    } cases[] = {
        {"small volume, 512-byte blocks", 4096, 4096, 1000, 250, 512, 8000, 6000},
        {"frsize 0: the unit is bsize", 0, 4096, 1000, 250, 512, 8000, 6000},
        {"just below 2^40 bytes", 512, 512, P2(31) - 1, 0, 512, MAX_COUNT, MAX_COUNT},
        {"2^40 bytes: 1024-byte blocks", 512, 512, P2(31), P2(30), 1024, 1 << 30, 1 << 29},
        // 1024-byte blocks would need 3 x 2^30 of them, not below 2^31.
        {"3 TiB: 2048-byte blocks", 4096, 4096, 3 * P2(28), 3 * P2(27), 2048, 3 << 29, 3 << 28},
        {"zero blocks show one used block", 4096, 4096, 0, 0, 512, 1, 1},
        {"2^61 bytes: the block size stops at 2^30", 4096, 4096, P2(49), 0, 1 << 30, MAX_COUNT,
         MAX_COUNT},
        {"2^63 bytes", 4096, 4096, P2(51), P2(51) - P2(48), 1 << 30, MAX_COUNT, 1 << 30},
        {"blocks x unit beyond 64 bits", P2(20), P2(20), P2(50), 0, 1 << 30, MAX_COUNT, MAX_COUNT},
        {"more free than total: nothing used", 4096, 4096, 1000, 2000, 512, 8000, 0},
    };
    HandlerState hs;
    for (const Case& c : cases) {
        nfs_statvfs_64 stats{};
        stats.f_frsize = c.frsize;
        stats.f_bsize = c.bsize;
        stats.f_blocks = c.blocks;
        stats.f_bfree = c.bfree;
        stats.f_bavail = c.bfree;
        InfoData info;
        fill_info_data(hs, &info, &stats);
        EXPECT_EQ(info.id_BytesPerBlock, c.block_size) << c.what;
        EXPECT_EQ(info.id_NumBlocks, c.num_blocks) << c.what;
        EXPECT_EQ(info.id_NumBlocksUsed, c.used) << c.what;
    }
}

TEST(FillInfoData, StateAndUseFromTheHandler) {
    HandlerState hs;
    InfoData info;
    fill_info_data(hs, &info, nullptr);
    EXPECT_EQ(info.id_DiskState, ID_VALIDATED);
    EXPECT_EQ(info.id_InUse, 0);
    EXPECT_EQ(info.id_NumBlocks, 1);
    EXPECT_EQ(info.id_NumBlocksUsed, 1);
    EXPECT_EQ(info.id_BytesPerBlock, 512);

    hs.config.read_only = 1;
    hs.lock_count = 1;
    fill_info_data(hs, &info, nullptr);
    EXPECT_EQ(info.id_DiskState, ID_WRITE_PROTECTED);
    EXPECT_EQ(info.id_InUse, DOSTRUE);

    hs.lock_count = 0;
    hs.open_file_count = 2;
    fill_info_data(hs, &info, nullptr);
    EXPECT_EQ(info.id_InUse, DOSTRUE);
}

} // namespace
