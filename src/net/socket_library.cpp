#include "net/socket_library.h"

#include "platform/exec.h"

#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {
constexpr ULONG SOCKET_LIBRARY_VERSION = 3;
// A handler process is one host thread for its whole life.
thread_local Library* socket_base = nullptr;
std::atomic<int> refused_no_delay{0};
} // namespace

int open_socket_library() {
    if (socket_base) return 0;
    socket_base = OpenLibrary("bsdsocket.library", SOCKET_LIBRARY_VERSION);
    return socket_base ? 0 : -1;
}

bool socket_library_open() {
    return socket_base != nullptr;
}

void close_socket_library() {
    if (socket_base) CloseLibrary(socket_base);
    socket_base = nullptr;
}

int set_no_delay(int fd) {
    if (int error = refused_no_delay.load()) {
        errno = error;
        return -1;
    }
    int on = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void refuse_no_delay(int error) {
    refused_no_delay.store(error);
}
