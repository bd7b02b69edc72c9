// The statuses the handler names, as the NFS seam delivers them: minus an errno value in BSD
// numbering, whatever the host numbers its errors (the seam translates each status once). A
// completion brings 0, a count, one of these, or another negative errno, which the error table
// maps like these.
#pragma once

constexpr int STATUS_PERM = -1;         // EPERM
constexpr int STATUS_NOT_FOUND = -2;    // ENOENT
constexpr int STATUS_INTERRUPTED = -4;  // EINTR: the call timed out, or its context ended
constexpr int STATUS_IO = -5;           // EIO
constexpr int STATUS_BAD_FILE = -9;     // EBADF
constexpr int STATUS_NO_MEMORY = -12;   // ENOMEM
constexpr int STATUS_ACCESS = -13;      // EACCES
constexpr int STATUS_FAULT = -14;       // EFAULT: a broken reply, or one longer than asked
constexpr int STATUS_EXISTS = -17;      // EEXIST
constexpr int STATUS_TOO_BIG = -27;     // EFBIG
constexpr int STATUS_NO_SPACE = -28;    // ENOSPC
constexpr int STATUS_STALE = -70;       // ESTALE: the handle names nothing the server still has
constexpr int STATUS_NOT_STARTED = -57; // ENOTCONN: the handler's own, for a call that could not
                                        // start (the table makes it ERROR_NO_DISK)
constexpr int STATUS_INCOMPLETE = -72;  // EBADRPC: a call by handle answered without what its
                                        // caller needs (a LOOKUP or ACCESS without the
                                        // attributes): the caller goes by path instead
