// The arrival line of each packet in the log: its type, arguments (with the path of a lock
// argument the handler knows), the name it carries and who sent it. Its answer line is
// written where every answer leaves (core/reply.cpp).
#pragma once

#include "core/handler_state.h"

void trace_packet(HandlerState& hs, const DosPacket* packet);
