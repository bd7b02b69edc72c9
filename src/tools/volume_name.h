// The name of a volume node a handler pointed at (in an InfoData, a FileLock or the answer to
// ACTION_CURRENT_VOLUME).
#pragma once

#include "platform/dos.h"

#include <string>

// Latin-1, without colon; "" for 0 or a node no longer in the device list. The node is looked
// for under the list's lock, so a handler that takes it away meanwhile is never read from.
std::string volume_node_name(BPTR volume_node);
