#include "net/socket_library.h"

#include "platform/exec.h"

namespace {
constexpr ULONG SOCKET_LIBRARY_VERSION = 3;
// A handler process is one host thread for its whole life.
thread_local Library* socket_base = nullptr;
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
