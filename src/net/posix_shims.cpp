#include "net/posix_shims.h"

#include "platform/dos.h"

#include <arpa/inet.h>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>

namespace bsd_shims {

namespace {

SocketLibrary* library = nullptr;
std::bitset<FD_LIMIT> non_blocking;
char gather_buffer[GATHER_BUFFER_SIZE];

constexpr uint64_t AMIGA_EPOCH_OFFSET = 252460800; // 1970-01-01 to 1978-01-01, in seconds

bool needs_library() {
    if (library) return true;
    errno = ENOSYS;
    return false;
}

// Four dotted parts and nothing else: digits and exactly three dots.
bool dotted_digits(const char* text) {
    int dots = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '.')
            ++dots;
        else if (*p < '0' || *p > '9')
            return false;
    }
    return dots == 3;
}

// A decimal port number, 0 .. 65535; nullptr is port 0.
bool parse_port(const char* service, in_port_t* port) {
    if (service == nullptr) {
        *port = 0;
        return true;
    }
    if (*service == '\0') return false;
    unsigned long value = 0;
    for (const char* p = service; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + unsigned(*p - '0');
        if (value > 65535) return false;
    }
    *port = in_port_t(value);
    return true;
}

uint64_t current_seconds() {
    DateStamp now{};
    DateStampNow(&now);
    return uint64_t(now.ds_Days) * 86400 + uint64_t(now.ds_Minute) * 60 +
           uint64_t(now.ds_Tick / TICKS_PER_SECOND) + AMIGA_EPOCH_OFFSET;
}

} // namespace

void use_socket_library(SocketLibrary* l) {
    library = l;
}

int fcntl(int fd, int command, long argument) {
    if (fd < 0 || fd >= FD_LIMIT) {
        errno = EBADF;
        return -1;
    }
    switch (command) {
    case F_GETFL: return non_blocking.test(size_t(fd)) ? O_NONBLOCK : 0;
    case F_SETFL: {
        if (!needs_library()) return -1;
        int32_t on = (argument & O_NONBLOCK) != 0;
        if (library->ioctl_socket(fd, FIONBIO, &on) < 0) return -1;
        non_blocking.set(size_t(fd), on != 0);
        return 0;
    }
    default: errno = ENOSYS; return -1;
    }
}

ssize_t readv(int fd, const iovec* vectors, int count) {
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    if (!needs_library()) return -1;
    ssize_t total = 0;
    for (int i = 0; i < count; ++i) {
        size_t wanted = vectors[i].iov_len;
        if (wanted == 0) continue;
        ssize_t got = library->recv(fd, vectors[i].iov_base, wanted, 0);
        if (got < 0) return total > 0 ? total : -1;
        total += got;
        if (size_t(got) < wanted) break; // short read or end of stream
    }
    return total;
}

ssize_t writev(int fd, const iovec* vectors, int count) {
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    if (!needs_library()) return -1;
    size_t total = 0;
    bool fits = true;
    for (int i = 0; i < count && fits; ++i) {
        if (vectors[i].iov_len > GATHER_BUFFER_SIZE - total)
            fits = false;
        else
            total += vectors[i].iov_len;
    }
    if (fits) {
        char* at = gather_buffer;
        for (int i = 0; i < count; ++i) {
            if (vectors[i].iov_len == 0) continue;
            std::memcpy(at, vectors[i].iov_base, vectors[i].iov_len);
            at += vectors[i].iov_len;
        }
        return library->send(fd, gather_buffer, total, 0);
    }
    ssize_t sent_total = 0;
    for (int i = 0; i < count; ++i) {
        size_t length = vectors[i].iov_len;
        if (length == 0) continue;
        ssize_t sent = library->send(fd, vectors[i].iov_base, length, 0);
        if (sent < 0) return sent_total > 0 ? sent_total : -1;
        sent_total += sent;
        if (size_t(sent) < length) break;
    }
    return sent_total;
}

int inet_pton(int family, const char* text, void* address) {
    if (family != AF_INET) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    if (text == nullptr || !dotted_digits(text)) return 0;
    if (!needs_library()) return -1;
    in_addr_t value = library->inet_addr(text);
    // INADDR_NONE is also the broadcast address, which is a valid text of its own.
    if (value == INADDR_NONE && std::strcmp(text, "255.255.255.255") != 0) return 0;
    std::memcpy(address, &value, sizeof value);
    return 1;
}

const char* inet_ntop(int family, const void* address, char* text, socklen_t size) {
    if (family != AF_INET) {
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    const auto* b = static_cast<const unsigned char*>(address);
    char formatted[sizeof "255.255.255.255"];
    int length = std::snprintf(formatted, sizeof formatted, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    if (length < 0 || socklen_t(length) + 1 > size) {
        errno = ENOSPC;
        return nullptr;
    }
    std::memcpy(text, formatted, size_t(length) + 1);
    return text;
}

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    if (node == nullptr) return EAI_NONAME;
    if (hints && hints->ai_family != AF_UNSPEC && hints->ai_family != AF_INET) return EAI_FAMILY;
    in_port_t port = 0;
    if (!parse_port(service, &port)) return EAI_SERVICE;

    in_addr address{};
    int numeric = bsd_shims::inet_pton(AF_INET, node, &address);
    if (numeric < 0) return EAI_SYSTEM;
    if (numeric == 0) {
        if (hints && (hints->ai_flags & AI_NUMERICHOST)) return EAI_NONAME;
        if (!needs_library()) return EAI_SYSTEM;
        const hostent* host = library->gethostbyname(node);
        if (host == nullptr || host->h_addrtype != AF_INET ||
            host->h_length != int(sizeof address) || host->h_addr_list == nullptr ||
            host->h_addr_list[0] == nullptr)
            return EAI_NONAME;
        std::memcpy(&address, host->h_addr_list[0], sizeof address);
    }

    auto* entry = static_cast<addrinfo*>(std::calloc(1, sizeof(addrinfo)));
    auto* socket_address = static_cast<sockaddr_in*>(std::calloc(1, sizeof(sockaddr_in)));
    if (entry == nullptr || socket_address == nullptr) {
        std::free(entry);
        std::free(socket_address);
        return EAI_MEMORY;
    }
    socket_address->sin_family = AF_INET;
    socket_address->sin_port = htons(port);
    socket_address->sin_addr = address;
    entry->ai_family = AF_INET;
    entry->ai_socktype = hints ? hints->ai_socktype : SOCK_STREAM;
    entry->ai_protocol = hints ? hints->ai_protocol : 0;
    entry->ai_addrlen = sizeof(sockaddr_in);
    entry->ai_addr = reinterpret_cast<sockaddr*>(socket_address);
    *result = entry;
    return 0;
}

void freeaddrinfo(addrinfo* list) {
    while (list) {
        addrinfo* next = list->ai_next;
        std::free(list->ai_addr);
        std::free(list->ai_canonname);
        std::free(list);
        list = next;
    }
}

char* strndup(const char* text, size_t n) {
    size_t length = strnlen(text, n);
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

int pipe(int*) {
    errno = ENOSYS;
    return -1;
}

int dup2(int, int) {
    errno = ENOSYS;
    return -1;
}

uint64_t current_time_ms() {
    return current_seconds() * 1000;
}
uint64_t current_time_us() {
    return current_seconds() * 1000000;
}

uid_t getuid() {
    return 0;
}
gid_t getgid() {
    return 0;
}

} // namespace bsd_shims
