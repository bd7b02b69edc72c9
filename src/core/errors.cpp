#include "core/errors.h"

#include "net/nfs_status.h"

namespace {

constexpr UBYTE table_entry(int errno_value) {
    switch (errno_value) {
    case 1: return ERROR_READ_PROTECTED;          // EPERM
    case 2: return ERROR_OBJECT_NOT_FOUND;        // ENOENT
    case 4: return ERROR_NO_DISK;                 // EINTR
    case 12: return ERROR_NO_FREE_STORE;          // ENOMEM
    case 13: return ERROR_READ_PROTECTED;         // EACCES
    case 14: return ERROR_NO_DISK;                // EFAULT
    case 17: return ERROR_OBJECT_EXISTS;          // EEXIST
    case 20: return ERROR_DIR_NOT_FOUND;          // ENOTDIR
    case 21: return ERROR_OBJECT_WRONG_TYPE;      // EISDIR
    case 27: return ERROR_OBJECT_TOO_LARGE;       // EFBIG: past the largest file the server holds
    case 28: return ERROR_DISK_FULL;              // ENOSPC
    case 30: return ERROR_DISK_WRITE_PROTECTED;   // EROFS
    case 32: return ERROR_NO_DISK;                // EPIPE
    case 54: return ERROR_NO_DISK;                // ECONNRESET
    case 57: return ERROR_NO_DISK;                // ENOTCONN
    case 60: return ERROR_NO_DISK;                // ETIMEDOUT
    case 61: return ERROR_NO_DISK;                // ECONNREFUSED
    case 62: return ERROR_TOO_MANY_LEVELS;        // ELOOP: links that lead round in a circle
    case 63: return ERROR_INVALID_COMPONENT_NAME; // ENAMETOOLONG
    case 65: return ERROR_NO_DISK;                // EHOSTUNREACH
    case 66: return ERROR_DIRECTORY_NOT_EMPTY;    // ENOTEMPTY
    case 69: return ERROR_DISK_FULL;              // EDQUOT: the user's quota is full
    case 70: return ERROR_OBJECT_NOT_FOUND;       // ESTALE
    default: return ERROR_NOT_A_DOS_DISK;
    }
}

} // namespace

const std::array<UBYTE, 70> ErrnoToDosError = [] {
    std::array<UBYTE, 70> t{};
    for (int e = 1; e <= 70; ++e)
        t[size_t(e - 1)] = table_entry(e);
    return t;
}();

LONG errno_to_dos_error(LONG status) {
    const int64_t m = status < 0 ? -int64_t(status) : int64_t(status);
    if (m == 0 || m > 70) return ERROR_NOT_A_DOS_DISK;
    return ErrnoToDosError[size_t(m - 1)];
}

LONG write_refusal_to_dos_error(LONG status) {
    if (status == STATUS_ACCESS || status == STATUS_PERM) return ERROR_WRITE_PROTECTED;
    return errno_to_dos_error(status);
}
