// The POSIX calls the NFS client library needs beyond the sockets themselves, built on
// bsdsocket.library for a system that has no POSIX layer of its own. They live in a namespace
// of their own, so on a POSIX host they stand beside the system's functions instead of
// replacing them (there the library uses the system's). Errors are reported through errno, in
// the numbering of the system the shims are built for; name-resolution errors as EAI_ codes.
//
// Written for one handler process: the non-blocking table and the gather buffer are shared by
// every caller in the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

namespace bsd_shims {

// The bsdsocket.library calls the shims are built on.
class SocketLibrary {
  public:
    virtual ~SocketLibrary() = default;
    virtual ssize_t recv(int fd, void* buffer, size_t length, int flags) = 0;
    virtual ssize_t send(int fd, const void* buffer, size_t length, int flags) = 0;
    // IoctlSocket: for FIONBIO the argument points to a 32-bit flag. 0, or -1 with errno.
    virtual int ioctl_socket(int fd, unsigned long request, void* argument) = 0;
    // Network byte order; INADDR_NONE when the text is no address (and for 255.255.255.255).
    virtual in_addr_t inet_addr(const char* text) = 0;
    // The library's own record, valid until the next call; nullptr when the name is unknown.
    virtual const hostent* gethostbyname(const char* name) = 0;
};

// The library the shims call; nullptr (the start) makes every call that needs it fail with
// ENOSYS (EAI_SYSTEM for getaddrinfo).
void use_socket_library(SocketLibrary* library);

// Descriptors the non-blocking table can hold: 0 .. FD_LIMIT - 1.
constexpr int FD_LIMIT = 256;
// writev sends vectors that total at most this much in one piece.
constexpr size_t GATHER_BUFFER_SIZE = 4096;

// F_GETFL gives O_NONBLOCK as recorded by F_SETFL (the library has no way to ask); F_SETFL
// switches FIONBIO. A descriptor outside the table: EBADF. Any other command: ENOSYS.
int fcntl(int fd, int command, long argument = 0);
// One recv per non-empty vector until a short read, the end of the stream or an error; the
// bytes read so far, or -1 when the error came first.
ssize_t readv(int fd, const iovec* vectors, int count);
// Vectors that total at most GATHER_BUFFER_SIZE go out in one send (no vectors: one send of 0
// bytes); larger ones one send per non-empty vector until a short write or an error. The
// bytes sent so far, or -1 when the error came first. A negative count: EINVAL.
ssize_t writev(int fd, const iovec* vectors, int count);

// AF_INET only (else EAFNOSUPPORT, -1). 1 and the address for four dotted decimal parts the
// library takes; 0 for any other text, host names included.
int inet_pton(int family, const char* text, void* address);
// AF_INET only (else EAFNOSUPPORT). nullptr with ENOSPC when the text and its terminating zero
// do not fit `size`.
const char* inet_ntop(int family, const void* address, char* text, socklen_t size);
// One IPv4 entry: the address taken as it is when numeric, else (unless AI_NUMERICHOST asks
// otherwise) looked up with gethostbyname; the port from the service as a decimal number, 0
// without one; socket type and protocol from the hints (without hints SOCK_STREAM and 0).
// EAI_NONAME, EAI_FAMILY, EAI_SERVICE (a service that is not a port number), EAI_MEMORY.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
// Frees a chain from getaddrinfo above, with its addresses and canonical names.
void freeaddrinfo(addrinfo* list);

// At most n characters, always terminated; nullptr with ENOMEM.
char* strndup(const char* text, size_t n);
// Not available: ENOSYS, -1. Without them the library's own reconnection fails, and the
// handler's remount on a new context takes over.
int pipe(int fds[2]);
int dup2(int old_fd, int new_fd);

// DateStamp's local time counted from the Unix epoch, in whole seconds (so the library's
// time-outs have a resolution of one second), as milliseconds and microseconds.
uint64_t current_time_ms();
uint64_t current_time_us();

// The identity of the process: 0; every context is given the configured one.
uid_t getuid();
gid_t getgid();

} // namespace bsd_shims
