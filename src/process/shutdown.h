// When the handler may end: on ACTION_DIE or ACTION_SHUTDOWN while nothing on the volume is in
// use, or by itself once its DeviceNode has left the device list.
#pragma once

#include "core/handler_state.h"

constexpr ULONG ORPHAN_CHECK_TICKS = 5;

// Locks, open files, notifications or unreturned notification messages hold the volume.
bool volume_in_use(const HandlerState& hs);

// ACTION_DIE or ACTION_SHUTDOWN: true when the handler is to end with this packet as its exit
// packet; otherwise the packet has been refused and answered.
bool handle_end_request(HandlerState& hs, DosPacket* packet);

// Every fifth tick: sets quit_requested once the DeviceNode is gone and nothing is in use.
void check_orphan(HandlerState& hs);
