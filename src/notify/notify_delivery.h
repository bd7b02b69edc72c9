// Telling a program of a change, as its request asks: a signal to its task, or a message to its
// port that the program replies to the handler's notify port.
#pragma once

#include "core/handler_state.h"

struct NotifyEntry;

// One notification for the entry (none for a removed one). Under NRF_WAIT_REPLY a change that
// comes while a message is out is remembered and sent when the message comes back.
void deliver_notification(HandlerState& hs, NotifyEntry& entry);

// Takes back every message the programs have replied.
void collect_notify_replies(HandlerState& hs);
