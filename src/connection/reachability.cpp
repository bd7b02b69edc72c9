#include "connection/reachability.h"

#include "connection/mount.h"
#include "core/log.h"

void mark_unreachable(HandlerState& hs, const char* reason) {
    hs.unreachable = 1;
    hs.checks_cancelled = 0;
    hs.requester_retry = 0;
    log_line(hs, "!! server non raggiungibile (%s): errori immediati fino al ritorno", reason);
    // No mount starts from here on, so the packets parked for one get the answer every packet
    // gets now.
    fail_mount_wait_queue(hs, ERROR_OBJECT_NOT_FOUND);
}

void mark_reachable(HandlerState& hs) {
    hs.unreachable = 0;
    hs.requester_retry = 0;
    hs.checks_cancelled = 0;
    hs.requester_signals = 0;
    log_line(hs, "   server di nuovo raggiungibile");
}
