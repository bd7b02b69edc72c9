// The NFS context and the mount: the gate every packet that needs the server passes, the mount on
// demand with its time-out, the loss of a mounted connection, and the packets parked meanwhile.
#pragma once

#include "core/handler_state.h"

// True when the packet may start its NFS work now; false when it has been parked or answered,
// and the caller does nothing more with it.
bool ensure_mounted(HandlerState& hs, DosPacket* packet);

// Puts the packet at the tail of mount_wait_queue, to be dispatched again after the next mount
// (or answered with the queue's failure).
void park_for_mount(HandlerState& hs, DosPacket* packet);

// Starts a mount on a fresh or the existing context for the packets on mount_wait_queue.
void start_mount(HandlerState& hs);

// Tick duty once the mount has gone unanswered for the time-out.
void mount_timed_out(HandlerState& hs);

// Drops a mounted connection; the next access mounts again.
void connection_lost(HandlerState& hs, const char* reason);

// Under HARD, with packets waiting: keep them for a later mount (true) instead of failing them,
// and hold the next mount back two ticks. The first hold of an outage says so in the log; the
// throttle lasts until a mount succeeds, so the line comes once however many mounts fail.
bool hold_for_hard_remount(HandlerState& hs);

// Answers every parked packet with the failure reply and the error, oldest first; returns how
// many there were.
LONG fail_mount_wait_queue(HandlerState& hs, LONG error);

// Destroys the NFS context if there is one, with teardown set while its outstanding calls are
// cancelled. Never called from inside an NFS callback.
void destroy_context(HandlerState& hs);

// Whether the remount throttle still holds mounts back at this tick.
bool mount_throttled(const HandlerState& hs);
