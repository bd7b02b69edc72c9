// ACTION_INFO against the real server: the volume's size is the export's file system size, and
// its use that file system's.
#include "real_server_fixture.h"

#include "platform/exec.h"

#include <sys/statvfs.h>

#include <cstring>

namespace {

using RealServerVolumeInfo = RealServerHandler;

TEST_F(RealServerVolumeInfo, SizeAndUseAreTheExportsFileSystems) {
    ASSERT_EQ(start().res1, DOSTRUE);
    lock(0, ""); // mounts
    auto* info = static_cast<InfoData*>(AllocVec(sizeof(InfoData), MEMF_PUBLIC | MEMF_CLEAR));
    ASSERT_NE(info, nullptr);
    PacketResult r = dos().Info(0, info);
    struct statvfs local_figures {};
    ASSERT_EQ(::statvfs(export_dir().c_str(), &local_figures), 0) << export_dir();
    EXPECT_EQ(r.res1, DOSTRUE);

    const uint64_t unit = local_figures.f_frsize ? local_figures.f_frsize : local_figures.f_bsize;
    const uint64_t size = uint64_t(local_figures.f_blocks) * unit;
    const uint64_t used = uint64_t(local_figures.f_blocks - local_figures.f_bfree) * unit;
    const auto block = static_cast<uint64_t>(info->id_BytesPerBlock);
    EXPECT_EQ(uint64_t(static_cast<ULONG>(info->id_NumBlocks)) * block, size);
    // The disk is shared with whatever else runs meanwhile.
    const double shown_used = double(static_cast<ULONG>(info->id_NumBlocksUsed)) * double(block);
    EXPECT_NEAR(shown_used, double(used), double(used) * 0.01);
    EXPECT_EQ(info->id_DiskState, ID_VALIDATED);
    EXPECT_EQ(info->id_InUse, DOSTRUE) << "the root is locked";
    FreeVec(info);
    end_handler();
}

} // namespace
