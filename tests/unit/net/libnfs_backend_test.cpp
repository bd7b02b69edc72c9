// The backend's own part of every call, against a scripted library: this test program supplies
// the libnfs functions below itself, so that a call can complete the way 4.0.0 does at its
// edges (inside the start call, with a failure after the callback, never) without a server.
// The context underneath is a real one that makes no connection.
#include "net/handle_cache.h"
#include "net/libnfs_backend.h"

#include "platform/bsdsocket.h"
#include "recorded_readdirplus.h"
#include "support/held_descriptors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <nfsc/libnfs-raw.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// How the next scripted start behaves.
enum class Script {
    CALL_BACK_AND_FAIL, // runs the callback inside the start, then returns -1
    FAIL,               // returns -1, no callback
    KEEP,               // returns 0 and keeps the callback for the test to run
};

struct Kept {
    nfs_cb cb = nullptr;
    void* private_data = nullptr;
    // The reply the next nfs_service delivers to it.
    int reply_status = 0;
    void* reply_data = nullptr;
};

Script script = Script::KEEP;
int callback_status = 0; // what CALL_BACK_AND_FAIL reports
Kept kept;
// What nfs_service returns, the library's error text, and the text a service leaves behind
// (nullptr: it leaves the text as it was, as 4.0.0 does when the server closes the connection).
int service_result = 0;
const char* library_error = nullptr;
const char* error_from_service = nullptr;
// Bytes the next nfs_service writes to the context's socket with send(), as the library writes
// the calls a reply's callback starts.
std::vector<uint8_t> sent_by_service;

int scripted_start(nfs_context* nfs, nfs_cb cb, void* private_data) {
    switch (script) {
    case Script::CALL_BACK_AND_FAIL:
        cb(callback_status, nfs, const_cast<char*>("scripted failure"), private_data);
        return -1;
    case Script::FAIL: return -1;
    case Script::KEEP: kept = {cb, private_data}; return 0;
    }
    return -1;
}

} // namespace

extern "C" int nfs_ftruncate_async(nfs_context* nfs, nfsfh*, uint64_t, nfs_cb cb,
                                   void* private_data) {
    return scripted_start(nfs, cb, private_data);
}

extern "C" int nfs_fsync_async(nfs_context* nfs, nfsfh*, nfs_cb cb, void* private_data) {
    return scripted_start(nfs, cb, private_data);
}

extern "C" int nfs_opendir_async(nfs_context* nfs, const char*, nfs_cb cb, void* private_data) {
    return scripted_start(nfs, cb, private_data);
}

extern "C" int nfs_service(nfs_context* nfs, int) {
    if (kept.cb)
        std::exchange(kept.cb, nullptr)(kept.reply_status, nfs, kept.reply_data, kept.private_data);
    if (!sent_by_service.empty()) {
        int fd = nfs_get_fd(nfs);
        EXPECT_EQ(send(fd, sent_by_service.data(), sent_by_service.size(), 0),
                  ssize_t(sent_by_service.size()));
        sent_by_service.clear();
    }
    if (error_from_service) library_error = error_from_service;
    return service_result;
}

extern "C" char* nfs_get_error(nfs_context*) {
    return const_cast<char*>(library_error);
}

extern "C" int nfs_pread_async(nfs_context* nfs, nfsfh*, uint64_t, uint64_t, nfs_cb cb,
                               void* private_data) {
    return scripted_start(nfs, cb, private_data);
}

namespace {

struct Completions {
    std::vector<int> statuses;
    std::vector<std::string> texts;
};

void record(int status, NfsContext*, void* data, void* private_data) {
    auto* c = static_cast<Completions*>(private_data);
    c->statuses.push_back(status);
    c->texts.push_back(status < 0 && data ? static_cast<const char*>(data) : "");
}

NfsFile* const ANY_FILE = reinterpret_cast<NfsFile*>(0x1000);

class LibnfsBackendCallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The library's context itself: these tests hand it the library's own file records.
        context_ = std::make_unique<LibnfsContext>(nfs_init_context());
        ASSERT_TRUE(context_);
        kept = {};
    }
    // Delivers the reply of the kept call from inside the context's service, as the library
    // does.
    void reply(int status, void* data) {
        ASSERT_NE(kept.cb, nullptr);
        kept.reply_status = status;
        kept.reply_data = data;
        context_->service(NFS_POLLIN_EVENT);
    }

    std::unique_ptr<NfsContext> context_;
    Completions done_;
};

TEST_F(LibnfsBackendCallTest, ACallbackInsideAFailedStartCountsAsStarted) {
    // The caller is told the call started, and hears of it exactly once.
    script = Script::CALL_BACK_AND_FAIL;
    callback_status = -12; // ENOMEM
    EXPECT_EQ(context_->ftruncate_async(ANY_FILE, 0, record, &done_), 0);
    ASSERT_EQ(done_.statuses.size(), 1u);
    EXPECT_EQ(done_.statuses[0], -12);
    EXPECT_EQ(done_.texts[0], "scripted failure");
}

TEST_F(LibnfsBackendCallTest, AStartThatFailsAloneGivesNoCallback) {
    script = Script::FAIL;
    EXPECT_NE(context_->fsync_async(ANY_FILE, record, &done_), 0);
    context_.reset();
    EXPECT_TRUE(done_.statuses.empty());
}

TEST_F(LibnfsBackendCallTest, StatusesAreTranslatedOnTheWayUp) {
    script = Script::KEEP;
    ASSERT_EQ(context_->fsync_async(ANY_FILE, record, &done_), 0);
    reply(-116, const_cast<char*>("NFS: stale")); // Linux ESTALE
    ASSERT_EQ(done_.statuses.size(), 1u);
    EXPECT_EQ(done_.statuses[0], -70);
    EXPECT_EQ(done_.texts[0], "NFS: stale");
}

TEST_F(LibnfsBackendCallTest, ACallTheLibraryForgetsIsCompletedByTheDestruction) {
    script = Script::KEEP;
    ASSERT_EQ(context_->fsync_async(ANY_FILE, record, &done_), 0);
    context_.reset(); // the real destruction knows nothing of the scripted call
    ASSERT_EQ(done_.statuses.size(), 1u);
    EXPECT_EQ(done_.statuses[0], -4);
    EXPECT_EQ(done_.texts[0], "Command was cancelled");
}

TEST_F(LibnfsBackendCallTest, ReadDataIsCopiedAndNeverPastTheCount) {
    struct Case {
        const char* what;
        int library_status;
        int status;
        size_t bytes_copied;
    } cases[] = {
        {"the whole count", 8, 8, 8}, {"a short read", 3, 3, 3},
        {"end of file", 0, 0, 0},     {"a reply longer than asked", 9, -14, 0},
        {"an error", -5, -5, 0},
    };
    const char library_data[] = "0123456789abcdef";
    for (const Case& k : cases) {
        char buffer[8 + 4];
        std::memset(buffer, '.', sizeof buffer);
        Completions done;
        script = Script::KEEP;
        ASSERT_EQ(context_->pread_async(ANY_FILE, buffer, 8, 0, record, &done), 0) << k.what;
        reply(k.library_status, const_cast<char*>(library_data));
        ASSERT_EQ(done.statuses.size(), 1u) << k.what;
        EXPECT_EQ(done.statuses[0], k.status) << k.what;
        EXPECT_EQ(std::string(buffer, k.bytes_copied), std::string(library_data, k.bytes_copied))
            << k.what;
        EXPECT_EQ(std::string(buffer + k.bytes_copied, sizeof buffer - k.bytes_copied),
                  std::string(sizeof buffer - k.bytes_copied, '.'))
            << k.what << ": written beyond what was read";
    }
}

// A context destroyed from inside one of its own callbacks stops the process at once instead
// of returning into the library's freed state.
std::unique_ptr<NfsContext>* destroyed_from_callback = nullptr;
void destroy_from_callback(int, NfsContext*, void*, void*) {
    destroyed_from_callback->reset();
}

TEST_F(LibnfsBackendCallTest, DestructionInsideItsOwnCallbackIsRefused) {
    EXPECT_DEATH(
        {
            destroyed_from_callback = &context_;
            script = Script::KEEP;
            context_->fsync_async(ANY_FILE, destroy_from_callback, nullptr);
            reply(0, nullptr);
        },
        "destroyed inside one of its own calls");
}

// The library's own socket on a real context: its connect call (the raw layer's, which this
// program does not script) to a listener here, which takes the connection.
class LibnfsBackendSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(listen(listener_, 16), 0);
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    void TearDown() override {
        if (listener_ >= 0) close(listener_);
    }

    struct Connecting {
        std::unique_ptr<LibnfsContext> context;
        rpc_context* rpc = nullptr;
        int opened_on = -1; // the descriptor the library opened
        int status = -1;    // of the connect callback; -1 until it runs
    };
    static void on_connected(rpc_context*, int status, void*, void* private_data) {
        static_cast<Connecting*>(private_data)->status = status;
    }
    // A context whose library has just opened its socket and started connecting.
    void start_connecting(Connecting& c) {
        nfs_context* nfs = nfs_init_context();
        ASSERT_NE(nfs, nullptr);
        c.context = std::make_unique<LibnfsContext>(nfs);
        c.rpc = nfs_get_rpc_context(nfs);
        ASSERT_EQ(rpc_connect_async(c.rpc, "127.0.0.1", port_, on_connected, &c), 0);
        c.opened_on = rpc_get_fd(c.rpc);
    }

    int listener_ = -1;
    int port_ = 0;
};

TEST_F(LibnfsBackendSocketTest, ASocketOpenedAboveTheWaitsSetsIsMovedBelowThemAndWorksThere) {
    // More contexts, one after the other, than the process could keep numbers for at once: a
    // number given to one is there again for the next.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        Connecting c;
        {
            HeldDescriptors held(SOCKET_SET_SIZE + 44);
            ASSERT_NO_FATAL_FAILURE(start_connecting(c));
            ASSERT_GE(c.opened_on, SOCKET_SET_SIZE + 44);
            int fd = c.context->get_fd();
            EXPECT_LT(fd, SOCKET_SET_SIZE);
            EXPECT_EQ(rpc_get_fd(c.rpc), fd) << "the library works on the new number";
            EXPECT_EQ(fcntl(c.opened_on, F_GETFD), -1) << "the old number is given back";
            EXPECT_EQ(c.context->get_fd(), fd) << "moved once";
            // The connection goes on there: the library completes it on the new number.
            pollfd p{fd, POLLOUT, 0};
            ASSERT_EQ(poll(&p, 1, 5000), 1);
            EXPECT_EQ(rpc_service(c.rpc, POLLOUT), 0);
            EXPECT_EQ(c.status, RPC_STATUS_SUCCESS);
            sockaddr_in mine{}, theirs{};
            socklen_t length = sizeof mine;
            ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length), 0);
            int accepted =
                accept4(listener_, reinterpret_cast<sockaddr*>(&theirs), &length, SOCK_CLOEXEC);
            ASSERT_GE(accepted, 0);
            EXPECT_EQ(mine.sin_port, theirs.sin_port) << "the same connection";
            close(accepted);
        }
    }
}

// A failed service on a context whose socket is one end of a pair the test holds the other
// end of: the text the handler logs says why, whatever the library left.
TEST(LibnfsBackendServiceError, AFailedServiceTellsTheRealReason) {
    const char* const STALE = "NFS: Lookup of /x failed with NFS3ERR_NOENT(-2)";
    enum class Peer { CLOSED, RESET, OPEN };
    struct Case {
        const char* what;
        const char* before; // the library's text before the service
        const char* set;    // the text the service leaves, nullptr: none
        Peer peer;
        const char* reason;
    } cases[] = {
        {"stale text, closed by the server", STALE, nullptr, Peer::CLOSED,
         "connection closed by the server"},
        {"no text, closed by the server", nullptr, nullptr, Peer::CLOSED,
         "connection closed by the server"},
        {"stale text, reset", STALE, nullptr, Peer::RESET,
         "socket error: Connection reset by peer(104)"},
        {"the library's own reason", STALE, "Read from socket failed, errno:104. Closing socket.",
         Peer::RESET, "Read from socket failed, errno:104. Closing socket."},
        {"stale text, nothing on the socket", STALE, nullptr, Peer::OPEN,
         "connection failed, the NFS client gave no reason"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        nfs_context* nfs = nfs_init_context();
        ASSERT_NE(nfs, nullptr);
        LibnfsContext context(nfs); // closes pair[0] with the library's context
        rpc_set_fd(nfs_get_rpc_context(nfs), pair[0]);
        // Unread data at the closing end resets the connection instead of ending it.
        if (k.peer == Peer::RESET) {
            ASSERT_EQ(write(pair[0], "x", 1), 1);
        }
        if (k.peer != Peer::OPEN) close(pair[1]);
        library_error = k.before;
        error_from_service = k.set;
        service_result = -1;
        EXPECT_LT(context.service(NFS_POLLIN_EVENT), 0);
        EXPECT_STREQ(context.get_error(), k.reason);
        service_result = 0;
        error_from_service = nullptr;
        library_error = nullptr;
        if (k.peer == Peer::OPEN) close(pair[1]);
    }
}

// A listing whose server hands out an empty page without its end mark, so that the library asks
// for cookie 0 again: the connection is given up with a text that says why, and the listing
// completes with an error that no caller takes for a lost connection.
TEST(LibnfsBackendListingLoop, AListingThatAsksForAPageAgainIsAbandoned) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    nfs_context* nfs = nfs_init_context();
    ASSERT_NE(nfs, nullptr);
    auto context = std::make_unique<LibnfsContext>(nfs); // closes pair[0] with the library's
    rpc_set_fd(nfs_get_rpc_context(nfs), pair[0]);
    Completions done;
    script = Script::KEEP;
    ASSERT_EQ(context->opendir_async("/d", record, &done), 0);
    kept = {}; // the scripted library keeps the listing to itself, as 4.0.0 does

    for (uint64_t cookie : {0, 700}) {
        sent_by_service = recorded::as_record(recorded::readdir_call(cookie));
        EXPECT_EQ(context->service(NFS_POLLIN_EVENT), 0) << "page from cookie " << cookie;
    }
    sent_by_service = recorded::as_record(recorded::readdir_call(0));
    EXPECT_LT(context->service(NFS_POLLIN_EVENT), 0);
    const std::string LOOP =
        "NFS: the server repeats a position in a directory listing, the listing is abandoned";
    EXPECT_EQ(context->get_error(), LOOP);
    EXPECT_LT(context->service(0), 0) << "the connection stays spent";
    EXPECT_TRUE(done.statuses.empty());
    context.reset();
    ASSERT_EQ(done.statuses.size(), 1u);
    EXPECT_EQ(done.statuses[0], -5); // EIO, where a cancelled call has -4
    EXPECT_EQ(done.texts[0], LOOP);
    close(pair[1]);
}

struct NamedBackend final : NfsBackend {
    std::unique_ptr<NfsContext> init_context() override { return nullptr; }
};

TEST(NfsBackendChoice, TheLibraryUnlessATestInstalledAnother) {
    std::unique_ptr<NfsContext> real = nfs_backend().init_context();
    // The library's context, beneath the handle cache.
    EXPECT_NE(dynamic_cast<HandleCachingContext*>(real.get()), nullptr);
    NamedBackend fake;
    set_nfs_backend(&fake);
    EXPECT_EQ(&nfs_backend(), &fake);
    set_nfs_backend(nullptr);
    EXPECT_NE(&nfs_backend(), &fake);
}

} // namespace
