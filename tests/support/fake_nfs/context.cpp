#include "support/fake_nfs/context.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t DEFAULT_TRANSFER = 1048576;
// What libnfs 4.0 hands every call it fails when the connection is gone.
constexpr const char* LOST_CONNECTION = "RPC ERROR: Failed to reconnect async";

// A null pointer becomes an empty string, since building a std::string from null is undefined.
std::string text(const char* s) {
    return s ? s : "";
}

std::string describe(const FakeNfsCall& call) {
    std::string out = op_name(call.op);
    // A record's path that does not start with a slash is printed as hex bytes; one that does is
    // printed as it stands, so a rename reads "rename /a -> /b".
    if (!call.path.empty() && call.path.front() != '/') {
        // A handle whose object has no name left.
        static const char DIGITS[] = "0123456789abcdef";
        out += " fh:";
        // Two digits a byte, high half first: 0x3c gives "3c". The byte is unsigned so that values
        // from 0x80 up cannot become a negative index.
        for (unsigned char byte : call.path) {
            out += DIGITS[byte >> 4];
            out += DIGITS[byte & 15];
        }
    } else if (!call.path.empty()) {
        out += " " + call.path;
    }
    if (!call.path2.empty()) out += " -> " + call.path2;
    return out;
}

std::string without_trailing_slash(std::string path) {
    // "/export//" becomes "/export", while "/" alone stays, as the last character is never
    // removed.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// NFSv3 carries a time's seconds as an unsigned 32-bit number: what does not fit wraps on the
// wire, as the library sends it.
FakeTime from_timeval(const timeval& tv) {
    return FakeTime{int64_t(uint32_t(tv.tv_sec)), uint32_t(tv.tv_usec) * 1000};
}

FakeNfsCall call_record(NfsOp op, std::string path, std::string path2 = {}, uint64_t offset = 0,
                        uint64_t count = 0, int mode = 0, int flags = 0) {
    FakeNfsCall call;
    call.op = op;
    call.path = std::move(path);
    call.path2 = std::move(path2);
    call.offset = offset;
    call.count = count;
    call.mode = mode;
    call.flags = flags;
    return call;
}

// For calls whose callback needs only the number: neither text nor payload is set.
FakeOutcome status_only(int status) {
    return FakeOutcome{status, {}, {}};
}

std::string handle_of(uint64_t ino) {
    // A handle is the eight bytes of the inode number in the machine's own order, and ino_of turns
    // it back. On a little-endian machine inode 5 is the byte 05 and seven zero bytes.
    return std::string(reinterpret_cast<const char*>(&ino), sizeof ino);
}

// A READ of the inode, on an open file or by handle alike.
FakeWork read_work(uint64_t ino, uint64_t offset, uint64_t count, FakeCaller caller) {
    // Everything is captured by value, because a held call runs this long after the start, when
    // the open file may be gone. The read then sees the file as it is at that moment.
    return [ino, offset, count, caller](FakeServerState& s) {
        std::string bytes;
        int status = s.tree.read(ino, offset, count, caller, bytes);
        if (status < 0) return status_only(status);
        // The status on success is what tree.read returned, and it is passed on to the callback
        // with the bytes.
        return FakeOutcome{status, {}, std::move(bytes)};
    };
}

// 0 for bytes no inode number gives; the tree has no inode 0, so the call answers ESTALE.
uint64_t ino_of(const std::string& fh) {
    uint64_t ino = 0;
    // Copied byte by byte, since the string's data need not be aligned for a 64-bit read.
    if (fh.size() == sizeof ino) std::memcpy(&ino, fh.data(), sizeof ino);
    return ino;
}

} // namespace

FakeNfsContext::FakeNfsContext(std::shared_ptr<FakeServerState> server)
    : server_(std::move(server)) {
    // Stands in for the socket a caller would poll. It is non-blocking so that reading it when
    // nothing was signalled returns at once, and it is closed on exec so that child programs do
    // not inherit it.
    link_.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::lock_guard held(server_->lock);
    // The id and the entry in configs are made under one lock, which keeps this context's settings
    // at index id - 1 even when contexts are created on several threads.
    link_.id = ++server_->contexts_made;
    config_.uid = int(server_->default_owner.uid);
    config_.gid = int(server_->default_owner.gid);
    server_->configs.push_back(config_);
    server_->links.push_back(&link_);
}

FakeNfsContext::~FakeNfsContext() {
    std::vector<std::unique_ptr<FakePendingCall>> cancelled;
    {
        std::lock_guard held(server_->lock);
        // Set before the callbacks below run, so that a callback that tries to start another call
        // is turned away by may_start. Taking the link out of the server's list keeps the test's
        // thread from reaching it from here on.
        destroying_ = true;
        cancelled.swap(link_.pending);
        std::erase(server_->links, &link_);
    }
    // Each call still pending gets its callback, so its owner can free what private_data points
    // to. The lock is released by now, and files_ and dirs_ still exist, as members are destroyed
    // after this body.
    for (auto& call : cancelled) {
        // Replaces even an answer that was ready; a change that call already made to the tree
        // stays.
        call->outcome = FakeOutcome{nfs_status::intr, "Command was cancelled", {}};
        deliver(*call);
    }
    ::close(link_.fd);
}

FakeCaller FakeNfsContext::who() const {
    // Taken by value when a call starts, so the work function carries the identity with it.
    return FakeCaller{uint32_t(config_.uid), uint32_t(config_.gid)};
}

bool FakeNfsContext::configurable(const char* what) {
    // Settings are fixed once the mount is started, because mount_async has copied the transfer
    // sizes by then. A late change fails the test and is ignored.
    if (!mount_started_) return true;
    ADD_FAILURE() << "fake NFS: " << what << " after the mount was started";
    return false;
}

template <class Change> void FakeNfsContext::configure(const char* what, Change change) {
    if (!configurable(what)) return;
    // The context works from its own config_; the copy stored below under the lock is the one
    // context_config() reads from the test's thread.
    change(config_);
    std::lock_guard held(server_->lock);
    server_->configs[size_t(link_.id - 1)] = config_;
}

void FakeNfsContext::set_version(int version) {
    configure("set_version", [&](FakeContextConfig& c) { c.version = version; });
}
void FakeNfsContext::set_uid(int uid) {
    configure("set_uid", [&](FakeContextConfig& c) { c.uid = uid; });
}
void FakeNfsContext::set_gid(int gid) {
    configure("set_gid", [&](FakeContextConfig& c) { c.gid = gid; });
}
void FakeNfsContext::set_timeout(int milliseconds) {
    configure("set_timeout", [&](FakeContextConfig& c) { c.timeout_ms = milliseconds; });
}
void FakeNfsContext::set_retrans(int retrans) {
    configure("set_retrans", [&](FakeContextConfig& c) { c.retrans = retrans; });
}
void FakeNfsContext::set_readmax(uint64_t bytes) {
    configure("set_readmax", [&](FakeContextConfig& c) { c.readmax = bytes; });
}
void FakeNfsContext::set_writemax(uint64_t bytes) {
    configure("set_writemax", [&](FakeContextConfig& c) { c.writemax = bytes; });
}
void FakeNfsContext::set_autoreconnect(int retries) {
    configure("set_autoreconnect", [&](FakeContextConfig& c) { c.autoreconnect = retries; });
}

void FakeNfsContext::set_call_counter(NfsCallCounter counter, void* private_data) {
    // start() calls it once for each call that is sent; a null counter is skipped.
    counter_ = counter;
    counter_data_ = private_data;
}

uint64_t FakeNfsContext::get_readmax() {
    // Once mounted, the size agreed in the mount's answer counts. Before that it is the context's
    // own setting, where 0 means not set and gives the default.
    if (mounted_) return sizes_.readmax;
    return config_.readmax ? config_.readmax : DEFAULT_TRANSFER;
}

uint64_t FakeNfsContext::get_writemax() {
    if (mounted_) return sizes_.writemax;
    return config_.writemax ? config_.writemax : DEFAULT_TRANSFER;
}

const char* FakeNfsContext::get_error() {
    return error_.c_str();
}

int FakeNfsContext::get_fd() {
    // There is no descriptor to poll before a mount has been accepted.
    return mount_started_ ? link_.fd : -1;
}

const char* FakeNfsContext::no_delay_error() {
    std::lock_guard held(server_->lock);
    // Copied into a member so that the pointer returned stays valid after the lock is released.
    // The next call of this method replaces it.
    no_delay_error_ = mount_started_ ? server_->no_delay_refusal : "";
    return no_delay_error_.empty() ? nullptr : no_delay_error_.c_str();
}

int FakeNfsContext::which_events() {
    // Starting a call never waits for the descriptor to become writable, so only the read event is
    // asked for.
    return NFS_POLLIN_EVENT;
}

void FakeNfsContext::expire_held(int64_t now_us) {
    // The caller holds the server's lock. A timeout of 0 or less means that held calls never
    // expire.
    if (config_.timeout_ms <= 0) return;
    for (auto& call : link_.pending) {
        // The limit is in milliseconds and the clock in microseconds: with 1500 ms, a call started
        // at 2000000 expires once the clock reads 3500000. Widening before the multiplication
        // keeps long timeouts from overflowing an int.
        if (call->ready || now_us - call->started_us < int64_t(config_.timeout_ms) * 1000) continue;
        call->outcome = FakeOutcome{nfs_status::intr, "Command timed out", {}};
        // The work has not run yet and is now dropped, so a call that timed out leaves the tree as
        // it was.
        call->work = nullptr;
        call->ready = true;
        // Lets service() deliver the call without a read event, since no answer came in.
        call->timed_out = true;
    }
}

int FakeNfsContext::service(int revents) {
    std::vector<std::unique_ptr<FakePendingCall>> due;
    bool lost = false;
    {
        std::lock_guard held(server_->lock);
        lost = link_.dropped;
        if (lost) {
            // Every call not called back goes with the connection, answered or not.
            due.swap(link_.pending);
            link_.wake(); // the loop keeps seeing the closed connection
        } else {
            expire_held(platform_clock().monotonic_us());
            std::vector<std::unique_ptr<FakePendingCall>> kept;
            bool answers_left = false;
            for (auto& call : link_.pending) {
                if (call->ready && (call->timed_out || (revents & NFS_POLLIN_EVENT))) {
                    due.push_back(std::move(call));
                } else {
                    answers_left = answers_left || call->ready;
                    kept.push_back(std::move(call));
                }
            }
            link_.pending.swap(kept);
            link_.drain();
            if (answers_left) link_.wake();
        }
    }
    if (lost) {
        fail_lost_calls(due);
        return -1;
    }
    for (auto& call : due)
        deliver(*call);
    return 0;
}

// The library finds the connection closed and fails every call it has not called back, in the
// order they were made, from inside the service call. A call started meanwhile would trip its
// assertion; the seam refuses it to start.
void FakeNfsContext::fail_lost_calls(std::vector<std::unique_ptr<FakePendingCall>>& lost) {
    failing_lost_calls_ = true;
    for (auto& call : lost) {
        call->outcome = FakeOutcome{nfs_status::fault, LOST_CONNECTION, {}};
        deliver(*call);
    }
    failing_lost_calls_ = false;
    error_ = "connection closed by the server";
}

bool FakeNfsContext::may_start(NfsOp op, const std::string& what, NfsCallback cb) {
    if (failing_lost_calls_) {
        // Refused, as the libnfs backend refuses it, where the library would assert.
        error_ = "fake NFS: " + what + " not started: the connection is lost";
        return false;
    }
    const char* wrong = destroying_          ? "while the context is being destroyed"
                        : !cb                ? "without a callback"
                        : op == NfsOp::mount ? (mount_started_ ? "a second time" : nullptr)
                        : !mounted_          ? "before the mount completed"
                                             : nullptr;
    if (!wrong) return true;
    ADD_FAILURE() << "fake NFS: " << what << " started " << wrong;
    error_ = "fake NFS: " + what + " started " + wrong;
    return false;
}

bool FakeNfsContext::live(NfsFile* file, const char* what) {
    auto it = files_.find(file);
    // The pointer is looked up before it is dereferenced, so a handle already freed is reported
    // without being read. A handle whose close has started counts as closed although it is still
    // in files_.
    if (it != files_.end() && !file->closing) return true;
    ADD_FAILURE() << "fake NFS: " << what << " on a handle "
                  << (it == files_.end() ? "this context never opened or already closed"
                                         : "whose close was started");
    error_ = std::string("fake NFS: ") + what + " on a handle that is not open";
    return false;
}

bool FakeNfsContext::live(NfsDir* dir, const char* what) {
    // Needs no closing state as files do, because closedir frees the listing at once.
    if (dirs_.count(dir)) return true;
    ADD_FAILURE() << "fake NFS: " << what << " on a listing this context does not hold";
    return false;
}

int FakeNfsContext::start(FakeNfsCall record, NfsCallback cb, void* private_data, FakeWork work,
                          Handle handle) {
    record.context = link_.id;
    const NfsOp op = record.op;
    auto call = std::make_unique<FakePendingCall>();
    call->op = op;
    call->what = describe(record);
    if (!may_start(op, call->what, cb)) return -1;
    call->cb = cb;
    call->private_data = private_data;
    call->work = std::move(work);
    call->file = handle.file;
    call->buffer = handle.buffer;
    call->count = handle.count;
    bool inside = false;
    bool sent = false;
    {
        std::lock_guard held(server_->lock);
        server_->interleave_before(op);
        server_->calls.push_back(record);
        if (server_->take(FakeFault::refuse, op)) {
            server_->calls.back().refused = true;
            error_ = "fake NFS: the start of " + call->what + " was refused";
            return -1;
        }
        call->id = ledger_.open();
        call->started_us = platform_clock().monotonic_us();
        if (auto fault = server_->take(FakeFault::fail, op)) call->fail_status = fault->status;
        if (auto fault = server_->take(FakeFault::odd_status, op)) call->odd_status = fault->status;
        if (op == NfsOp::pread)
            if (auto fault = server_->take(FakeFault::short_read, op))
                call->read_limit = fault->bytes;
        inside = handle.no_rpc || server_->take(FakeFault::inside, op).has_value();
        // A server name that does not resolve fails before anything is sent.
        bool unresolved = op == NfsOp::mount && record.path2 != server_->server_name;
        sent = !handle.no_rpc && !link_.dropped && !unresolved;
        bool held_back = !inside && !unresolved &&
                         (server_->holding || server_->take(FakeFault::hold, op).has_value());
        if (inside || unresolved || (!link_.dropped && !held_back)) server_->answer(*call);
        if (!inside) {
            if (call->ready) link_.wake();
            link_.pending.push_back(std::move(call));
        }
    }
    if (sent && counter_) counter_(counter_data_);
    if (inside) deliver(*call);
    return 0;
}

void* FakeNfsContext::result_for(FakePendingCall& call) {
    auto& payload = call.outcome.payload;
    if (auto* st = std::get_if<nfs_stat_64>(&payload)) return st;
    if (auto* vfs = std::get_if<nfs_statvfs_64>(&payload)) return vfs;
    if (auto* opened = std::get_if<FakeOpened>(&payload)) {
        auto file = std::make_unique<NfsFile>();
        file->ino = opened->ino;
        file->path = opened->path;
        NfsFile* raw = file.get();
        files_[raw] = std::move(file);
        return raw;
    }
    if (auto* listing = std::get_if<FakeListing>(&payload)) {
        std::unique_ptr<NfsDir> dir = make_listing(*listing);
        NfsDir* raw = dir.get();
        dirs_[raw] = std::move(dir);
        return raw;
    }
    if (auto* mounted = std::get_if<FakeMounted>(&payload)) {
        mounted_ = true;
        sizes_ = *mounted;
        return nullptr;
    }
    if (auto* root = std::get_if<FakeRootHandle>(&payload)) return &root->fh;
    if (auto* found = std::get_if<NfsLookupResult>(&payload)) return found;
    if (auto* access = std::get_if<NfsAccessResult>(&payload)) return access;
    if (auto* listing = std::get_if<NfsHandleListing>(&payload)) return listing;
    if (auto* written = std::get_if<NfsWriteResult>(&payload)) return written;
    if (auto* changed = std::get_if<NfsChangeResult>(&payload)) return changed;
    if (auto* bytes = std::get_if<std::string>(&payload)) {
        std::memcpy(call.buffer, bytes->data(), std::min<uint64_t>(bytes->size(), call.count));
        return call.buffer;
    }
    return nullptr;
}

void FakeNfsContext::deliver(FakePendingCall& call) {
    ledger_.complete(call.id, call.what);
    FakeOutcome& out = call.outcome;
    void* data = nullptr;
    // libnfs 4.0 tells a READ or WRITE on an open file that the server refused as it tells a
    // lost connection, with -14 (EFAULT); a READ by handle carries the status plainly.
    bool on_open_file = (call.op == NfsOp::pread || call.op == NfsOp::pwrite) && call.file;
    if (on_open_file && out.status < 0 && out.status != nfs_status::intr)
        out.status = nfs_status::fault;
    if (out.status < 0) {
        error_ = out.text;
        data = out.text.data();
    } else {
        data = result_for(call);
    }
    call.cb(out.status, this, data, call.private_data);
    if (call.op == NfsOp::close) files_.erase(call.file);
}

int FakeNfsContext::mount_async(const char* server, const char* export_path, NfsCallback cb,
                                void* private_data) {
    std::string name = text(server);
    std::string wanted = text(export_path);
    // An unset size becomes the largest number so that the minimum below picks the server's: 0
    // against 1048576 gives 1048576, while 65536 stays 65536.
    uint64_t readmax = config_.readmax ? config_.readmax : UINT64_MAX;
    uint64_t writemax = config_.writemax ? config_.writemax : UINT64_MAX;
    int started = start(
        call_record(NfsOp::mount, wanted, name), cb, private_data,
        [name, wanted, readmax, writemax](FakeServerState& s) {
            // Compared when the call is answered, against the name and export the server has then.
            if (name != s.server_name)
                return FakeOutcome{nfs_status::fault,
                                   "Invalid address:" + name +
                                       ". Can not resolv into IPv4/v6 structure.",
                                   {}};
            // Trailing slashes are ignored on both sides, so "/export/" mounts "/export".
            if (without_trailing_slash(wanted) != without_trailing_slash(s.export_path))
                return FakeOutcome{
                    nfs_status::noent, "MOUNT failed with MNT3ERR_NOENT(-2) for " + wanted, {}};
            return FakeOutcome{
                0, {}, FakeMounted{std::min(readmax, s.readmax), std::min(writemax, s.writemax)}};
        });
    // A refused start leaves the context open to new settings and another try. An accepted mount
    // that then fails does not: a second one is turned away.
    if (started == 0) mount_started_ = true;
    return started;
}

int FakeNfsContext::stat64_async(const char* path, NfsCallback cb, void* private_data) {
    std::string p = text(path);
    FakeCaller caller = who();
    return start(call_record(NfsOp::stat64, p), cb, private_data, [p, caller](FakeServerState& s) {
        uint64_t ino = 0;
        // true follows a link at the end of the path; lstat64_async differs only in passing false.
        int status = s.tree.resolve(p, true, caller, ino);
        if (status < 0) return status_only(status);
        return FakeOutcome{0, {}, s.tree.attributes(*s.tree.find(ino))};
    });
}

int FakeNfsContext::lstat64_async(const char* path, NfsCallback cb, void* private_data) {
    std::string p = text(path);
    FakeCaller caller = who();
    return start(call_record(NfsOp::lstat64, p), cb, private_data, [p, caller](FakeServerState& s) {
        uint64_t ino = 0;
        int status = s.tree.resolve(p, false, caller, ino);
        if (status < 0) return status_only(status);
        return FakeOutcome{0, {}, s.tree.attributes(*s.tree.find(ino))};
    });
}

int FakeNfsContext::statvfs64_async(const char* path, NfsCallback cb, void* private_data) {
    std::string p = text(path);
    FakeCaller caller = who();
    return start(call_record(NfsOp::statvfs64, p), cb, private_data,
                 [p, caller](FakeServerState& s) {
                     uint64_t ino = 0;
                     int status = s.tree.resolve(p, true, caller, ino);
                     if (status < 0) return status_only(status);
                     // The path only has to resolve; the figures are the same wherever it leads.
                     return FakeOutcome{0, {}, s.statvfs};
                 });
}

int FakeNfsContext::open2_async(const char* path, int flags, int mode, NfsCallback cb,
                                void* private_data) {
    std::string p = text(path);
    FakeCaller caller = who();
    return start(call_record(NfsOp::open2, p, {}, 0, 0, mode, flags), cb, private_data,
                 [p, flags, mode, caller](FakeServerState& s) {
                     uint64_t ino = 0;
                     int status = s.tree.open(p, flags, mode, caller, ino);
                     if (status < 0) return status_only(status);
                     // Only the inode and path are carried. The handle is made in result_for at
                     // delivery, so an open that is cancelled leaves none behind.
                     return FakeOutcome{0, {}, FakeOpened{ino, p}};
                 });
}

int FakeNfsContext::close_async(NfsFile* file, NfsCallback cb, void* private_data) {
    if (!live(file, "close")) return -1;
    uint64_t ino = file->ino;
    bool dirty = file->dirty;
    // Marked first: a close answered inside the call frees the handle before it returns.
    file->closing = true;
    int started = start(
        call_record(NfsOp::close, file->path), cb, private_data,
        [ino, dirty](FakeServerState& s) {
            // A handle that was never written has nothing to commit, so the close needs no
            // request: it is marked no_rpc below, finishes inside the call and is not reported to
            // the call counter.
            if (!dirty) return status_only(0);
            // A written handle commits before it is let go.
            int status = s.tree.handle_status(ino);
            if (status == 0) ++s.commits;
            return status_only(status);
        },
        Handle{file, nullptr, 0, !dirty});
    // A refused close leaves the handle usable. Touching file is allowed only on this branch,
    // since after an accepted start it may already be freed.
    if (started != 0) file->closing = false;
    return started;
}

int FakeNfsContext::pread_async(NfsFile* file, void* buffer, uint64_t count, uint64_t offset,
                                NfsCallback cb, void* private_data) {
    if (!live(file, "pread")) return -1;
    // Copied out of the handle, because it may be closed and freed before a held read is answered.
    uint64_t ino = file->ino;
    FakeCaller caller = who();
    return start(call_record(NfsOp::pread, file->path, {}, offset, count, 0, 0), cb, private_data,
                 read_work(ino, offset, count, caller), Handle{file, buffer, count, false});
}

int FakeNfsContext::pwrite_async(NfsFile* file, const void* buffer, uint64_t count, uint64_t offset,
                                 NfsCallback cb, void* private_data) {
    if (!live(file, "pwrite")) return -1;
    uint64_t ino = file->ino;
    FakeCaller caller = who();
    // The library copies the data into the request when the call starts.
    std::string bytes(static_cast<const char*>(buffer), count);
    // Marked first: a callback run inside the call may close the handle before it returns.
    bool was_dirty = file->dirty;
    // close_async looks at this flag to decide whether to commit.
    file->dirty = true;
    int started = start(
        call_record(NfsOp::pwrite, file->path, {}, offset, count, 0, 0), cb, private_data,
        [ino, offset, bytes = std::move(bytes), caller](FakeServerState& s) {
            return status_only(s.tree.write(ino, offset, bytes, caller));
        },
        Handle{file, nullptr, 0, false});
    // Puts back the earlier value instead of false, so that a refused write does not hide one
    // accepted before it.
    if (started != 0) file->dirty = was_dirty;
    return started;
}

std::string FakeNfsContext::get_fh(NfsFile* file) {
    if (!live(file, "get_fh")) return std::string();
    // The same bytes that lookup gives for this inode; a handle that is not open gives an empty
    // string.
    return handle_of(file->ino);
}

int FakeNfsContext::fsync_async(NfsFile* file, NfsCallback cb, void* private_data) {
    if (!live(file, "fsync")) return -1;
    uint64_t ino = file->ino;
    return start(
        call_record(NfsOp::fsync, file->path), cb, private_data,
        [ino](FakeServerState& s) {
            int status = s.tree.handle_status(ino);
            // The dirty flag is left set, so a write, an fsync and a close that succeed count two
            // commits.
            if (status == 0) ++s.commits;
            return status_only(status);
        },
        Handle{file, nullptr, 0, false});
}

int FakeNfsContext::ftruncate_async(NfsFile* file, uint64_t length, NfsCallback cb,
                                    void* private_data) {
    if (!live(file, "ftruncate")) return -1;
    uint64_t ino = file->ino;
    FakeCaller caller = who();
    return start(
        call_record(NfsOp::ftruncate, file->path, {}, 0, length, 0, 0), cb, private_data,
        [ino, length, caller](FakeServerState& s) {
            // Does not mark the handle dirty: a file that was only truncated closes without a
            // commit.
            return status_only(s.tree.truncate(ino, length, caller));
        },
        Handle{file, nullptr, 0, false});
}

int FakeNfsContext::opendir_async(const char* path, NfsCallback cb, void* private_data) {
    std::string p = text(path);
    FakeCaller caller = who();
    return start(call_record(NfsOp::opendir, p), cb, private_data, [p, caller](FakeServerState& s) {
        FakeListing listing;
        // The whole directory is read when the call is answered, so later changes to it do not
        // show up in readdir.
        int status = s.tree.list(p, caller, listing);
        if (status < 0) return status_only(status);
        return FakeOutcome{0, {}, std::move(listing)};
    });
}

nfsdirent* FakeNfsContext::readdir(NfsDir* dir) {
    if (!live(dir, "readdir")) return nullptr;
    // Steps through the entries and then gives nullptr: with two entries, the third call ends it.
    // The pointer leads into the listing and dies with closedir.
    return dir->next < dir->entries.size() ? &dir->entries[dir->next++] : nullptr;
}

void FakeNfsContext::rewinddir(NfsDir* dir) {
    // Starts again over the same entries; the server is not asked anew.
    if (live(dir, "rewinddir")) dir->next = 0;
}

void FakeNfsContext::closedir(NfsDir* dir) {
    if (live(dir, "closedir")) dirs_.erase(dir);
}

int FakeNfsContext::tree_call(FakeNfsCall record, NfsCallback cb, void* private_data,
                              TreeChange change) {
    // Shared by the calls that change the tree by path: the change runs when the call is answered,
    // as the caller captured here, and its status is all the callback gets.
    FakeCaller caller = who();
    return start(std::move(record), cb, private_data,
                 [caller, change = std::move(change)](FakeServerState& s) {
                     return status_only(change(s.tree, caller));
                 });
}

int FakeNfsContext::mkdir2_async(const char* path, int mode, NfsCallback cb, void* private_data) {
    std::string p = text(path);
    return tree_call(call_record(NfsOp::mkdir2, p, {}, 0, 0, mode, 0), cb, private_data,
                     [p, mode](FakeTree& t, const FakeCaller& c) { return t.mkdir(p, mode, c); });
}

int FakeNfsContext::rmdir_async(const char* path, NfsCallback cb, void* private_data) {
    std::string p = text(path);
    return tree_call(call_record(NfsOp::rmdir, p), cb, private_data,
                     [p](FakeTree& t, const FakeCaller& c) { return t.rmdir(p, c); });
}

int FakeNfsContext::unlink_async(const char* path, NfsCallback cb, void* private_data) {
    std::string p = text(path);
    return tree_call(call_record(NfsOp::unlink, p), cb, private_data,
                     [p](FakeTree& t, const FakeCaller& c) { return t.unlink(p, c); });
}

int FakeNfsContext::rename_async(const char* old_path, const char* new_path, NfsCallback cb,
                                 void* private_data) {
    std::string from = text(old_path);
    std::string to = text(new_path);
    return tree_call(
        call_record(NfsOp::rename, from, to), cb, private_data,
        [from, to](FakeTree& t, const FakeCaller& c) { return t.rename(from, to, c); });
}

int FakeNfsContext::link_async(const char* old_path, const char* new_path, NfsCallback cb,
                               void* private_data) {
    std::string from = text(old_path);
    std::string to = text(new_path);
    return tree_call(call_record(NfsOp::link, from, to), cb, private_data,
                     [from, to](FakeTree& t, const FakeCaller& c) { return t.link(from, to, c); });
}

int FakeNfsContext::symlink_async(const char* target, const char* link_path, NfsCallback cb,
                                  void* private_data) {
    std::string to = text(target);
    std::string p = text(link_path);
    // The record has the new link as path and the target as path2, the reverse of this method's
    // arguments.
    return tree_call(call_record(NfsOp::symlink, p, to), cb, private_data,
                     [to, p](FakeTree& t, const FakeCaller& c) { return t.symlink(to, p, c); });
}

int FakeNfsContext::chmod_async(const char* path, int mode, NfsCallback cb, void* private_data) {
    std::string p = text(path);
    return tree_call(call_record(NfsOp::chmod, p, {}, 0, 0, mode, 0), cb, private_data,
                     [p, mode](FakeTree& t, const FakeCaller& c) { return t.chmod(p, mode, c); });
}

int FakeNfsContext::utimes_async(const char* path, const timeval times[2], NfsCallback cb,
                                 void* private_data) {
    std::string p = text(path);
    // The first time is the access time, the second the modification time. Both are converted now,
    // since the array belongs to the caller and the work may run later.
    FakeTime atime = from_timeval(times[0]);
    FakeTime mtime = from_timeval(times[1]);
    return tree_call(call_record(NfsOp::utimes, p), cb, private_data,
                     [p, atime, mtime](FakeTree& t, const FakeCaller& c) {
                         return t.utimes(p, atime, mtime, c);
                     });
}

std::string FakeNfsContext::path_of_handle(const std::string& fh) const {
    // Takes the lock itself, so the callers use it before start() takes it.
    std::lock_guard held(server_->lock);
    std::string path;
    // An object without a name gives the handle back unchanged, which is how lookup_async tells
    // the two cases apart.
    return server_->tree.path_of(ino_of(fh), path) ? path : fh;
}

int FakeNfsContext::root_fh_async(NfsCallback cb, void* private_data) {
    return start(call_record(NfsOp::root_fh, "/"), cb, private_data, [](FakeServerState&) {
        // The root's inode number is a constant, so the answer does not look at the tree.
        return FakeOutcome{0, {}, FakeRootHandle{handle_of(FakeTree::ROOT_INO)}};
    });
}

int FakeNfsContext::lookup_async(const std::string& dir_fh, const char* name, NfsCallback cb,
                                 void* private_data) {
    std::string n = text(name);
    std::string looked_up = path_in_handle(dir_fh, name);
    uint64_t dir_ino = ino_of(dir_fh);
    FakeCaller caller = who();
    return start(
        call_record(NfsOp::lookup, looked_up, n), cb, private_data,
        [dir_ino, n, caller](FakeServerState& s) {
            uint64_t ino = 0;
            int status = s.tree.lookup(dir_ino, n, caller, ino);
            if (status < 0) return status_only(status);
            return FakeOutcome{
                0, {}, NfsLookupResult{handle_of(ino), s.tree.attributes(*s.tree.find(ino))}};
        });
}

int FakeNfsContext::access_async(const std::string& fh, uint32_t rights, NfsCallback cb,
                                 void* private_data) {
    uint64_t ino = ino_of(fh);
    FakeCaller caller = who();
    return start(call_record(NfsOp::access, path_of_handle(fh)), cb, private_data,
                 [ino, rights, caller](FakeServerState& s) {
                     uint32_t granted = 0;
                     int status = s.tree.access(ino, rights, caller, granted);
                     if (status < 0) return status_only(status);
                     // The attributes go along with the rights, so the caller needs no separate
                     // stat.
                     return FakeOutcome{
                         0, {}, NfsAccessResult{granted, s.tree.attributes(*s.tree.find(ino))}};
                 });
}

int FakeNfsContext::read_fh_async(const std::string& fh, void* buffer, uint64_t count,
                                  uint64_t offset, NfsCallback cb, void* private_data) {
    uint64_t ino = ino_of(fh);
    // Capped at the size agreed at the mount, which pread_async does not do: 4 MiB asked for with
    // a limit of 1 MiB becomes 1 MiB, in the log as well. Before the mount sizes_ is not agreed,
    // and start() turns the call away.
    if (mounted_) count = std::min(count, sizes_.readmax);
    FakeCaller caller = who();
    // No open file is involved, so the file is null; the buffer and count are what result_for
    // needs to copy the bytes.
    return start(call_record(NfsOp::pread, path_of_handle(fh), {}, offset, count, 0, 0), cb,
                 private_data, read_work(ino, offset, count, caller),
                 Handle{nullptr, buffer, count, false});
}

int FakeNfsContext::readdirplus_async(const std::string& dir_fh, NfsCallback cb,
                                      void* private_data) {
    uint64_t ino = ino_of(dir_fh);
    FakeCaller caller = who();
    return start(call_record(NfsOp::readdirplus, path_of_handle(dir_fh)), cb, private_data,
                 [ino, caller](FakeServerState& s) {
                     FakeListing listed;
                     int status = s.tree.list(ino, caller, listed);
                     if (status < 0) return status_only(status);
                     NfsHandleListing listing;
                     listing.entries.reserve(listed.size());
                     for (const FakeListedEntry& e : listed) {
                         // Each entry gets a handle made from its own inode number, so it can be
                         // used without a lookup.
                         NfsHandleEntry entry{e.name, handle_of(e.attrs.nfs_ino), {}};
                         fill_dirent(entry.attrs, e.attrs);
                         listing.entries.push_back(std::move(entry));
                     }
                     return FakeOutcome{0, {}, std::move(listing)};
                 });
}

namespace {
// An object's weak cache consistency data, as a server gives it around a change to it or in it:
// the times and size before (unless the call is one whose before the real server leaves out) and
// the attributes after.
struct Around {
    uint64_t ino;
    nfs_stat_64 before{};

    Around(const FakeTree& t, uint64_t object) : ino(object) {
        if (const FakeNode* node = t.find(object)) before = t.attributes(*node);
    }
    NfsWcc wcc(const FakeTree& t, bool with_before = true) const {
        NfsWcc out;
        out.has_before = with_before;
        if (with_before) {
            out.before.nfs_size = before.nfs_size;
            out.before.nfs_mtime = before.nfs_mtime;
            out.before.nfs_mtime_nsec = before.nfs_mtime_nsec;
            out.before.nfs_ctime = before.nfs_ctime;
            out.before.nfs_ctime_nsec = before.nfs_ctime_nsec;
        }
        if (const FakeNode* node = t.find(ino)) {
            out.has_after = true;
            out.after = t.attributes(*node);
        }
        return out;
    }
};

NfsWriteResult write_result(const FakeServerState& s, uint64_t count, bool stable) {
    NfsWriteResult result;
    result.count = count;
    result.stable = stable;
    std::memcpy(result.verifier, s.write_verifier, sizeof result.verifier);
    return result;
}
} // namespace

int FakeNfsContext::write_fh_async(const std::string& fh, const void* buffer, uint64_t count,
                                   uint64_t offset, bool stable, NfsCallback cb,
                                   void* private_data) {
    uint64_t ino = ino_of(fh);
    if (mounted_) count = std::min(count, sizes_.writemax);
    FakeCaller caller = who();
    // The library copies the data into the request when the call starts.
    std::string bytes(static_cast<const char*>(buffer), count);
    return start(call_record(NfsOp::pwrite, path_of_handle(fh), {}, offset, count, 0, 0), cb,
                 private_data,
                 [ino, offset, bytes = std::move(bytes), caller, stable](FakeServerState& s) {
                     const Around around(s.tree, ino);
                     int status = s.tree.write(ino, offset, bytes, caller, stable);
                     if (status < 0) return status_only(status);
                     NfsWriteResult result = write_result(s, uint64_t(status), stable);
                     // As ganesha: the file's attributes after, none from before.
                     result.file = around.wcc(s.tree, false);
                     return FakeOutcome{status, {}, result};
                 });
}

int FakeNfsContext::commit_fh_async(const std::string& fh, NfsCallback cb, void* private_data) {
    uint64_t ino = ino_of(fh);
    return start(call_record(NfsOp::fsync, path_of_handle(fh)), cb, private_data,
                 [ino](FakeServerState& s) {
                     int status = s.tree.handle_status(ino);
                     if (status < 0) return status_only(status);
                     s.tree.commit(ino);
                     ++s.commits;
                     return FakeOutcome{0, {}, write_result(s, 0, true)};
                 });
}

int FakeNfsContext::truncate_fh_async(const std::string& fh, uint64_t size, NfsCallback cb,
                                      void* private_data) {
    uint64_t ino = ino_of(fh);
    FakeCaller caller = who();
    return start(call_record(NfsOp::ftruncate, path_of_handle(fh), {}, 0, size, 0, 0), cb,
                 private_data, [ino, size, caller](FakeServerState& s) {
                     int status = s.tree.truncate(ino, size, caller);
                     if (status < 0) return status_only(status);
                     return FakeOutcome{0, {}, s.tree.attributes(*s.tree.find(ino))};
                 });
}

// ---- namespace calls by handle ----------------------------------------------------------------
// Each does the path call's work on the directory's path now, so that the tree's rules are the
// same; the handle of a directory that is gone is ESTALE, of another object ENOTDIR. Recorded
// as the path call they stand for (a CREATE as open2), so that faults and counts apply alike.

namespace {

// The path of name in the directory dir, or the status that refuses the handle.
int path_in(const FakeTree& t, uint64_t dir, std::string_view name, std::string& path) {
    const FakeNode* node = t.find(dir);
    if (node == nullptr) return nfs_status::stale;
    if (!node->is_dir()) return nfs_status::notdir;
    std::string dir_path;
    if (!t.path_of(dir, dir_path)) return nfs_status::stale;
    if (name.empty() || name.find('/') != std::string_view::npos) return nfs_status::inval;
    path = (dir_path == "/" ? std::string() : dir_path) + "/" + std::string(name);
    return 0;
}

// The object's handle and attributes after a creating call.
void take_made(const FakeTree& t, const std::string& path, const FakeCaller& caller,
               NfsChangeResult& result) {
    uint64_t ino = 0;
    if (t.resolve(path, false, caller, ino) != 0) return;
    result.fh = handle_of(ino);
    result.has_attrs = true;
    result.attrs = t.attributes(*t.find(ino));
}

} // namespace

std::string FakeNfsContext::path_in_handle(const std::string& dir_fh, const char* name) const {
    std::string dir = path_of_handle(dir_fh);
    if (dir == dir_fh) return dir;
    return (dir == "/" ? std::string() : dir) + "/" + text(name);
}

int FakeNfsContext::name_change(FakeNfsCall record, const std::string& dir_fh, const char* name,
                                NfsCallback cb, void* private_data, NameChange change,
                                NameChangeKind kind) {
    const uint64_t dir = ino_of(dir_fh);
    const std::string n = text(name);
    const FakeCaller caller = who();
    return start(std::move(record), cb, private_data,
                 [dir, n, caller, change = std::move(change), kind](FakeServerState& s) {
                     std::string path;
                     if (int status = path_in(s.tree, dir, n, path); status < 0)
                         return status_only(status);
                     const Around around(s.tree, dir);
                     if (int status = change(s.tree, path, caller); status < 0)
                         return status_only(status);
                     NfsChangeResult result;
                     // As nfs-ganesha answers an MKDIR: no attributes before.
                     result.dir = around.wcc(s.tree, kind != NameChangeKind::MAKES_DIRECTORY);
                     if (kind != NameChangeKind::REMOVES) take_made(s.tree, path, caller, result);
                     return FakeOutcome{0, {}, std::move(result)};
                 });
}

int FakeNfsContext::create_fh_async(const std::string& dir_fh, const char* name,
                                    const NfsSetAttributes& attrs, NfsCallback cb,
                                    void* private_data) {
    const int mode = attrs.set_mode ? int(attrs.mode) : 0;
    return name_change(
        call_record(NfsOp::open2, path_in_handle(dir_fh, name), {}, 0, 0, mode, O_CREAT | O_EXCL),
        dir_fh, name, cb, private_data,
        [mode, attrs](FakeTree& t, const std::string& path, const FakeCaller& c) {
            uint64_t ino = 0;
            // An open that only creates: no access to the new file is asked.
            int status = t.open(path, O_CREAT | O_EXCL | O_RDONLY, mode, c, ino);
            if (status == 0 && attrs.set_owner) {
                t.find(ino)->uid = attrs.uid;
                t.find(ino)->gid = attrs.gid;
            }
            return status;
        },
        NameChangeKind::MAKES);
}

int FakeNfsContext::mkdir_fh_async(const std::string& dir_fh, const char* name, uint32_t mode,
                                   NfsCallback cb, void* private_data) {
    return name_change(
        call_record(NfsOp::mkdir2, path_in_handle(dir_fh, name), {}, 0, 0, int(mode), 0), dir_fh,
        name, cb, private_data,
        [mode](FakeTree& t, const std::string& path, const FakeCaller& c) {
            return t.mkdir(path, int(mode), c);
        },
        NameChangeKind::MAKES_DIRECTORY);
}

int FakeNfsContext::symlink_fh_async(const std::string& dir_fh, const char* name,
                                     const char* target, NfsCallback cb, void* private_data) {
    const std::string to = text(target);
    return name_change(
        call_record(NfsOp::symlink, path_in_handle(dir_fh, name), to), dir_fh, name, cb,
        private_data,
        [to](FakeTree& t, const std::string& path, const FakeCaller& c) {
            return t.symlink(to, path, c);
        },
        NameChangeKind::MAKES);
}

int FakeNfsContext::remove_fh_async(const std::string& dir_fh, const char* name, NfsCallback cb,
                                    void* private_data) {
    return name_change(
        call_record(NfsOp::unlink, path_in_handle(dir_fh, name)), dir_fh, name, cb, private_data,
        [](FakeTree& t, const std::string& path, const FakeCaller& c) { return t.unlink(path, c); },
        NameChangeKind::REMOVES);
}

int FakeNfsContext::rmdir_fh_async(const std::string& dir_fh, const char* name, NfsCallback cb,
                                   void* private_data) {
    return name_change(
        call_record(NfsOp::rmdir, path_in_handle(dir_fh, name)), dir_fh, name, cb, private_data,
        [](FakeTree& t, const std::string& path, const FakeCaller& c) { return t.rmdir(path, c); },
        NameChangeKind::REMOVES);
}

int FakeNfsContext::rename_fh_async(const std::string& from_dir_fh, const char* from_name,
                                    const std::string& to_dir_fh, const char* to_name,
                                    NfsCallback cb, void* private_data) {
    const uint64_t from_dir = ino_of(from_dir_fh);
    const uint64_t to_dir = ino_of(to_dir_fh);
    const std::string from_n = text(from_name);
    const std::string to_n = text(to_name);
    const FakeCaller caller = who();
    return start(call_record(NfsOp::rename, path_in_handle(from_dir_fh, from_name),
                             path_in_handle(to_dir_fh, to_name)),
                 cb, private_data, [from_dir, to_dir, from_n, to_n, caller](FakeServerState& s) {
                     std::string from, to;
                     if (int status = path_in(s.tree, from_dir, from_n, from); status < 0)
                         return status_only(status);
                     if (int status = path_in(s.tree, to_dir, to_n, to); status < 0)
                         return status_only(status);
                     const Around from_around(s.tree, from_dir);
                     const Around to_around(s.tree, to_dir);
                     if (int status = s.tree.rename(from, to, caller); status < 0)
                         return status_only(status);
                     NfsChangeResult result;
                     result.dir = from_around.wcc(s.tree);
                     result.to_dir = to_around.wcc(s.tree);
                     return FakeOutcome{0, {}, std::move(result)};
                 });
}

int FakeNfsContext::link_fh_async(const std::string& fh, const std::string& dir_fh,
                                  const char* name, NfsCallback cb, void* private_data) {
    const uint64_t ino = ino_of(fh);
    const uint64_t dir = ino_of(dir_fh);
    const std::string n = text(name);
    const FakeCaller caller = who();
    return start(call_record(NfsOp::link, path_of_handle(fh), path_in_handle(dir_fh, name)), cb,
                 private_data, [ino, dir, n, caller](FakeServerState& s) {
                     std::string existing, path;
                     if (!s.tree.path_of(ino, existing)) return status_only(nfs_status::stale);
                     if (int status = path_in(s.tree, dir, n, path); status < 0)
                         return status_only(status);
                     const Around around(s.tree, dir);
                     if (int status = s.tree.link(existing, path, caller); status < 0)
                         return status_only(status);
                     NfsChangeResult result;
                     result.dir = around.wcc(s.tree);
                     result.has_attrs = true;
                     result.attrs = s.tree.attributes(*s.tree.find(ino));
                     return FakeOutcome{0, {}, std::move(result)};
                 });
}

int FakeNfsContext::setattr_fh_async(const std::string& fh, const NfsSetAttributes& attrs,
                                     NfsCallback cb, void* private_data) {
    const uint64_t ino = ino_of(fh);
    const FakeCaller caller = who();
    const NfsOp op = attrs.set_times && !attrs.set_mode ? NfsOp::utimes : NfsOp::chmod;
    return start(call_record(op, path_of_handle(fh), {}, 0, 0, int(attrs.mode), 0), cb,
                 private_data, [ino, attrs, caller](FakeServerState& s) {
                     std::string path;
                     if (!s.tree.path_of(ino, path)) return status_only(nfs_status::stale);
                     if (attrs.set_mode)
                         if (int status = s.tree.chmod(path, int(attrs.mode), caller); status < 0)
                             return status_only(status);
                     if (attrs.set_times) {
                         const FakeTime atime{attrs.atime.tv_sec, uint32_t(attrs.atime.tv_nsec)};
                         const FakeTime mtime{attrs.mtime.tv_sec, uint32_t(attrs.mtime.tv_nsec)};
                         if (int status = s.tree.utimes(path, atime, mtime, caller); status < 0)
                             return status_only(status);
                     }
                     if (attrs.set_owner) {
                         FakeNode& node = *s.tree.find(ino);
                         node.uid = attrs.uid;
                         node.gid = attrs.gid;
                     }
                     NfsChangeResult result;
                     result.has_attrs = true;
                     result.attrs = s.tree.attributes(*s.tree.find(ino));
                     return FakeOutcome{0, {}, std::move(result)};
                 });
}
