// The poll of every registration on the server, on the ticks the notify period gives. A pass
// keeps at most PAR stats in flight and starts the next from each completion, so that thousands
// of registrations never queue the programs' packets behind them.
#pragma once

#include "core/handler_state.h"

// Whether this tick polls: notification on, registrations, the server reachable and mounted.
[[nodiscard]] bool notify_poll_due(const HandlerState& hs);

// Starts a pass over every registration, unless the last one is still handing out stats.
void poll_notifications(HandlerState& hs);
