// From the NFS seam's statuses (BSD errno numbering, negative) to AmigaDOS error codes: one
// table, and the one exception writes make.
#pragma once

#include "platform/dos_errors.h"
#include "platform/types.h"

#include <array>

// Indexed by errno 1..70; every entry not named in the table is ERROR_NOT_A_DOS_DISK.
extern const std::array<UBYTE, 70> ErrnoToDosError;

// The DOS error for a failed call's status, looked up by its magnitude; ERROR_NOT_A_DOS_DISK for
// 0 and for anything the table does not name.
LONG errno_to_dos_error(LONG status);

// The DOS error for a refused write, or an open or a size change that would write: EPERM and
// EACCES say that the writing was refused (ERROR_WRITE_PROTECTED); the rest is the table's.
LONG write_refusal_to_dos_error(LONG status);
