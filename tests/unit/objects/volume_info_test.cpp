#include "objects/volume_info.h"

#include "platform/host_dos.h"
#include "support/fake_nfs.h"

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

// ACTION_INFO on a mounted connection to the fake server, answered on a port of the test's.
class InfoPacket : public ::testing::Test {
  protected:
    void SetUp() override {
        hs.context = mount_fake_context(server, backend);
        ASSERT_TRUE(hs.context);
        hs.connection_state = MOUNTED;
        NewMinList(&hs.mount_wait_queue);
        reply = CreateMsgPort();
        init_standard_packet(&sp);
        sp.sp_Pkt.dp_Type = ACTION_INFO;
        nfs_statvfs_64 figures{};
        figures.f_bsize = figures.f_frsize = 4096;
        figures.f_blocks = 1000;
        figures.f_bfree = figures.f_bavail = 250;
        server.set_statvfs(figures);
        server.reset_counts();
    }
    void TearDown() override { DeleteMsgPort(reply); }

    // Sends the packet and serves the server until it is answered; false when it was not.
    bool info() {
        std::memset(&data, 0x55, sizeof data);
        sp.sp_Pkt.dp_Port = reply;
        sp.sp_Msg.mn_ReplyPort = reply;
        start_info(hs, &sp.sp_Pkt, &data);
        serve_until_idle(server, *hs.context);
        if (GetMsg(reply) == nullptr) return false;
        EXPECT_EQ(sp.sp_Pkt.dp_Res1, DOSTRUE);
        EXPECT_EQ(sp.sp_Pkt.dp_Res2, 0);
        return true;
    }

    FakeNfsServer server;
    FakeNfsBackend backend{server};
    HandlerState hs;
    StandardPacket sp;
    MsgPort* reply = nullptr;
    InfoData data{};
};

TEST_F(InfoPacket, AsksTheServerOnceAndThenAnswersFromTheCache) {
    hs.ticks = 7;
    ASSERT_TRUE(info());
    EXPECT_EQ(data.id_NumBlocks, 8000);
    EXPECT_EQ(data.id_NumBlocksUsed, 6000);
    EXPECT_EQ(server.count(NfsOp::statvfs64), 1u);
    EXPECT_EQ(server.calls().at(0).path, "/");
    EXPECT_TRUE(hs.space_info_valid);
    EXPECT_EQ(hs.space_info_tick, 7u);

    nfs_statvfs_64 grown = hs.space_info;
    grown.f_blocks = 2000;
    server.set_statvfs(grown);
    ASSERT_TRUE(info());
    EXPECT_EQ(data.id_NumBlocks, 8000) << "the cached figures";
    EXPECT_EQ(server.count(NfsOp::statvfs64), 1u);
}

TEST_F(InfoPacket, DefaultFiguresWithoutTheServer) {
    struct Case {
        const char* what;
        ConnectionState state;
        WORD unreachable;
    } cases[] = {
        {"not mounted", IDLE, 0},
        {"mounting", MOUNTING, 0},
        {"unreachable", MOUNTED, 1},
    };
    for (const Case& c : cases) {
        hs.connection_state = c.state;
        hs.unreachable = c.unreachable;
        ASSERT_TRUE(info()) << c.what;
        EXPECT_EQ(data.id_NumBlocks, 1) << c.what;
        EXPECT_EQ(data.id_NumBlocksUsed, 1) << c.what;
        EXPECT_EQ(data.id_BytesPerBlock, 512) << c.what;
    }
    EXPECT_EQ(server.count(NfsOp::any), 0u);
    EXPECT_FALSE(hs.space_info_valid);
}

TEST_F(InfoPacket, AFailedStatvfsGivesDefaultFiguresAndIsNoSuccess) {
    hs.failure_count = 5;
    server.fail_next(NfsOp::statvfs64, nfs_status::io);
    ASSERT_TRUE(info());
    EXPECT_EQ(data.id_NumBlocks, 1);
    EXPECT_EQ(data.id_BytesPerBlock, 512);
    EXPECT_FALSE(hs.space_info_valid);
    EXPECT_EQ(hs.failure_count, 5u) << "default figures are no success of the connection";

    server.refuse_next_start(NfsOp::statvfs64);
    ASSERT_TRUE(info());
    EXPECT_EQ(data.id_NumBlocks, 1);
    EXPECT_EQ(hs.failure_count, 5u);

    ASSERT_TRUE(info());
    EXPECT_EQ(data.id_NumBlocks, 8000) << "the server is asked again";
    EXPECT_EQ(hs.failure_count, 0u) << "real figures are a success";
}

} // namespace
