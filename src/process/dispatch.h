// Every packet but ACTION_DIE and ACTION_SHUTDOWN comes here: traced, checked, answered at once
// where no server is needed, otherwise passed through the mount gate to the code that carries
// it on.
#pragma once

#include "core/handler_state.h"

void dispatch_packet(HandlerState& hs, DosPacket* packet);
