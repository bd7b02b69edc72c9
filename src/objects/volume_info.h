// The packets that describe the volume as a whole: its size and state.
#pragma once

#include "core/handler_state.h"

// Fills info from the server's statistics, or with the figures of an empty 512-byte-block
// volume when there are none.
void fill_info_data(const HandlerState& hs, InfoData* info, const nfs_statvfs_64* stats);

// ACTION_INFO and ACTION_DISK_INFO: never fail and never wait for a mount. The cached figures
// when there are any; else, on a mounted and reachable connection, the server's (which then fill
// the cache); else the default ones.
void start_info(HandlerState& hs, DosPacket* packet, InfoData* info);
