// The two ends of a handler process's life: the start-up sequence, which answers the start-up
// packet and announces the volume, and the exit sequence, which leaves nothing behind.
#pragma once

#include "core/handler_state.h"

// The process's start-up entry: start-up, main loop, exit; returning ends the process.
void handler_main();

bool create_volume_node(HandlerState& hs);
void remove_volume_node(HandlerState& hs);
// Tells the input system that a disk was inserted or removed; any failure skips the event.
void post_disk_event(bool inserted);
