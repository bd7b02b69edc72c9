#include "platform/bsdsocket.h"

#include "platform/exec_internal.h"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace {
std::atomic<int> failing_waits{0};
std::atomic<int> failing_errno{EINTR};
std::atomic<int> interrupted_polls{0};

// Takes one of the interruptions interrupt_next_polls asked for.
bool poll_interrupted() {
    for (int n = interrupted_polls.load(); n > 0;) {
        if (interrupted_polls.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}
} // namespace

void fail_next_waits(int n, int error) {
    failing_errno.store(error);
    failing_waits.store(n);
}

void interrupt_next_polls(int n) {
    interrupted_polls.store(n);
}

LONG WaitSelect(LONG nfds, SocketSet* read_set, SocketSet* write_set, SocketSet* except_set,
                timeval_amiga* timeout, ULONG* signals) {
    Task* me = FindTask(nullptr);
    for (int n = failing_waits.load(); n > 0;) {
        if (failing_waits.compare_exchange_weak(n, n - 1)) {
            errno = failing_errno.load();
            return -1;
        }
    }
    ULONG mask = signals ? *signals : 0;

    std::vector<pollfd> fds;
    std::vector<int> numbers;
    if (nfds > SOCKET_SET_SIZE) nfds = SOCKET_SET_SIZE;
    for (int fd = 0; fd < nfds; ++fd) {
        short events = 0;
        if (read_set && socket_set_has(read_set, fd)) events |= POLLIN;
        if (write_set && socket_set_has(write_set, fd)) events |= POLLOUT;
        if (except_set && socket_set_has(except_set, fd)) events |= POLLPRI;
        if (events) {
            fds.push_back({fd, events, 0});
            numbers.push_back(fd);
        }
    }
    const size_t wake_index = fds.size();
    fds.push_back({task_wakeup_fd(me), POLLIN, 0});
    int timeout_ms = timeout ? int(timeout->tv_secs * 1000 + timeout->tv_micro / 1000) : -1;

    WaitingMark mark(me);
    WaitScope scope(me, mask, std::vector<pollfd>(fds.begin(), fds.begin() + long(wake_index)));
    // Before the first sleep the wait spins on the signals and on the sockets alike, so that an
    // NFS reply that comes within the spin is not held up behind it: a zero-time poll of the
    // sockets is the dearer look, but dear only while there is nothing else to do. A timed wait
    // may last the spin longer than its time.
    bool may_spin = timeout_ms != 0;
    // What is taken stays taken: a poll interrupted after the signals were taken goes round
    // again with them.
    ULONG got = 0;
    for (;;) {
        // Signals first: a signal that came before the wait ends it at once.
        got |= take_awaited_signals(me->tc_Priv, mask);
        int rc = -1;
        fds[wake_index].revents = 0;
        if (poll_interrupted())
            errno = EINTR;
        else if (got || may_spin) // a look at the sockets, no sleep
            rc = poll(fds.data(), wake_index, 0);
        else
            rc = task_poll(me, mask, fds.data(), fds.size(), timeout_ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            if (signals) *signals = got;
            return -1;
        }
        if (rc == 0 && got == 0 && may_spin) {
            may_spin = false;
            spin_until([&] {
                return signals_arrived(me->tc_Priv, mask) ||
                       (wake_index > 0 && poll(fds.data(), wake_index, 0) != 0);
            });
            continue;
        }
        if (!got) got = take_awaited_signals(me->tc_Priv, mask);
        LONG ready = 0;
        SocketSet r{}, w{}, e{};
        // The numbers came out of the caller's sets, so they fit.
        auto mark = [&ready](SocketSet* set, int fd) {
            if (socket_set_add(set, fd)) ++ready;
        };
        for (size_t i = 0; i < wake_index; ++i) {
            short re = fds[i].revents;
            if (re == 0) continue;
            // A hung-up or failed socket reads as ready, so that the reader sees the error.
            if ((re & (POLLIN | POLLHUP | POLLERR)) && read_set &&
                socket_set_has(read_set, numbers[i]))
                mark(&r, numbers[i]);
            if ((re & (POLLOUT | POLLERR | POLLHUP)) && write_set &&
                socket_set_has(write_set, numbers[i]))
                mark(&w, numbers[i]);
            if ((re & POLLPRI) && except_set) mark(&e, numbers[i]);
        }
        if (ready == 0 && got == 0 && rc > 0 && timeout_ms < 0) continue; // only the wake-up fd
        if (read_set) *read_set = r;
        if (write_set) *write_set = w;
        if (except_set) *except_set = e;
        if (signals) *signals = got;
        return ready;
    }
}
