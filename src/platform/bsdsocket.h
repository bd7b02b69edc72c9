// The socket library's combined wait: descriptors and Exec signals in one call. On the host the
// sockets are the system's own; what this adds is the wait that also returns on a signal.
#pragma once

#include "platform/devices.h"
#include "platform/exec.h"

// A descriptor set of 256 descriptors, as the socket library's fd_set holds.
constexpr int SOCKET_SET_SIZE = 256;

struct SocketSet {
    ULONG bits[SOCKET_SET_SIZE / 32];
};

inline void socket_set_zero(SocketSet* set) {
    std::memset(set, 0, sizeof *set);
}
// False, and the set unchanged, for a descriptor the set cannot hold: the caller has to deal
// with it, since the wait would otherwise go on without it.
[[nodiscard]] inline bool socket_set_add(SocketSet* set, int fd) {
    if (fd < 0 || fd >= SOCKET_SET_SIZE) return false;
    set->bits[fd / 32] |= 1UL << (fd % 32);
    return true;
}
inline bool socket_set_has(const SocketSet* set, int fd) {
    return fd >= 0 && fd < SOCKET_SET_SIZE && (set->bits[fd / 32] & (1UL << (fd % 32)));
}

// Waits until a descriptor of the sets is ready, a signal of *signals arrives or the time-out
// ends (nullptr: no time-out). Returns the number of ready descriptors (the sets keep only
// those), 0 when only signals or the time-out ended the wait, -1 with errno on failure. On
// return *signals holds the signals of the mask that arrived; they are cleared from the task.
LONG WaitSelect(LONG nfds, SocketSet* read_set, SocketSet* write_set, SocketSet* except_set,
                timeval_amiga* timeout, ULONG* signals);

// Host extension: the next n waits fail at once with the given errno, as a broken socket
// library would make them.
void fail_next_waits(int n, int error);
// Host extension: the next n polls inside WaitSelect are interrupted (EINTR), as by a host
// signal's handler, after the wait has looked at its signals.
void interrupt_next_polls(int n);
