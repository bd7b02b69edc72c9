#include "support/fake_nfs.h"

#include "net/handle_cache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

FakeNfsServer::FakeNfsServer() : state_(std::make_shared<FakeServerState>()) {}

void FakeNfsServer::set_server_name(const std::string& name) {
    std::lock_guard held(state_->lock);
    state_->server_name = name;
}

void FakeNfsServer::set_export(const std::string& path) {
    std::lock_guard held(state_->lock);
    state_->export_path = path;
}

void FakeNfsServer::set_max_transfer(uint64_t readmax, uint64_t writemax) {
    std::lock_guard held(state_->lock);
    state_->readmax = readmax;
    state_->writemax = writemax;
}

void FakeNfsServer::set_statvfs(const nfs_statvfs_64& figures) {
    std::lock_guard held(state_->lock);
    state_->statvfs = figures;
}

void FakeNfsServer::set_default_owner(uint32_t uid, uint32_t gid) {
    std::lock_guard held(state_->lock);
    // Kept in two places: a new context copies default_owner as its uid and gid, while the tree
    // has its own copy for what the test adds. Contexts that already exist keep the identity they
    // copied.
    state_->default_owner = FakeCaller{uid, gid};
    state_->tree.set_default_owner(uid, gid);
}

namespace {

// A failed add is recorded as a non-fatal test failure, so the calling method still returns, with
// 0 as the inode number unless the tree set one.
void check_added(int status, const std::string& what) {
    if (status < 0)
        ADD_FAILURE() << "fake NFS: cannot add " << what << ": " << nfs_status_name(status);
}

} // namespace

uint64_t FakeNfsServer::add_file(const std::string& path, const std::string& contents,
                                 uint32_t mode) {
    std::lock_guard held(state_->lock);
    uint64_t ino = 0;
    // Only the permission bits of mode are taken, so a caller cannot change the type: 0100600 is
    // cut to 0600 before S_IFREG is put on.
    check_added(state_->tree.add(path, S_IFREG | (mode & 07777), contents, ino), path);
    return ino;
}

uint64_t FakeNfsServer::add_dir(const std::string& path, uint32_t mode) {
    std::lock_guard held(state_->lock);
    uint64_t ino = 0;
    check_added(state_->tree.add(path, S_IFDIR | (mode & 07777), "", ino), path);
    return ino;
}

uint64_t FakeNfsServer::add_symlink(const std::string& path, const std::string& target) {
    std::lock_guard held(state_->lock);
    uint64_t ino = 0;
    // The target goes in where a file's contents would, and read_link hands back the node's data
    // as the target.
    check_added(state_->tree.add(path, S_IFLNK | 0777, target, ino), path);
    return ino;
}

void FakeNfsServer::add_hardlink(const std::string& existing, const std::string& path) {
    std::lock_guard held(state_->lock);
    check_added(state_->tree.add_hardlink(existing, path), path);
}

bool FakeNfsServer::remove(const std::string& path) {
    std::lock_guard held(state_->lock);
    return state_->tree.remove(path) == 0;
}

bool FakeNfsServer::rename(const std::string& from, const std::string& to) {
    std::lock_guard held(state_->lock);
    return state_->tree.rename(from, to, FakeCaller{}) == 0;
}

// Caller holds the lock.
FakeNode* FakeNfsServer::node_for_change(const std::string& path, bool follow) {
    // The pointer returned leads into the tree, so it may be used only while the caller still
    // holds the lock. A path that does not resolve fails the test and gives nullptr, on which the
    // callers change nothing.
    uint64_t ino = 0;
    if (state_->tree.resolve(path, follow, FakeCaller{}, ino) < 0) {
        ADD_FAILURE() << "fake NFS: no " << path << " to change";
        return nullptr;
    }
    return state_->tree.find(ino);
}

void FakeNfsServer::write_in_place(const std::string& path, uint64_t offset,
                                   const std::string& data) {
    std::lock_guard held(state_->lock);
    FakeNode* node = node_for_change(path, true);
    // Goes through tree.write, unlike the setters below, which edit the node directly.
    if (node && state_->tree.write(node->ino, offset, data, FakeCaller{}) < 0)
        ADD_FAILURE() << "fake NFS: " << path << " could not be written";
}

void FakeNfsServer::set_mtime(const std::string& path, int64_t seconds, uint32_t nanoseconds) {
    std::lock_guard held(state_->lock);
    // Sets mtime alone; a test that needs the ctime to move with it must call set_ctime too.
    if (FakeNode* node = node_for_change(path, true)) node->mtime = FakeTime{seconds, nanoseconds};
}

void FakeNfsServer::set_ctime(const std::string& path, int64_t seconds, uint32_t nanoseconds) {
    std::lock_guard held(state_->lock);
    if (FakeNode* node = node_for_change(path, true)) node->ctime = FakeTime{seconds, nanoseconds};
}

void FakeNfsServer::set_mode(const std::string& path, uint32_t permission_bits) {
    std::lock_guard held(state_->lock);
    // Replaces the permission bits and keeps the type bits above them: 040755 given 0700 becomes
    // 040700.
    if (FakeNode* node = node_for_change(path, true))
        node->mode = (node->mode & ~07777u) | (permission_bits & 07777);
}

void FakeNfsServer::set_owner(const std::string& path, uint32_t uid, uint32_t gid) {
    std::lock_guard held(state_->lock);
    if (FakeNode* node = node_for_change(path, true)) {
        node->uid = uid;
        node->gid = gid;
    }
}

bool FakeNfsServer::exists(const std::string& path) const {
    // lstat takes the lock itself, so it is not taken here.
    return lstat(path).has_value();
}

std::optional<nfs_stat_64> FakeNfsServer::stat(const std::string& path) const {
    std::lock_guard held(state_->lock);
    uint64_t ino = 0;
    if (state_->tree.resolve(path, true, FakeCaller{}, ino) < 0) return std::nullopt;
    // resolve has just given the number of an existing inode and the lock is still held, so find
    // is dereferenced without a null check.
    return state_->tree.attributes(*state_->tree.find(ino));
}

std::optional<nfs_stat_64> FakeNfsServer::lstat(const std::string& path) const {
    std::lock_guard held(state_->lock);
    uint64_t ino = 0;
    if (state_->tree.resolve(path, false, FakeCaller{}, ino) < 0) return std::nullopt;
    return state_->tree.attributes(*state_->tree.find(ino));
}

std::optional<std::string> FakeNfsServer::read_file(const std::string& path) const {
    std::lock_guard held(state_->lock);
    uint64_t ino = 0;
    if (state_->tree.resolve(path, true, FakeCaller{}, ino) < 0) return std::nullopt;
    const FakeNode& node = *state_->tree.find(ino);
    // A directory answers as a missing path does, so nullopt alone does not tell the two apart.
    if (node.is_dir()) return std::nullopt;
    return node.data;
}

std::optional<std::string> FakeNfsServer::read_link(const std::string& path) const {
    std::lock_guard held(state_->lock);
    uint64_t ino = 0;
    // The last link is not followed, or the node found would be the target instead of the link. A
    // path that is there but is no link gives nullopt too.
    if (state_->tree.resolve(path, false, FakeCaller{}, ino) < 0) return std::nullopt;
    const FakeNode& node = *state_->tree.find(ino);
    if (!node.is_link()) return std::nullopt;
    return node.data;
}

std::vector<std::string> FakeNfsServer::list(const std::string& path) const {
    std::lock_guard held(state_->lock);
    FakeListing listing;
    std::vector<std::string> names;
    // A failed listing gives an empty vector, the same as an empty directory.
    if (state_->tree.list(path, FakeCaller{}, listing) < 0) return names;
    // The first two entries are "." and "..", so a listing of ".", "..", "a" gives just "a".
    for (size_t i = 2; i < listing.size(); ++i)
        names.push_back(listing[i].name);
    return names;
}

void FakeNfsServer::arm(FakeArmedFault fault) {
    std::lock_guard held(state_->lock);
    state_->faults.push_back(fault);
}

void FakeNfsServer::fail_next(NfsOp op, int status, int times, int after) {
    arm({FakeFault::fail, op, status, 0, times, after});
}

void FakeNfsServer::unexpected_status_next(NfsOp op, int status) {
    arm({FakeFault::odd_status, op, status, 0, 1});
}

void FakeNfsServer::refuse_next_start(NfsOp op) {
    arm({FakeFault::refuse, op, 0, 0, 1});
}

void FakeNfsServer::complete_inside_call(NfsOp op) {
    arm({FakeFault::inside, op, 0, 0, 1});
}

void FakeNfsServer::short_read_next(uint64_t bytes) {
    // Tied to pread, under which a read by handle is recorded too, so whichever kind of read comes
    // next takes it.
    arm({FakeFault::short_read, NfsOp::pread, 0, bytes, 1});
}

void FakeNfsServer::hold_next(NfsOp op, int after) {
    arm({FakeFault::hold, op, 0, 0, 1, after});
}

void FakeNfsServer::hold_replies(bool on) {
    std::lock_guard held(state_->lock);
    // Changed under the same lock as the releases below, so no call can start in between. The
    // release works on whole links, so calls held one by one through hold_next are let go as well.
    state_->holding = on;
    if (!on)
        for (FakeLink* link : state_->links)
            state_->release(*link);
}

void FakeNfsServer::release_held() {
    // Leaves holding as it is: with hold_replies on, calls started after this are held again.
    std::lock_guard held(state_->lock);
    for (FakeLink* link : state_->links)
        state_->release(*link);
}

void FakeNfsServer::drop_connection() {
    std::lock_guard held(state_->lock);
    for (FakeLink* link : state_->links) {
        link->dropped = true;
        // Wakes a thread polling the descriptor, so that it calls service() and finds the drop.
        link->wake();
    }
}

void FakeNfsServer::restart() {
    {
        std::lock_guard held(state_->lock);
        state_->tree.lose_unstable_writes();
        state_->write_verifier[NFS_WRITE_VERIFIER_SIZE - 1] += 1;
    }
    drop_connection();
}

void FakeNfsServer::refuse_next_context() {
    std::lock_guard held(state_->lock);
    // Adds up: two calls make the next two init_context() calls answer nullptr.
    state_->refuse_contexts += 1;
}

void FakeNfsServer::refuse_no_delay(const std::string& reason) {
    std::lock_guard held(state_->lock);
    state_->no_delay_refusal = reason;
}

void FakeNfsServer::change_before(NfsOp op, int after, std::function<void(FakeTree&)> change) {
    std::lock_guard held(state_->lock);
    state_->interleaves.push_back({op, after, std::move(change)});
}

void FakeNfsServer::clear_faults() {
    std::lock_guard held(state_->lock);
    state_->faults.clear();
    state_->interleaves.clear();
    state_->refuse_contexts = 0;
}

std::vector<FakeNfsCall> FakeNfsServer::calls() const {
    std::lock_guard held(state_->lock);
    // Returned as a copy, so the test can go through it without the lock while more calls are
    // made.
    return state_->calls;
}

size_t FakeNfsServer::count(NfsOp op) const {
    std::lock_guard held(state_->lock);
    return size_t(std::count_if(state_->calls.begin(), state_->calls.end(),
                                [op](const auto& c) { return op == NfsOp::any || c.op == op; }));
}

void FakeNfsServer::reset_counts() {
    std::lock_guard held(state_->lock);
    // Only the call log is emptied; commits and contexts_made go on counting.
    state_->calls.clear();
}

size_t FakeNfsServer::outstanding() const {
    std::lock_guard held(state_->lock);
    size_t n = 0;
    // service() takes a call out of pending before it runs the callback, so a count made inside a
    // callback no longer includes that call.
    for (const FakeLink* link : state_->links)
        n += link->pending.size();
    return n;
}

size_t FakeNfsServer::held() const {
    std::lock_guard held(state_->lock);
    // Counts the pending calls that are not ready: with three outstanding and one of them
    // answered, this gives 2.
    size_t n = 0;
    for (const FakeLink* link : state_->links)
        n += size_t(std::count_if(link->pending.begin(), link->pending.end(),
                                  [](const auto& call) { return !call->ready; }));
    return n;
}

uint64_t FakeNfsServer::commits() const {
    std::lock_guard held(state_->lock);
    return state_->commits;
}

int FakeNfsServer::contexts_made() const {
    std::lock_guard held(state_->lock);
    return state_->contexts_made;
}

int FakeNfsServer::live_contexts() const {
    std::lock_guard held(state_->lock);
    return int(state_->links.size());
}

FakeContextConfig FakeNfsServer::context_config(int id) const {
    std::lock_guard held(state_->lock);
    // Ids start at 1 and index configs at id - 1, so id 1 reads entry 0. The entry outlives its
    // context, so the settings of a destroyed one can still be read.
    if (id < 1 || size_t(id) > state_->configs.size()) {
        ADD_FAILURE() << "fake NFS: no context " << id;
        return {};
    }
    return state_->configs[size_t(id - 1)];
}

bool handle_cache_suite() {
    static const bool on = [] {
        const char* mode = std::getenv("CORVANE_HANDLE_CACHE");
        return mode != nullptr && std::string(mode) == "1";
    }();
    return on;
}

std::unique_ptr<NfsContext> FakeNfsBackend::init_context() {
    {
        // The block ends the lock before the context is made, because the constructor of
        // FakeNfsContext takes the same lock.
        std::lock_guard held(state_->lock);
        if (state_->refuse_contexts > 0) {
            state_->refuse_contexts -= 1;
            return nullptr;
        }
    }
    std::unique_ptr<NfsContext> context = std::make_unique<FakeNfsContext>(state_);
    return handle_cache_ ? with_handle_cache(std::move(context)) : std::move(context);
}

namespace {

void note_mounted(int status, NfsContext*, void*, void* private_data) {
    *static_cast<int*>(private_data) = status;
}

} // namespace

std::unique_ptr<NfsContext> mount_fake_context(FakeNfsServer& server, FakeNfsBackend& backend) {
    std::unique_ptr<NfsContext> context = backend.init_context();
    // Starts at 1 so that a callback that never came is not taken for success; only 0 passes
    // below. The callback writes to this local, so it has to run before the function returns,
    // which serve_until_idle sees to.
    int mounted = 1;
    // Asks for the default name and export, so on a server given others the mount fails and the
    // result is nullptr.
    if (!context || context->mount_async("127.0.0.1", "/export", note_mounted, &mounted) != 0)
        return nullptr;
    serve_until_idle(server, *context);
    return mounted == 0 ? std::move(context) : nullptr;
}

// outstanding() counts calls on all live contexts but only this one is serviced, so call it when
// no other context has calls pending, the link is up and no reply is held. It loops without
// waiting.
void serve_until_idle(FakeNfsServer& server, NfsContext& context) {
    while (server.outstanding() > 0)
        context.service(NFS_POLLIN_EVENT);
}
