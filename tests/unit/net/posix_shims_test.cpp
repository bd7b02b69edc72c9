// The POSIX calls built on the socket library, against a fake library that records every call.
#include "net/posix_shims.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/ioctl.h>
#include <vector>

namespace {

class FakeSocketLibrary final : public bsd_shims::SocketLibrary {
  public:
    // What the next recv calls deliver: bytes, or an errno when `error` is set.
    struct Chunk {
        std::string bytes;
        int error = 0;
    };
    std::deque<Chunk> incoming;
    std::vector<size_t> recv_sizes;

    std::vector<std::string> sends;
    // Results of the next sends: bytes taken (capped by the length) or -1 with errno.
    std::deque<ssize_t> send_results;
    int send_error = 0;

    std::vector<std::pair<int, int32_t>> fionbio; // descriptor, flag
    bool fail_ioctl = false;

    std::map<std::string, std::vector<in_addr_t>> hosts;
    int host_family = AF_INET;
    std::vector<std::string> lookups;

    ssize_t recv(int, void* buffer, size_t length, int) override {
        recv_sizes.push_back(length);
        if (incoming.empty()) return 0;
        Chunk c = incoming.front();
        incoming.pop_front();
        if (c.error) {
            errno = c.error;
            return -1;
        }
        size_t n = std::min(length, c.bytes.size());
        std::memcpy(buffer, c.bytes.data(), n);
        return ssize_t(n);
    }

    ssize_t send(int, const void* buffer, size_t length, int) override {
        ssize_t result = ssize_t(length);
        if (!send_results.empty()) {
            result = std::min(send_results.front(), ssize_t(length));
            send_results.pop_front();
        }
        if (result < 0) {
            errno = send_error;
            return -1;
        }
        sends.emplace_back(static_cast<const char*>(buffer), size_t(result));
        return result;
    }

    int ioctl_socket(int fd, unsigned long request, void* argument) override {
        if (fail_ioctl) {
            errno = EBADF;
            return -1;
        }
        EXPECT_EQ(request, (unsigned long)FIONBIO);
        fionbio.emplace_back(fd, *static_cast<int32_t*>(argument));
        return 0;
    }

    // Dotted decimal only, as far as these tests need; 255.255.255.255 comes out as
    // INADDR_NONE, as it does from the real call.
    in_addr_t inet_addr(const char* text) override {
        unsigned parts[4];
        char end;
        if (std::sscanf(text, "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &end) !=
            4)
            return INADDR_NONE;
        for (unsigned p : parts)
            if (p > 255) return INADDR_NONE;
        return htonl(parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3]);
    }

    const hostent* gethostbyname(const char* name) override {
        lookups.push_back(name);
        auto it = hosts.find(name);
        if (it == hosts.end()) return nullptr;
        addresses_.clear();
        for (in_addr_t& a : it->second)
            addresses_.push_back(reinterpret_cast<char*>(&a));
        addresses_.push_back(nullptr);
        host_ = {};
        host_.h_name = const_cast<char*>(it->first.c_str());
        host_.h_addrtype = host_family;
        host_.h_length = host_family == AF_INET ? 4 : 16;
        host_.h_addr_list = addresses_.data();
        return &host_;
    }

  private:
    hostent host_{};
    std::vector<char*> addresses_;
};

class PosixShimsTest : public ::testing::Test {
  protected:
    void SetUp() override { bsd_shims::use_socket_library(&library_); }
    // The non-blocking table is the process's: leave it as found.
    void TearDown() override {
        library_.fail_ioctl = false;
        for (int fd : {3, 7, 255})
            bsd_shims::fcntl(fd, F_SETFL, 0);
        bsd_shims::use_socket_library(nullptr);
    }
    FakeSocketLibrary library_;
};

TEST_F(PosixShimsTest, FcntlRemembersNonBlockingPerDescriptor) {
    EXPECT_EQ(bsd_shims::fcntl(7, F_GETFL), 0);
    EXPECT_EQ(bsd_shims::fcntl(7, F_SETFL, O_NONBLOCK | O_RDWR), 0);
    EXPECT_EQ(bsd_shims::fcntl(7, F_GETFL), O_NONBLOCK);
    EXPECT_EQ(bsd_shims::fcntl(3, F_GETFL), 0); // another descriptor is untouched
    EXPECT_EQ(bsd_shims::fcntl(255, F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(bsd_shims::fcntl(255, F_GETFL), O_NONBLOCK);
    EXPECT_EQ(bsd_shims::fcntl(7, F_SETFL, O_RDWR), 0);
    EXPECT_EQ(bsd_shims::fcntl(7, F_GETFL), 0);
    std::vector<std::pair<int, int32_t>> expected = {{7, 1}, {255, 1}, {7, 0}};
    EXPECT_EQ(library_.fionbio, expected);

    // A failed ioctl changes nothing.
    library_.fail_ioctl = true;
    EXPECT_EQ(bsd_shims::fcntl(3, F_SETFL, O_NONBLOCK), -1);
    EXPECT_EQ(bsd_shims::fcntl(3, F_GETFL), 0);
}

TEST_F(PosixShimsTest, FcntlRefusesWhatItCannotDo) {
    struct Case {
        int fd;
        int command;
        int error;
    } cases[] = {
        {300, F_GETFL, EBADF}, {256, F_SETFL, EBADF}, {-1, F_GETFL, EBADF},
        {3, F_GETFD, ENOSYS},  {3, F_SETFD, ENOSYS},  {3, F_DUPFD, ENOSYS},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(bsd_shims::fcntl(c.fd, c.command, O_NONBLOCK), -1) << c.fd << " " << c.command;
        EXPECT_EQ(errno, c.error) << c.fd << " " << c.command;
    }
    EXPECT_TRUE(library_.fionbio.empty());
}

TEST_F(PosixShimsTest, ReadvStopsAtAShortReadTheEndOrAnError) {
    struct Case {
        const char* what;
        std::deque<FakeSocketLibrary::Chunk> incoming;
        ssize_t result;
        std::string read;
        std::vector<size_t> recv_sizes;
    } cases[] = {
        {"every vector full", {{"abc"}, {"defg"}}, 7, "abcdefg", {3, 4}},
        {"short in the first", {{"ab"}, {"cdef"}}, 2, "ab", {3}},
        {"end of stream", {{"abc"}}, 3, "abc", {3, 4}},
        {"error first", {{"", ECONNRESET}}, -1, "", {3}},
        {"error after bytes", {{"abc"}, {"", ECONNRESET}}, 3, "abc", {3, 4}},
    };
    for (Case& c : cases) {
        library_.incoming = c.incoming;
        library_.recv_sizes.clear();
        char a[3] = {}, b[4] = {};
        // The empty vector in between is skipped without a recv.
        iovec vectors[] = {{a, sizeof a}, {nullptr, 0}, {b, sizeof b}};
        errno = 0;
        EXPECT_EQ(bsd_shims::readv(5, vectors, 3), c.result) << c.what;
        if (c.result < 0) {
            EXPECT_EQ(errno, ECONNRESET) << c.what;
        }
        std::string got = std::string(a, 3) + std::string(b, 4);
        EXPECT_EQ(got.substr(0, c.read.size()), c.read) << c.what;
        EXPECT_EQ(library_.recv_sizes, c.recv_sizes) << c.what;
    }
}

TEST_F(PosixShimsTest, WritevGathersUpTo4096BytesIntoOneSend) {
    std::string a(1000, 'a'), b(2000, 'b'), c(1096, 'c');
    iovec exact[] = {{a.data(), a.size()}, {b.data(), b.size()}, {c.data(), c.size()}};
    EXPECT_EQ(bsd_shims::writev(5, exact, 3), 4096);
    ASSERT_EQ(library_.sends.size(), 1u);
    EXPECT_EQ(library_.sends[0], a + b + c);

    library_.sends.clear();
    std::string d(1097, 'd');
    iovec over[] = {{a.data(), a.size()}, {b.data(), b.size()}, {d.data(), d.size()}};
    EXPECT_EQ(bsd_shims::writev(5, over, 3), 4097);
    std::vector<std::string> expected = {a, b, d};
    EXPECT_EQ(library_.sends, expected);

    library_.sends.clear();
    EXPECT_EQ(bsd_shims::writev(5, nullptr, 0), 0);
    ASSERT_EQ(library_.sends.size(), 1u);
    EXPECT_EQ(library_.sends[0], "");

    errno = 0;
    EXPECT_EQ(bsd_shims::writev(5, exact, -1), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(PosixShimsTest, WritevOfLargeVectorsStopsAtAShortWriteOrAnError) {
    std::string a(3000, 'a'), b(3000, 'b');
    iovec vectors[] = {{a.data(), a.size()}, {nullptr, 0}, {b.data(), b.size()}};
    struct Case {
        const char* what;
        std::deque<ssize_t> send_results;
        ssize_t result;
        size_t sends;
    } cases[] = {
        {"all sent", {}, 6000, 2},
        {"short first write", {1000}, 1000, 1},
        {"short second write", {3000, 10}, 3010, 2},
        {"error first", {-1}, -1, 0},
        {"error after a vector", {3000, -1}, 3000, 1},
    };
    for (const Case& c : cases) {
        library_.sends.clear();
        library_.send_results = c.send_results;
        library_.send_error = EPIPE;
        errno = 0;
        EXPECT_EQ(bsd_shims::writev(5, vectors, 3), c.result) << c.what;
        if (c.result < 0) {
            EXPECT_EQ(errno, EPIPE) << c.what;
        }
        EXPECT_EQ(library_.sends.size(), c.sends) << c.what;
    }
}

TEST_F(PosixShimsTest, InetPtonTakesOnlyFourDottedDecimalParts) {
    struct Case {
        const char* text;
        int result;
        const char* address; // as inet_ntop writes it
    } cases[] = {
        {"255.255.255.255", 1, "255.255.255.255"},
        {"127.0.0.1", 1, "127.0.0.1"},
        {"0.0.0.0", 1, "0.0.0.0"},
        {"10.1.2", 0, nullptr},       // two dots
        {"10.1.2.3.4", 0, nullptr},   // four dots
        {"server.local", 0, nullptr}, // a host name
        {"1.2.3.256", 0, nullptr},    // the library refuses it
        {"1.2.3.4 ", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const Case& c : cases) {
        in_addr address{};
        address.s_addr = 0x5a5a5a5a;
        EXPECT_EQ(bsd_shims::inet_pton(AF_INET, c.text, &address), c.result) << c.text;
        char text[16];
        if (c.address) {
            ASSERT_NE(bsd_shims::inet_ntop(AF_INET, &address, text, sizeof text), nullptr);
            EXPECT_STREQ(text, c.address);
        } else {
            EXPECT_EQ(address.s_addr, 0x5a5a5a5au) << c.text << ": address written";
        }
    }
    in6_addr v6{};
    errno = 0;
    EXPECT_EQ(bsd_shims::inet_pton(AF_INET6, "::1", &v6), -1);
    EXPECT_EQ(errno, EAFNOSUPPORT);
}

TEST_F(PosixShimsTest, InetNtopNeedsRoomForTheTerminatingZero) {
    in_addr address{};
    address.s_addr = htonl(0x7f000001);
    char text[16];
    EXPECT_EQ(bsd_shims::inet_ntop(AF_INET, &address, text, 10), text);
    EXPECT_STREQ(text, "127.0.0.1");
    errno = 0;
    EXPECT_EQ(bsd_shims::inet_ntop(AF_INET, &address, text, 9), nullptr);
    EXPECT_EQ(errno, ENOSPC);
    address.s_addr = INADDR_NONE;
    EXPECT_EQ(bsd_shims::inet_ntop(AF_INET, &address, text, 16), text);
    EXPECT_STREQ(text, "255.255.255.255");
    errno = 0;
    EXPECT_EQ(bsd_shims::inet_ntop(AF_INET6, &address, text, 16), nullptr);
    EXPECT_EQ(errno, EAFNOSUPPORT);
}

struct Resolved {
    int error;
    std::string address;
    int port = 0;
    int socktype = 0;
    int protocol = 0;
};

Resolved resolve(const char* node, const char* service, const addrinfo* hints) {
    addrinfo* list = nullptr;
    Resolved r{bsd_shims::getaddrinfo(node, service, hints, &list), ""};
    if (r.error != 0) return r;
    EXPECT_EQ(list->ai_next, nullptr);
    EXPECT_EQ(list->ai_family, AF_INET);
    EXPECT_EQ(list->ai_addrlen, 16u);
    const auto* sin = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    EXPECT_EQ(sin->sin_family, AF_INET);
    char text[16];
    r.address = bsd_shims::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    r.port = ntohs(sin->sin_port);
    r.socktype = list->ai_socktype;
    r.protocol = list->ai_protocol;
    bsd_shims::freeaddrinfo(list);
    return r;
}

TEST_F(PosixShimsTest, GetaddrinfoTakesNumbersAsTheyAreAndLooksUpNames) {
    library_.hosts["nfs.example"] = {htonl(0x0a000005), htonl(0x0a000006)};
    addrinfo numeric_only{};
    numeric_only.ai_flags = AI_NUMERICHOST;
    addrinfo datagram{};
    datagram.ai_socktype = SOCK_DGRAM;
    datagram.ai_protocol = IPPROTO_UDP;

    Resolved r = resolve("192.168.1.20", "2049", &numeric_only);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.address, "192.168.1.20");
    EXPECT_EQ(r.port, 2049);
    EXPECT_TRUE(library_.lookups.empty()) << "a numeric address needs no lookup";

    EXPECT_EQ(resolve("nfs.example", nullptr, &numeric_only).error, EAI_NONAME);
    EXPECT_TRUE(library_.lookups.empty());

    r = resolve("nfs.example", nullptr, nullptr);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.address, "10.0.0.5"); // the first address
    EXPECT_EQ(r.port, 0);
    EXPECT_EQ(r.socktype, SOCK_STREAM);
    EXPECT_EQ(r.protocol, 0);
    EXPECT_EQ(library_.lookups, std::vector<std::string>{"nfs.example"});

    r = resolve("nfs.example", "111", &datagram);
    EXPECT_EQ(r.socktype, SOCK_DGRAM);
    EXPECT_EQ(r.protocol, IPPROTO_UDP);
    EXPECT_EQ(r.port, 111);
}

TEST_F(PosixShimsTest, GetaddrinfoFailures) {
    library_.hosts["empty.example"] = {};
    library_.hosts["v6.example"] = {0};
    addrinfo v6{};
    v6.ai_family = AF_INET6;
    struct Case {
        const char* node;
        const char* service;
        const addrinfo* hints;
        int error;
    } cases[] = {
        {nullptr, "2049", nullptr, EAI_NONAME},
        {"127.0.0.1", nullptr, &v6, EAI_FAMILY},
        {"unknown.example", nullptr, nullptr, EAI_NONAME},
        {"empty.example", nullptr, nullptr, EAI_NONAME},
        {"127.0.0.1", "nfs", nullptr, EAI_SERVICE},
        {"127.0.0.1", "65536", nullptr, EAI_SERVICE},
        {"127.0.0.1", "", nullptr, EAI_SERVICE},
    };
    for (const Case& c : cases) {
        addrinfo* list = nullptr;
        EXPECT_EQ(bsd_shims::getaddrinfo(c.node, c.service, c.hints, &list), c.error)
            << (c.node ? c.node : "(none)") << " " << (c.service ? c.service : "");
        EXPECT_EQ(list, nullptr);
    }
    library_.host_family = AF_INET6;
    addrinfo* list = nullptr;
    EXPECT_EQ(bsd_shims::getaddrinfo("v6.example", nullptr, nullptr, &list), EAI_NONAME);
}

TEST_F(PosixShimsTest, WithoutTheLibraryCallsFailWithEnosys) {
    bsd_shims::use_socket_library(nullptr);
    errno = 0;
    EXPECT_EQ(bsd_shims::fcntl(3, F_SETFL, O_NONBLOCK), -1);
    EXPECT_EQ(errno, ENOSYS);
    char byte;
    iovec v{&byte, 1};
    EXPECT_EQ(bsd_shims::readv(3, &v, 1), -1);
    EXPECT_EQ(bsd_shims::writev(3, &v, 1), -1);
    addrinfo* list = nullptr;
    EXPECT_EQ(bsd_shims::getaddrinfo("127.0.0.1", nullptr, nullptr, &list), EAI_SYSTEM);
}

TEST(PosixShims, StrndupCopiesAtMostNAndTerminates) {
    struct Case {
        const char* text;
        size_t n;
        const char* copy;
    } cases[] = {{"abcdef", 3, "abc"}, {"ab", 5, "ab"}, {"abc", 0, ""}};
    for (const Case& c : cases) {
        char* copy = bsd_shims::strndup(c.text, c.n);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, c.copy);
        std::free(copy);
    }
}

TEST(PosixShims, PipeAndDup2AreNotAvailable) {
    int fds[2] = {-1, -1};
    errno = 0;
    EXPECT_EQ(bsd_shims::pipe(fds), -1);
    EXPECT_EQ(errno, ENOSYS);
    errno = 0;
    EXPECT_EQ(bsd_shims::dup2(3, 4), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(bsd_shims::getuid(), 0u);
    EXPECT_EQ(bsd_shims::getgid(), 0u);
}

TEST(PosixShims, TheClockCountsWholeSecondsOfLocalTime) {
    // 2026-01-01 00:00:00 UTC, shown one hour east.
    VirtualClock& clock = use_virtual_clock(1767225600);
    clock.set_local_offset(3600);
    const uint64_t local_seconds = 1767225600 + 3600;
    EXPECT_EQ(bsd_shims::current_time_ms(), local_seconds * 1000);
    EXPECT_EQ(bsd_shims::current_time_us(), local_seconds * 1000000);
    clock.advance_us(999999); // still within the second
    EXPECT_EQ(bsd_shims::current_time_ms(), local_seconds * 1000);
    clock.advance_us(1);
    EXPECT_EQ(bsd_shims::current_time_ms(), (local_seconds + 1) * 1000);
    EXPECT_EQ(bsd_shims::current_time_us(), (local_seconds + 1) * 1000000);
    use_host_clock();
}

} // namespace
