#include "connection/mount.h"

#include "core/reply.h"

bool ensure_mounted(HandlerState& hs, DosPacket* packet) {
    // This build has no NFS client yet: whatever needs the server is not a known action.
    reply_failure(hs, packet, ERROR_ACTION_NOT_KNOWN);
    return false;
}

LONG fail_mount_wait_queue(HandlerState& hs, LONG error) {
    LONG count = 0;
    while (MinNode* node = RemHead(&hs.mount_wait_queue)) {
        auto* message = reinterpret_cast<Message*>(node);
        reply_failure(hs, reinterpret_cast<DosPacket*>(message->mn_Node.ln_Name), error);
        ++count;
    }
    return count;
}

void destroy_context(HandlerState& hs) {
    if (hs.context == nullptr) return;
    hs.teardown = 1;
    nfs_destroy_context(hs.context);
    hs.teardown = 0;
    hs.context = nullptr;
    hs.check_in_flight = 0;
    hs.root_refresh_in_flight = 0;
    hs.space_refresh_in_flight = 0;
}
