// The handler's one loop: each turn waits once for signals and the NFS socket, then does what
// the wait revealed in a fixed order (socket, connection bookkeeping, requester, tick duties,
// notification replies, packets).
#pragma once

#include "core/handler_state.h"

constexpr UWORD NFS_POLLIN = 1;
constexpr UWORD NFS_POLLOUT = 4;
constexpr ULONG EMPTY_WAKEUP_LOG_EVERY = 500;
constexpr ULONG EMPTY_WAKEUP_DELAY_AFTER = 20;

// Waits for the signals in *mask and, when fd is 0 or more, for the readiness in events.
// Returns the readiness found (NFS_POLLIN, NFS_POLLOUT), 0 when only signals came, -1 when the
// wait failed; *mask holds the signals that arrived. A descriptor the wait's sets cannot hold
// fails at once with EBADF rather than being left out of the wait.
LONG wait_for_events(int fd, int events, ULONG* mask);

// Runs turns until an accepted ACTION_DIE/ACTION_SHUTDOWN (returned) or an orphan exit
// (nullptr).
DosPacket* run_main_loop(HandlerState& hs);

// Sends the tick request for the next two seconds.
void arm_tick(HandlerState& hs);
