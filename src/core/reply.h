// Every answer the handler gives leaves through these two, so that each is traced once.
#pragma once

#include "core/handler_state.h"

void reply_packet(HandlerState& hs, DosPacket* packet, SIPTR res1, SIPTR res2);
// -1 for the packets whose primary result is a count or a position, DOSFALSE for the others,
// with the error as secondary result.
void reply_failure(HandlerState& hs, DosPacket* packet, LONG error);

// Runs a packet that waited from the start, through the handler's run_packet hook. Without the
// hook (a handler built in part, in a test) nothing could serve it: it is answered
// ERROR_ACTION_NOT_KNOWN.
void run_waiting_packet(HandlerState& hs, DosPacket* packet);
