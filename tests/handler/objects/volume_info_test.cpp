// The volume packets on a handler against the in-memory server: the server's figures, kept for
// the volume to stay visible while the server is away.
#include "support/handler_fixture.h"

#include "platform/exec.h"

namespace {

class VolumeInfo : public HandlerFixture {
  protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        nfs_statvfs_64 figures{};
        figures.f_bsize = figures.f_frsize = 4096;
        figures.f_blocks = 3 * (uint64_t(1) << 28); // 3 TiB
        figures.f_bfree = figures.f_bavail = uint64_t(1) << 28;
        nfs().set_statvfs(figures);
        info_ = static_cast<InfoData*>(AllocVec(sizeof(InfoData), MEMF_PUBLIC | MEMF_CLEAR));
    }
    void TearDown() override {
        FreeVec(info_);
        HandlerFixture::TearDown();
    }
    // ACTION_INFO, or ACTION_DISK_INFO, expected to succeed.
    const InfoData& info(bool disk_info = false) {
        std::memset(info_, 0x55, sizeof *info_);
        PacketResult r =
            disk_info ? send(ACTION_DISK_INFO, {MKBADDR(info_)}) : dos().Info(0, info_);
        EXPECT_EQ(r.res1, DOSTRUE);
        EXPECT_EQ(r.res2, 0);
        return *info_;
    }

    InfoData* info_ = nullptr;
};

TEST_F(VolumeInfo, TheServersFiguresWhileMountedAndTheCachedOnesWhileItIsAway) {
    nfs().add_file("/f");
    ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export TIMEOUT=2 LOG=$LOG").res1, DOSTRUE);
    EXPECT_EQ(info().id_NumBlocks, 1) << "no mount is started for the figures";
    EXPECT_EQ(nfs().count(NfsOp::mount), 0u);

    PacketResult root = dos().Lock(0, "");
    ASSERT_NE(root.res1, 0);
    const InfoData& mounted = info(true);
    EXPECT_EQ(mounted.id_BytesPerBlock, 2048);
    EXPECT_EQ(mounted.id_NumBlocks, 3 << 29);
    EXPECT_EQ(mounted.id_NumBlocksUsed, 1 << 30);
    EXPECT_EQ(mounted.id_InUse, DOSTRUE) << "a lock is held";
    EXPECT_EQ(mounted.id_DiskState, ID_VALIDATED);
    EXPECT_EQ(nfs().count(NfsOp::statvfs64), 1u);

    // The server stops answering; a lock times out and marks it unreachable.
    nfs().hold_replies(true);
    AsyncPacket waiting(port(), ACTION_LOCATE_OBJECT, {0, make_bstr("f"), SHARED_LOCK});
    for (int i = 0; i < 4 && !waiting.answered(); ++i)
        tick();
    ASSERT_EQ(waiting.wait().res2, ERROR_OBJECT_NOT_FOUND);
    FreeVec(BADDR(waiting.packet().dp_Arg2));
    nfs().reset_counts();
    EXPECT_EQ(info().id_NumBlocks, 3 << 29) << "the volume keeps its size";
    EXPECT_EQ(nfs().count(NfsOp::any), 0u);
    nfs().hold_replies(false);
    dos().UnLock(root.res1);
}

TEST_F(VolumeInfo, AReadOnlyVolumeIsWriteProtected) {
    ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export READONLY LOG=$LOG").res1, DOSTRUE);
    PacketResult root = dos().Lock(0, "");
    ASSERT_NE(root.res1, 0);
    EXPECT_EQ(info().id_DiskState, ID_WRITE_PROTECTED);
    EXPECT_EQ(info_->id_BytesPerBlock, 2048);
    dos().UnLock(root.res1);
    EXPECT_EQ(info().id_InUse, 0) << "nothing held";
}

// Figures answered from the cache are refreshed behind the answer once they are two ticks old,
// and the next answer has what the server says now.
TEST_F(VolumeInfo, CachedFiguresAreRefreshedBehindTheAnswer) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    PacketResult root = dos().Lock(0, "");
    ASSERT_NE(root.res1, 0);
    EXPECT_EQ(info().id_NumBlocksUsed, 1 << 30);
    EXPECT_EQ(nfs().count(NfsOp::statvfs64), 1u);
    EXPECT_EQ(info().id_NumBlocksUsed, 1 << 30);
    EXPECT_EQ(nfs().count(NfsOp::statvfs64), 1u) << "fresh figures are not asked for again";

    nfs_statvfs_64 fuller{};
    fuller.f_bsize = fuller.f_frsize = 4096;
    fuller.f_blocks = 3 * (uint64_t(1) << 28);
    fuller.f_bfree = fuller.f_bavail = 0;
    nfs().set_statvfs(fuller);
    tick(2);
    EXPECT_EQ(info().id_NumBlocksUsed, 1 << 30) << "answered from the cache at once";
    settle();
    EXPECT_EQ(nfs().count(NfsOp::statvfs64), 2u) << "and refreshed behind the answer";
    EXPECT_EQ(info().id_NumBlocksUsed, 3 << 29);
    dos().UnLock(root.res1);
}

} // namespace
