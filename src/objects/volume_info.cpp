#include "objects/volume_info.h"

#include "core/reply.h"

namespace {
constexpr uint64_t LARGE_VOLUME_BYTES = uint64_t(1) << 40;
constexpr uint64_t MAX_BLOCKS = uint64_t(1) << 31;
} // namespace

void fill_info_data(const HandlerState& hs, InfoData* info, const nfs_statvfs_64* stats) {
    std::memset(info, 0, sizeof *info);
    info->id_DiskState = hs.config.read_only ? ID_WRITE_PROTECTED : ID_VALIDATED;
    info->id_DiskType = ID_NFS_DISK;
    info->id_VolumeNode = hs.volume_node ? MKBADDR(hs.volume_node) : 0;
    info->id_InUse = (hs.lock_count != 0 || hs.open_file_count != 0) ? DOSTRUE : 0;
    if (stats == nullptr) {
        info->id_NumBlocks = 1;
        info->id_NumBlocksUsed = 1;
        info->id_BytesPerBlock = 512;
        return;
    }
    uint64_t unit = stats->f_frsize ? stats->f_frsize : stats->f_bsize;
    uint64_t total = stats->f_blocks * unit;
    uint64_t used = (stats->f_blocks - stats->f_bfree) * unit;
    uint64_t block = 512;
    if (total >= LARGE_VOLUME_BYTES)
        for (block = 1024; total / block >= MAX_BLOCKS; block *= 2) {
        }
    info->id_BytesPerBlock = static_cast<LONG>(block);
    info->id_NumBlocks = static_cast<LONG>(static_cast<ULONG>(total / block));
    info->id_NumBlocksUsed = static_cast<LONG>(static_cast<ULONG>(used / block));
    if (info->id_NumBlocks <= 0) info->id_NumBlocks = info->id_NumBlocksUsed = 1;
}

void start_info(HandlerState& hs, DosPacket* packet, InfoData* info) {
    if (info == nullptr) {
        reply_failure(hs, packet, ERROR_REQUIRED_ARG_MISSING);
        return;
    }
    fill_info_data(hs, info, hs.space_info_valid ? &hs.space_info : nullptr);
    reply_packet(hs, packet, DOSTRUE, 0);
}
