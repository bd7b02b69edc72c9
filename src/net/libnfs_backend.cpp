#include "net/libnfs_backend.h"

#include "net/errno_translation.h"
#include "net/handle_cache.h"
#include "net/libnfs_in_library.h"
#include "net/low_descriptors.h"
#include "net/nfs_status.h"
#include "net/socket_library.h"
#include "platform/bsdsocket.h"

#include <nfsc/libnfs-raw-nfs.h>
#include <nfsc/libnfs-raw.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The library fills an nfsdirent's type with the protocol's own values.
static_assert(NFS_ENTRY_REGULAR == NF3REG && NFS_ENTRY_DIRECTORY == NF3DIR &&
              NFS_ENTRY_SYMLINK == NF3LNK);

namespace {

const char CANCELLED[] = "Command was cancelled";
const char READ_OVERRUN[] = "NFS: READ reply longer than the count asked";
const char LISTING_LOOP[] =
    "NFS: the server repeats a position in a directory listing, the listing is abandoned";

void discard_completion(int, nfs_context*, void*, void*) {}

} // namespace

// The C library's assertion routine (the platform replaces it so that a failed check stops
// only the handler process); declared here because <assert.h> hides it under NDEBUG.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file,
                                           unsigned int line, const char* function) noexcept;

// One call on its way through the library. The library holds it as its private data from the
// start to the callback; the callback frees it, unless it runs inside the start call itself,
// in which case start_call frees it once the library has returned. A call is linked into its
// context's outstanding list until its callback runs, so the destructor can complete any that
// the library drops.
struct LibnfsCall {
    using Kind = LibnfsContext::CallKind;

    LibnfsContext* context;
    Kind kind;
    NfsCallback cb;
    void* private_data;
    void* read_buffer;
    uint64_t read_count;
    bool starting = true;
    bool completed = false;
    LibnfsCall* prev = nullptr;
    LibnfsCall* next = nullptr;

    void link() noexcept {
        next = context->outstanding_;
        if (next) next->prev = this;
        context->outstanding_ = this;
    }
    void unlink() noexcept {
        if (prev)
            prev->next = next;
        else
            context->outstanding_ = next;
        if (next) next->prev = prev;
        prev = next = nullptr;
    }

    // Hands the completion up: translated status, the context, the result, the caller's data.
    void complete(int status, void* data) noexcept {
        if (kind == Kind::OPENDIR) {
            context->listing_guard_.listing_ended();
            if (context->listing_loop_ && status == STATUS_INTERRUPTED) {
                status = STATUS_IO;
                data = const_cast<char*>(LISTING_LOOP);
            }
        }
        // Whatever the caller starts from its callback is observed by its own scope.
        ObservedSends caller_sends(nullptr);
        cb(status, context, data, private_data);
    }

    static void on_library_done(int status, nfs_context*, void* data, void* self) noexcept;
};

void LibnfsCall::on_library_done(int status, nfs_context*, void* data, void* self) noexcept {
    auto* call = static_cast<LibnfsCall*>(self);
    LibnfsContext& context = *call->context;
    call->unlink();
    // The library fails a lost connection's calls with -EFAULT from inside nfs_service and
    // asserts if a call is queued meanwhile: from here on, until the service returns, nothing
    // starts (a refused READ or WRITE comes the same way, and the handler takes it for a lost
    // connection all the same).
    if (status == -EFAULT && context.servicing_) context.connection_failing_ = true;
    int result = bsd_status_from_linux(status);
    if (result >= 0) {
        switch (call->kind) {
        case Kind::READ:
            result = copy_read_result(result, data, call->read_buffer, call->read_count);
            data = result >= 0 ? call->read_buffer : const_cast<char*>(READ_OVERRUN);
            break;
        case Kind::OPEN: context.adopt_file(static_cast<nfsfh*>(data)); break;
        case Kind::OPENDIR: context.adopt_dir(static_cast<nfsdir*>(data)); break;
        case Kind::PLAIN: break;
        // The library tells no write verifier: the seam's promise is nullptr then.
        case Kind::WRITE: data = nullptr; break;
        }
    }
    call->complete(result, data);
    if (call->starting)
        call->completed = true;
    else
        delete call;
}

LibnfsContext::~LibnfsContext() {
    if (library_depth_ > 0)
        __assert_fail("NFS context destroyed inside one of its own calls", __FILE__, __LINE__,
                      __func__);
    InLibrary in(*this);
    // Before the destruction, which frees the connection these need. A file that was written
    // to queues a COMMIT here, which the destruction then cancels and frees.
    for (nfsdir* dir : open_dirs_)
        nfs_closedir(nfs_, dir);
    for (nfsfh* fh : open_files_)
        nfs_close_async(nfs_, fh, discard_completion, nullptr);
    open_dirs_.clear();
    open_files_.clear();
    nfs_destroy_context(nfs_);
    low_descriptors().refill();
    // 4.0.0 completes every call waiting for a reply, but not a mount that is still making its
    // connection; such calls get their one completion here.
    while (LibnfsCall* call = outstanding_) {
        call->unlink();
        call->complete(STATUS_INTERRUPTED, const_cast<char*>(CANCELLED));
        delete call;
    }
}

template <typename Start>
int LibnfsContext::start_call(CallKind kind, NfsCallback cb, void* private_data, Start&& start,
                              void* read_buffer, uint64_t read_count) {
    if (connection_failing_) {
        own_error_ = CONNECTION_FAILING;
        return -1;
    }
    auto* call =
        new (std::nothrow) LibnfsCall{this, kind, cb, private_data, read_buffer, read_count};
    if (call == nullptr) {
        own_error_ = "out of memory";
        return -1;
    }
    own_error_ = nullptr;
    call->link();
    if (kind == CallKind::OPENDIR) listing_guard_.listing_started();
    int started;
    {
        InLibrary in(*this);
        started = start(&LibnfsCall::on_library_done, call);
    }
    call->starting = false;
    if (call->completed) {
        // The callback already ran: the call did start, whatever the library returned.
        delete call;
        return 0;
    }
    if (started != 0) {
        call->unlink();
        if (kind == CallKind::OPENDIR) listing_guard_.listing_ended();
        delete call;
        return started;
    }
    return 0;
}

void LibnfsContext::adopt_file(nfsfh* fh) noexcept {
    try {
        open_files_.insert(fh);
    } catch (...) {
        // Only kept for the destructor; an untracked handle still works until it is closed.
    }
}

void LibnfsContext::adopt_dir(nfsdir* dir) noexcept {
    try {
        open_dirs_.insert(dir);
    } catch (...) {
    }
}

void LibnfsContext::on_sent(int fd, const void* data, size_t length) noexcept {
    // The library reconnects on the same descriptor number at times (portmapper, MOUNT, NFS
    // during a mount); a new socket has a new inode and starts with a record marker.
    struct stat st {};
    unsigned long socket_id = fstat(fd, &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
    if (fd != scanned_fd_ || socket_id != scanned_socket_) {
        scanner_.reset();
        listing_guard_.restart();
        scanned_fd_ = fd;
        scanned_socket_ = socket_id;
        // The first write of a connection goes out at once anyway; every later one must too.
        const int send_errno = errno;
        if (set_no_delay(fd) != 0 && no_delay_error_[0] == '\0')
            std::snprintf(no_delay_error_, sizeof no_delay_error_, "%s", std::strerror(errno));
        errno = send_errno;
    }
    RpcCallReader* reader = listing_guard_.listings_outstanding() ? this : nullptr;
    int calls = scanner_.feed(data, length, reader);
    if (counter_)
        for (; calls > 0; --calls)
            counter_(counter_data_);
}

void LibnfsContext::on_call_opening(const uint8_t* opening, size_t length) noexcept {
    if (listing_guard_.repeats(opening, length)) listing_loop_ = true;
}

void LibnfsContext::set_version(int version) {
    nfs_set_version(nfs_, version);
}
void LibnfsContext::set_uid(int uid) {
    nfs_set_uid(nfs_, uid);
}
void LibnfsContext::set_gid(int gid) {
    nfs_set_gid(nfs_, gid);
}
void LibnfsContext::set_timeout(int milliseconds) {
    nfs_set_timeout(nfs_, milliseconds);
}
void LibnfsContext::set_autoreconnect(int retries) {
    nfs_set_autoreconnect(nfs_, retries);
}

void LibnfsContext::set_call_counter(NfsCallCounter counter, void* private_data) {
    // The records are scanned whether a counter is installed or not: the scan keeps its place.
    counter_ = counter;
    counter_data_ = private_data;
}

namespace {
uint64_t smaller_setting(uint64_t setting, uint64_t library) {
    return setting != 0 && setting < library ? setting : library;
}
} // namespace

uint64_t LibnfsContext::get_readmax() {
    return smaller_setting(readmax_setting_, nfs_get_readmax(nfs_));
}

uint64_t LibnfsContext::get_writemax() {
    return smaller_setting(writemax_setting_, nfs_get_writemax(nfs_));
}

const char* LibnfsContext::get_error() {
    if (own_error_) return own_error_;
    const char* text = nfs_get_error(nfs_);
    return text ? text : "";
}

int LibnfsContext::get_fd() {
    int fd = nfs_get_fd(nfs_);
    if (fd < SOCKET_SET_SIZE) return fd;
    int low = low_descriptors().duplicate_below(fd);
    if (low < 0) return fd; // out of the wait's reach: the caller gives the connection up
    rpc_context* rpc = nfs_get_rpc_context(nfs_);
    rpc_set_fd(rpc, low);
    if (nfs_get_fd(nfs_) != low) {
        // The library waits on another descriptor than the one it works on (its own
        // reconnection): left alone.
        rpc_set_fd(rpc, fd);
        close(low);
        return fd;
    }
    close(fd);
    if (scanned_fd_ == fd) scanned_fd_ = low; // the same socket, its record scan goes on
    return low;
}

int LibnfsContext::which_events() {
    int events = nfs_which_events(nfs_);
    return (events & POLLIN ? NFS_POLLIN_EVENT : 0) | (events & POLLOUT ? NFS_POLLOUT_EVENT : 0);
}

const char* LibnfsContext::no_delay_error() {
    return no_delay_error_[0] ? no_delay_error_ : nullptr;
}

int LibnfsContext::service(int revents) {
    int events =
        (revents & NFS_POLLIN_EVENT ? POLLIN : 0) | (revents & NFS_POLLOUT_EVENT ? POLLOUT : 0);
    own_error_ = nullptr;
    const char* before = nfs_get_error(nfs_);
    error_before_service_.assign(before ? before : "");
    int result;
    {
        InLibrary in(*this);
        servicing_ = true;
        result = nfs_service(nfs_, events);
        servicing_ = false;
        connection_failing_ = false;
    }
    if (listing_loop_) {
        own_error_ = LISTING_LOOP;
        return -1;
    }
    // 4.0.0 sets no text when the server closes the connection, and then the last error of
    // some earlier call, or none, would stand for the reason.
    const char* after = nfs_get_error(nfs_);
    if (result < 0 && (after == nullptr || error_before_service_ == after))
        explain_failed_service();
    return result;
}

void LibnfsContext::explain_failed_service() {
    int fd = nfs_get_fd(nfs_);
    int error = 0;
    socklen_t length = sizeof error;
    char byte;
    if (fd < 0) {
        own_error_ = "connection closed";
        return;
    }
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) {
        ssize_t peeked = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked == 0) {
            own_error_ = "connection closed by the server";
            return;
        }
        if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK) error = errno;
    }
    if (error == 0) {
        own_error_ = "connection failed, the NFS client gave no reason";
        return;
    }
    std::snprintf(service_error_, sizeof service_error_, "socket error: %s(%d)",
                  std::strerror(error), error);
    own_error_ = service_error_;
}

int LibnfsContext::mount_async(const char* server, const char* export_path, NfsCallback cb,
                               void* private_data) {
    return start_call(CallKind::PLAIN, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_mount_async(nfs_, server, export_path, done, call);
    });
}

int LibnfsContext::stat64_async(const char* path, NfsCallback cb, void* private_data) {
    return start_call(CallKind::PLAIN, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_stat64_async(nfs_, path, done, call);
    });
}

int LibnfsContext::lstat64_async(const char* path, NfsCallback cb, void* private_data) {
    return start_call(CallKind::PLAIN, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_lstat64_async(nfs_, path, done, call);
    });
}

int LibnfsContext::statvfs64_async(const char* path, NfsCallback cb, void* private_data) {
    return start_call(CallKind::PLAIN, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_statvfs64_async(nfs_, path, done, call);
    });
}

int LibnfsContext::open2_async(const char* path, int flags, int mode, NfsCallback cb,
                               void* private_data) {
    return start_call(CallKind::OPEN, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_open2_async(nfs_, path, flags, mode, done, call);
    });
}

int LibnfsContext::close_async(NfsFile* file, NfsCallback cb, void* private_data) {
    auto* fh = reinterpret_cast<nfsfh*>(file);
    // The library frees the handle once the close has started, even when the close fails.
    bool tracked = open_files_.erase(fh) != 0;
    int started = start_call(CallKind::PLAIN, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_close_async(nfs_, fh, done, call);
    });
    if (started != 0 && tracked) adopt_file(fh);
    return started;
}

int LibnfsContext::pread_async(NfsFile* file, void* buffer, uint64_t count, uint64_t offset,
                               NfsCallback cb, void* private_data) {
    count = cut_to(count, get_readmax());
    auto* fh = reinterpret_cast<nfsfh*>(file);
    return start_call(
        CallKind::READ, cb, private_data,
        [&](nfs_cb done, void* call) {
            return nfs_pread_async(nfs_, fh, offset, count, done, call);
        },
        buffer, count);
}

int LibnfsContext::pwrite_async(NfsFile* file, const void* buffer, uint64_t count, uint64_t offset,
                                NfsCallback cb, void* private_data) {
    count = cut_to(count, get_writemax());
    auto* fh = reinterpret_cast<nfsfh*>(file);
    return start_call(CallKind::WRITE, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_pwrite_async(nfs_, fh, offset, count, buffer, done, call);
    });
}

// 4.0.0 declares nfs_get_fh in libnfs-raw.h but keeps struct nfs_fh in its private header. Its
// layout there is a length and a pointer, as NFSv3's own nfs_fh3 on the wire; a length beyond
// what NFSv3 allows (64 bytes) is taken for a record this code does not know.
namespace {
struct LibraryFileHandle {
    int len;
    char* val;
};
constexpr int NFS3_FHSIZE_MAX = 64;
} // namespace

std::string LibnfsContext::get_fh(NfsFile* file) {
    const auto* fh =
        reinterpret_cast<const LibraryFileHandle*>(nfs_get_fh(reinterpret_cast<nfsfh*>(file)));
    if (fh == nullptr || fh->val == nullptr || fh->len <= 0 || fh->len > NFS3_FHSIZE_MAX)
        return std::string();
    return std::string(fh->val, static_cast<std::size_t>(fh->len));
}

int LibnfsContext::fsync_async(NfsFile* file, NfsCallback cb, void* private_data) {
    auto* fh = reinterpret_cast<nfsfh*>(file);
    return start_call(CallKind::WRITE, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_fsync_async(nfs_, fh, done, call);
    });
}

int LibnfsContext::ftruncate_async(NfsFile* file, uint64_t length, NfsCallback cb,
                                   void* private_data) {
    auto* fh = reinterpret_cast<nfsfh*>(file);
    return start_call(CallKind::PLAIN, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_ftruncate_async(nfs_, fh, length, done, call);
    });
}

int LibnfsContext::opendir_async(const char* path, NfsCallback cb, void* private_data) {
    return start_call(CallKind::OPENDIR, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_opendir_async(nfs_, path, done, call);
    });
}

nfsdirent* LibnfsContext::readdir(NfsDir* dir) {
    return nfs_readdir(nfs_, reinterpret_cast<nfsdir*>(dir));
}

void LibnfsContext::rewinddir(NfsDir* dir) {
    nfs_rewinddir(nfs_, reinterpret_cast<nfsdir*>(dir));
}

void LibnfsContext::closedir(NfsDir* dir) {
    auto* d = reinterpret_cast<nfsdir*>(dir);
    open_dirs_.erase(d);
    nfs_closedir(nfs_, d);
}

int LibnfsContext::mkdir2_async(const char* path, int mode, NfsCallback cb, void* private_data) {
    return start_call(CallKind::PLAIN, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_mkdir2_async(nfs_, path, mode, done, call);
    });
}

int LibnfsContext::rmdir_async(const char* path, NfsCallback cb, void* private_data) {
    return start_call(CallKind::PLAIN, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_rmdir_async(nfs_, path, done, call);
    });
}

int LibnfsContext::unlink_async(const char* path, NfsCallback cb, void* private_data) {
    return start_call(CallKind::PLAIN, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_unlink_async(nfs_, path, done, call);
    });
}

int LibnfsContext::rename_async(const char* old_path, const char* new_path, NfsCallback cb,
                                void* private_data) {
    return start_call(CallKind::PLAIN, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_rename_async(nfs_, old_path, new_path, done, call);
    });
}

int LibnfsContext::link_async(const char* old_path, const char* new_path, NfsCallback cb,
                              void* private_data) {
    return start_call(CallKind::PLAIN, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_link_async(nfs_, old_path, new_path, done, call);
    });
}

int LibnfsContext::symlink_async(const char* target, const char* link_path, NfsCallback cb,
                                 void* private_data) {
    return start_call(CallKind::PLAIN, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_symlink_async(nfs_, target, link_path, done, call);
    });
}

int LibnfsContext::chmod_async(const char* path, int mode, NfsCallback cb, void* private_data) {
    return start_call(CallKind::PLAIN, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_chmod_async(nfs_, path, mode, done, call);
    });
}

int LibnfsContext::utimes_async(const char* path, const timeval times[2], NfsCallback cb,
                                void* private_data) {
    // The library's prototype takes the times as writable.
    timeval copy[2] = {times[0], times[1]};
    return start_call(CallKind::PLAIN, cb, private_data, [&](nfs_cb done, void* call) {
        return nfs_utimes_async(nfs_, path, copy, done, call);
    });
}

int copy_read_result(int status, const void* data, void* buffer, uint64_t count) {
    if (status < 0) return status;
    if (uint64_t(status) > count || (status > 0 && data == nullptr)) return STATUS_FAULT;
    if (status > 0) std::memcpy(buffer, data, size_t(status));
    return status;
}

std::unique_ptr<NfsContext> LibnfsBackend::init_context() {
    nfs_context* nfs = nfs_init_context();
    if (nfs == nullptr) return nullptr;
    auto* context = new (std::nothrow) LibnfsContext(nfs);
    if (context == nullptr) {
        nfs_destroy_context(nfs);
        return nullptr;
    }
    return with_handle_cache(std::unique_ptr<NfsContext>(context));
}

namespace {
std::atomic<NfsBackend*> installed_backend{nullptr};
}

NfsBackend& nfs_backend() {
    static LibnfsBackend real;
    NfsBackend* installed = installed_backend.load();
    return installed ? *installed : real;
}

void set_nfs_backend(NfsBackend* backend) {
    installed_backend.store(backend);
}

// 4.0.0 never runs the callback of a mount destroyed while its connection is still being made
// (a mount that times out against a dead server is destroyed just so), and nothing frees the
// records it made for it. They are the library's, out of reach here; under LeakSanitizer they
// are the library's known loss, not this program's. (The completion itself is supplied by the
// destructor above.)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:rpc_connect_program_async\nleak:nfs3_mount_async\n";
}
