// Whether the server is taken to answer. While it is marked unreachable, every packet that
// needs it fails at once; a successful mount or server check ends that.
#pragma once

#include "core/handler_state.h"

// Also answers, 205, the packets waiting for a mount: none comes while the server is unreachable.
void mark_unreachable(HandlerState& hs, const char* reason);
void mark_reachable(HandlerState& hs);
