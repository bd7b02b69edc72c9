// The RPC calls a whole process writes to its TCP sockets, seen the same way for corvane and for
// the libnfs programs it is measured beside: loaded with LD_PRELOAD, this library supplies send
// and sendto, forwards each to the system and reads the bytes that left with the project's RPC
// record scanner. Every CALL appends one line "PROGRAM PROCEDURE" to the file named by
// CORVANE_CALL_LOG (nothing is recorded without it), so a reader can take the calls made so far
// at any moment. libnfs 4.0 writes TCP through send() only; corvane supplies its own send(),
// which forwards to sendto() (net/send_observer.cpp), so there each call is seen once, here.
#include "net/rpc_record_scanner.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

uint32_t big_endian(const uint8_t* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}

class CallLog : public RpcCallReader {
  public:
    CallLog() {
        if (const char* path = std::getenv("CORVANE_CALL_LOG"))
            fd_ = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }

    void on_sent(int fd, const void* data, size_t length) noexcept {
        if (fd_ < 0) return;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return;
        const std::lock_guard<std::mutex> hold(mutex_);
        // A descriptor number used again for a new socket starts with a record marker.
        Stream& stream = streams_[fd];
        if (stream.socket != st.st_ino) {
            stream.scanner.reset();
            stream.socket = st.st_ino;
        }
        stream.scanner.feed(data, length, this);
    }

    // xid, message type, RPC version, program, version, procedure.
    void on_call_opening(const uint8_t* opening, size_t length) noexcept override {
        if (length < 24) return;
        char line[32];
        const int n = std::snprintf(line, sizeof line, "%u %u\n", big_endian(opening + 12),
                                    big_endian(opening + 20));
        (void)!write(fd_, line, size_t(n));
    }

  private:
    struct Stream {
        RpcRecordScanner scanner;
        ino_t socket = 0;
    };
    int fd_ = -1;
    std::mutex mutex_;
    std::map<int, Stream> streams_;
};

CallLog& call_log() {
    static CallLog log;
    return log;
}

ssize_t system_sendto(int fd, const void* buffer, size_t length, int flags, const sockaddr* address,
                      socklen_t address_length) {
    const ssize_t sent =
        ssize_t(syscall(SYS_sendto, fd, buffer, length, flags, address, address_length));
    if (sent > 0) call_log().on_sent(fd, buffer, size_t(sent));
    return sent;
}

} // namespace

// The two the library exists for; everything else in it stays hidden from the process.
extern "C" __attribute__((visibility("default"))) ssize_t sendto(int fd, const void* buffer,
                                                                 size_t length, int flags,
                                                                 const sockaddr* address,
                                                                 socklen_t address_length) {
    return system_sendto(fd, buffer, length, flags, address, address_length);
}

extern "C" __attribute__((visibility("default"))) ssize_t send(int fd, const void* buffer,
                                                               size_t length, int flags) {
    return system_sendto(fd, buffer, length, flags, nullptr, 0);
}
