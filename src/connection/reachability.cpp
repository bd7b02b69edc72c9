#include "connection/reachability.h"

#include "core/log.h"

void mark_unreachable(HandlerState& hs, const char* reason) {
    hs.unreachable = 1;
    hs.checks_cancelled = 0;
    hs.requester_retry = 0;
    log_line(hs, "!! server non raggiungibile (%s): errori immediati fino al ritorno", reason);
}

void mark_reachable(HandlerState& hs) {
    hs.unreachable = 0;
    hs.requester_retry = 0;
    hs.checks_cancelled = 0;
    hs.requester_signals = 0;
    log_line(hs, "   server di nuovo raggiungibile");
}
