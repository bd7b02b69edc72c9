#include "net/send_observer.h"

#include <sys/socket.h>
#include <sys/types.h>

namespace {
thread_local SendObserver* observer_in_force = nullptr;
}

ObservedSends::ObservedSends(SendObserver* observer) noexcept : previous_(observer_in_force) {
    observer_in_force = observer;
}

ObservedSends::~ObservedSends() {
    observer_in_force = previous_;
}

// Replaces the C library's send for the whole program, as the assertion handler replaces
// __assert_fail, so that the NFS client library's writes pass here; every other caller gets
// exactly the system's behaviour.
extern "C" ssize_t send(int fd, const void* buffer, size_t length, int flags) {
    ssize_t sent = sendto(fd, buffer, length, flags, nullptr, 0);
    if (sent > 0 && observer_in_force)
        observer_in_force->on_sent(fd, buffer, static_cast<size_t>(sent));
    return sent;
}
