#include "objects/volume_info.h"

#include "connection/reachability.h"
#include "core/log.h"
#include "core/reply.h"
#include "objects/object_request.h"

namespace {
constexpr uint64_t LARGE_VOLUME_BYTES = uint64_t(1) << 40;
constexpr uint64_t MAX_BLOCKS = uint64_t(1) << 31;
// The largest block size a LONG holds as a power of two; beyond it the counts are clamped.
constexpr uint64_t MAX_BLOCK_SIZE = uint64_t(1) << 30;

// A block count that a LONG holds.
LONG clamped_count(uint64_t blocks) {
    return static_cast<LONG>(blocks < MAX_BLOCKS ? blocks : MAX_BLOCKS - 1);
}

// blocks x unit, saturated rather than wrapped: a server's figures are not to be trusted.
uint64_t bytes_of(uint64_t blocks, uint64_t unit) {
    if (unit != 0 && blocks > UINT64_MAX / unit) return UINT64_MAX;
    return blocks * unit;
}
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
    uint64_t total = bytes_of(stats->f_blocks, unit);
    uint64_t used_blocks = stats->f_bfree < stats->f_blocks ? stats->f_blocks - stats->f_bfree : 0;
    uint64_t used = bytes_of(used_blocks, unit);
    uint64_t block = 512;
    if (total >= LARGE_VOLUME_BYTES)
        for (block = 1024; total / block >= MAX_BLOCKS && block < MAX_BLOCK_SIZE; block *= 2) {
        }
    info->id_BytesPerBlock = static_cast<LONG>(block);
    info->id_NumBlocks = clamped_count(total / block);
    info->id_NumBlocksUsed = clamped_count(used / block);
    if (info->id_NumBlocks <= 0) info->id_NumBlocks = info->id_NumBlocksUsed = 1;
}

namespace {

InfoData* info_of(const ObjectRequest& request) {
    return reinterpret_cast<InfoData*>(request.value);
}

// The default figures after the server gave none. The record ends first, answering nobody and
// with no success to report: a desktop that polls Info must not refill the failure budget of a
// connection that keeps failing.
void answer_without_figures(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    DosPacket* packet = request->packet;
    fill_info_data(hs, info_of(*request), nullptr);
    request->packet = nullptr;
    complete_request(std::move(request), DOSFALSE, 0);
    reply_packet(hs, packet, DOSTRUE, 0);
}

void on_statvfs_done(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    HandlerState& hs = *request->hs;
    if (status < 0) {
        log_line(hs, "!! statvfs /: %ld", long(status));
        return answer_without_figures(std::move(request));
    }
    keep_space_info(hs, *static_cast<const nfs_statvfs_64*>(data));
    fill_info_data(hs, info_of(*request), &hs.space_info);
    complete_request(std::move(request), DOSTRUE, 0);
}

} // namespace

void start_info(HandlerState& hs, DosPacket* packet, InfoData* info) {
    if (info == nullptr) {
        reply_failure(hs, packet, ERROR_REQUIRED_ARG_MISSING);
        return;
    }
    if (hs.space_info_valid) {
        fill_info_data(hs, info, &hs.space_info);
        reply_packet(hs, packet, DOSTRUE, 0);
        // The figures answered stay current behind the answer (when they are old enough).
        return refresh_space_info(hs);
    }
    // Never a mount and never a wait for one: without a connection the default figures do.
    if (hs.connection_state != MOUNTED || hs.unreachable || !hs.context) {
        fill_info_data(hs, info, nullptr);
        return reply_packet(hs, packet, DOSTRUE, 0);
    }
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    request->value = reinterpret_cast<SIPTR>(info);
    ObjectRequest* raw = request.release();
    if (hs.context->statvfs64_async("/", on_statvfs_done, raw) != 0)
        answer_without_figures(adopt_object(raw));
}
