// The NFS client library built for Linux reports Linux errno values; the handler's error table
// and every status it names are in BSD numbering, the numbering of the socket library's errno.
// The NFS seam translates each status once, here.
#pragma once

#include <string>

// errno_value > 0. Values that are the same on both sides (1..34 except EAGAIN) come back as
// they are; a Linux errno without a BSD counterpart (the STREAMS, key and medium errors ...)
// and any number the table does not know become EIO (5), which the error table shows as "not a
// DOS disk", as it does every number it does not name. Zero and negative values are returned
// unchanged.
int bsd_errno_from_linux(int errno_value);

// A completion status: 0 or a byte count stays, -errno becomes -bsd_errno_from_linux(errno).
int bsd_status_from_linux(int status);

// The standard text of a BSD errno value, as the C library gives it for the host's number of
// the same error; "Unknown error N" for a number that has none.
std::string bsd_errno_text(int bsd_errno);
