#include "net/errno_translation.h"

#include <cstring>

namespace {

constexpr int BSD_EIO = 5;

// Numbers, not the host's macros: the table is about Linux on one side and BSD on the other,
// whatever system compiles it. BSD numbers up to 81 are 4.4BSD's, above that FreeBSD's; the
// handler's table stops at 70 (ESTALE), so above it only the log shows the difference.
constexpr int translate(int linux_errno) {
    switch (linux_errno) {
    case 11: return 35;  // EAGAIN, EWOULDBLOCK
    case 35: return 11;  // EDEADLK, EDEADLOCK
    case 36: return 63;  // ENAMETOOLONG
    case 37: return 77;  // ENOLCK
    case 38: return 78;  // ENOSYS
    case 39: return 66;  // ENOTEMPTY
    case 40: return 62;  // ELOOP
    case 42: return 83;  // ENOMSG
    case 43: return 82;  // EIDRM
    case 66: return 71;  // EREMOTE
    case 67: return 91;  // ENOLINK
    case 71: return 92;  // EPROTO
    case 72: return 90;  // EMULTIHOP
    case 74: return 89;  // EBADMSG
    case 75: return 84;  // EOVERFLOW
    case 84: return 86;  // EILSEQ
    case 87: return 68;  // EUSERS
    case 88: return 38;  // ENOTSOCK
    case 89: return 39;  // EDESTADDRREQ
    case 90: return 40;  // EMSGSIZE
    case 91: return 41;  // EPROTOTYPE
    case 92: return 42;  // ENOPROTOOPT
    case 93: return 43;  // EPROTONOSUPPORT
    case 94: return 44;  // ESOCKTNOSUPPORT
    case 95: return 45;  // EOPNOTSUPP, ENOTSUP
    case 96: return 46;  // EPFNOSUPPORT
    case 97: return 47;  // EAFNOSUPPORT
    case 98: return 48;  // EADDRINUSE
    case 99: return 49;  // EADDRNOTAVAIL
    case 100: return 50; // ENETDOWN
    case 101: return 51; // ENETUNREACH
    case 102: return 52; // ENETRESET
    case 103: return 53; // ECONNABORTED
    case 104: return 54; // ECONNRESET
    case 105: return 55; // ENOBUFS
    case 106: return 56; // EISCONN
    case 107: return 57; // ENOTCONN
    case 108: return 58; // ESHUTDOWN
    case 109: return 59; // ETOOMANYREFS
    case 110: return 60; // ETIMEDOUT
    case 111: return 61; // ECONNREFUSED
    case 112: return 64; // EHOSTDOWN
    case 113: return 65; // EHOSTUNREACH
    case 114: return 37; // EALREADY
    case 115: return 36; // EINPROGRESS
    case 116: return 70; // ESTALE
    case 122: return 69; // EDQUOT
    case 125: return 85; // ECANCELED
    case 130: return 96; // EOWNERDEAD
    case 131: return 95; // ENOTRECOVERABLE
    default: break;
    }
    // EPERM .. ERANGE share their numbers, EAGAIN aside (handled above).
    if (linux_errno >= 1 && linux_errno <= 34) return linux_errno;
    // No counterpart: 41 and 58 (unused), 44..65 (channel, STREAMS and link errors), 68..70,
    // 73, 76..83, 85, 86, 117..121, 123, 124, 126..129, 132, 133 and anything newer.
    return BSD_EIO;
}

} // namespace

int bsd_errno_from_linux(int errno_value) {
    if (errno_value <= 0) return errno_value;
    return translate(errno_value);
}

int bsd_status_from_linux(int status) {
    if (status >= 0) return status;
    // -INT_MIN does not exist; no errno is that large anyway.
    if (status == -2147483647 - 1) return -BSD_EIO;
    return -bsd_errno_from_linux(-status);
}

std::string bsd_errno_text(int bsd_errno) {
    // Every host number up to the last one the table knows; EIO's own number comes first, so
    // the numbers without a counterpart never stand in for it.
    for (int host = 1; host <= 133; ++host)
        if (bsd_errno > 0 && translate(host) == bsd_errno) return std::strerror(host);
    return "Unknown error " + std::to_string(bsd_errno);
}
