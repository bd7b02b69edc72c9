// From the NFS client's errno values (BSD numbering, negative) to AmigaDOS error codes.
#pragma once

#include "core/handler_state.h"

#include <array>

// Indexed by errno 1..70; every entry not named in the table is ERROR_NOT_A_DOS_DISK.
extern const std::array<UBYTE, 70> ErrnoToDosError;

// The DOS error for a completion status. An interruption (-EINTR) outside teardown sets
// hs.interrupted, which tells the request layer that the call timed out or was cancelled;
// every other status clears it.
LONG errno_to_dos_error(HandlerState& hs, LONG status);
