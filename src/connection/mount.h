// The NFS connection as the packet path sees it: the mount gate and the parked packets.
#pragma once

#include "core/handler_state.h"

// True when the packet may start its NFS work now; false when it has been parked or answered,
// and the caller does nothing more with it.
bool ensure_mounted(HandlerState& hs, DosPacket* packet);

// Answers every parked packet with the failure reply and the error, oldest first; returns how
// many there were.
LONG fail_mount_wait_queue(HandlerState& hs, LONG error);

// Destroys the NFS context if there is one, with teardown set while its outstanding calls are
// cancelled. Never called from inside an NFS callback.
void destroy_context(HandlerState& hs);
