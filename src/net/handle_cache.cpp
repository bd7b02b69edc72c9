#include "net/handle_cache.h"

#include "net/handle_cache_records.h"

#include "net/nfs_status.h"
#include "platform/clock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <new>
#include <utility>
#include <vector>

namespace {

const char* const NOT_STARTED = HANDLE_CACHE_NOT_STARTED;
const char ACCESS_DENIED[] = "NFS: ACCESS denied";

int64_t now_us() {
    return platform_clock().monotonic_us();
}

bool is_type(const nfs_stat_64& attrs, mode_t type) {
    return (attrs.nfs_mode & S_IFMT) == type;
}

uint32_t rights_for(int flags) {
    switch (flags & O_ACCMODE) {
    case O_RDONLY: return NFS_ACCESS_READ;
    case O_WRONLY: return NFS_ACCESS_MODIFY;
    default: return NFS_ACCESS_READ | NFS_ACCESS_MODIFY;
    }
}

} // namespace

bool plain_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    if (path == "/") return true;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool at_or_below(const std::string& path, const std::string& top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                           path[top.size()] == '/');
}

void HandleCachingContext::files_moved(const std::string& from, const std::string& to) {
    for (CachedFile* file : files_)
        if (at_or_below(file->path, from)) file->path = to + file->path.substr(from.size());
}

// One path call made by handle: the look-ups from the deepest trusted directory on, then the
// operation itself. Made once more by path beneath when a cached handle proves stale. The
// functions that may start the walk's first call return what the caller is to return: nonzero
// (the walk freed, nothing called back) only while nothing has been started yet.
struct HandleWalk {
    enum Goal { STAT, LSTAT, OPEN, OPENDIR };
    HandleWalk(HandleCachingContext* owner, Goal what, const char* object, int open_flags,
               NfsCallback callback, void* data)
        : self(owner), goal(what), path(object), flags(open_flags), cb(callback),
          private_data(data) {}
    HandleCachingContext* self;
    Goal goal;
    std::string path;
    int flags;
    NfsCallback cb;
    void* private_data;
    size_t at = 0;          // the resolved prefix is path[0, at); 0: the root
    std::string dir_fh;     // its handle
    bool from_cache = true; // the handle in use was cached, not just looked up
    bool started = false;   // a call of the walk's own has been started
    uint64_t generation = 0;
    std::string fh; // the object's, once found
    nfs_stat_64 attrs{};
    std::string text;

    std::string prefix() const { return at == 0 ? std::string("/") : path.substr(0, at); }
    int next();
    int finish();
    int open_granted();
    int by_path();
    // A cached handle found stale: the entry at `entry` and all below it go (the root's handle
    // too when it is the root), and the call is made once more by path; so is a call answered
    // without what the walk needs (STATUS_INCOMPLETE). False: neither is the case.
    bool retried(int status, bool stale, const std::string& entry);
    int fail(int status, const void* data);
    int done(int status, void* data);
    static void on_lookup(int status, NfsContext*, void* data, void* private_data);
    static void on_access(int status, NfsContext*, void* data, void* private_data);
    static void on_listing(int status, NfsContext*, void* data, void* private_data);
};

// ---------------------------------------------------------------------------------------------

HandleCachingContext::HandleCachingContext(std::unique_ptr<NfsContext> inner,
                                           NfsHandleCalls& handles)
    : inner_(std::move(inner)), handles_(handles) {}

HandleCachingContext::~HandleCachingContext() {
    // The context beneath completes whatever is still out (with -4) as it goes; only then are
    // the records those completions use freed.
    std::unique_ptr<NfsContext> going = std::move(inner_);
    going.reset();
    for (CachedFile* file : files_)
        delete file;
    for (CachedDir* dir : dirs_)
        delete dir;
}

void HandleCachingContext::set_uid(int uid) {
    inner_->set_uid(uid);
}

void HandleCachingContext::set_gid(int gid) {
    inner_->set_gid(gid);
}

const char* HandleCachingContext::get_error() {
    return own_error_ ? own_error_ : inner_->get_error();
}

const HandleCachingContext::Entry* HandleCachingContext::trusted(const std::string& path) const {
    auto found = entries_.find(path);
    if (found == entries_.end()) return nullptr;
    if (now_us() - found->second.stamp_us >= TRUST_US) return nullptr;
    return &found->second;
}

void HandleCachingContext::remember(const std::string& path, const std::string& fh,
                                    const nfs_stat_64& attrs, uint64_t generation) {
    // A look-up that was under way across one of our own namespace changes may describe the
    // tree from before it.
    if (generation != generation_ || fh.empty()) return;
    if (entries_.size() >= MAX_ENTRIES && entries_.find(path) == entries_.end()) entries_.clear();
    Entry& entry = entries_[path];
    if (entry.fh != fh && is_type(attrs, S_IFDIR) && !entry.fh.empty()) drop(path + "/");
    entry.fh = fh;
    entry.attrs = attrs;
    entry.stamp_us = now_us();
}

void HandleCachingContext::drop(std::string_view path) {
    // "/a/" drops only what is below /a.
    const bool below_only = path.size() > 1 && path.back() == '/';
    std::string_view self = below_only ? path.substr(0, path.size() - 1) : path;
    if (!below_only) entries_.erase(std::string(self));
    if (self == "/") {
        entries_.clear();
        return;
    }
    // In path order what lies below "/a" follows "/a/" at once, up to the first key that does
    // not start with it.
    std::string below(self);
    below += '/';
    auto it = entries_.lower_bound(below);
    while (it != entries_.end() && it->first.compare(0, below.size(), below) == 0)
        it = entries_.erase(it);
}

void HandleCachingContext::namespace_changed(std::string_view path, std::string_view also) {
    generation_ += 1;
    drop(path);
    if (!also.empty()) drop(also);
}

bool HandleCachingContext::plainly_grants(const nfs_stat_64& attrs, uint32_t rights) const {
    // Only reading, and only where the mode bits grant it to everyone: whoever the server takes
    // us for (an export may squash our identity to another), it may read. Anything else
    // (writing on a read-only export, ACLs, the owner's or the group's bits) is the server's
    // to judge.
    constexpr uint32_t READ_BY_ALL = S_IRUSR | S_IRGRP | S_IROTH;
    return rights == NFS_ACCESS_READ && (attrs.nfs_mode & READ_BY_ALL) == READ_BY_ALL;
}

void HandleCachingContext::fetch_root() {
    if (root_fetching_ || !root_fh_.empty() || !inner_) return;
    root_fetching_ = true;
    if (handles_.root_fh_async(on_root_fh, this) != 0) root_fetching_ = false;
}

void HandleCachingContext::on_root_fh(int status, NfsContext*, void* data, void* private_data) {
    auto* self = static_cast<HandleCachingContext*>(private_data);
    self->root_fetching_ = false;
    if (status == 0 && data) self->root_fh_ = *static_cast<std::string*>(data);
}

NfsFile* HandleCachingContext::new_file(NfsFile* inner, const std::string& fh,
                                        const std::string& path, int flags) {
    CachedFile* file = nullptr;
    try {
        file = new CachedFile{};
        file->owner = this;
        file->inner = inner;
        file->fh = fh.empty() && inner && inner_ ? inner_->get_fh(inner) : fh;
        file->path = path;
        file->flags = flags;
        files_.insert(file);
    } catch (...) {
        delete file;
        return nullptr;
    }
    return reinterpret_cast<NfsFile*>(file);
}

NfsDir* HandleCachingContext::new_dir(NfsDir* inner, NfsHandleListing* listing) {
    CachedDir* dir = nullptr;
    try {
        dir = new CachedDir{};
        dir->inner = inner;
        if (listing) dir->listing = std::move(*listing);
        dirs_.insert(dir);
    } catch (...) {
        delete dir;
        return nullptr;
    }
    return reinterpret_cast<NfsDir*>(dir);
}

// ---------------------------------------------------------------------------------------------
// Calls passed beneath.

namespace {

ForwardedCall* plain_call(HandleCachingContext* self, NfsCallback cb, void* private_data) {
    return new (std::nothrow) ForwardedCall(self, ForwardedCall::PLAIN, cb, private_data);
}

} // namespace

void ForwardedCall::on_done(int status, NfsContext*, void* data, void* private_data) {
    std::unique_ptr<ForwardedCall> call(static_cast<ForwardedCall*>(private_data));
    HandleCachingContext& self = *call->self;
    if (!call->drop_when_done.empty()) {
        self.namespace_changed(call->drop_when_done, call->drop_also);
        if (status == 0 && !call->renamed_to.empty())
            self.files_moved(call->drop_when_done, call->renamed_to);
    }
    if (status == 0 && call->kind == ForwardedCall::OPEN) {
        auto* beneath = static_cast<NfsFile*>(data);
        data = self.new_file(beneath, std::string(), call->opened_path, call->open_flags);
        if (data == nullptr) {
            if (self.inner_)
                self.inner_->close_async(
                    beneath, [](int, NfsContext*, void*, void*) {}, nullptr);
            return call->cb(STATUS_NO_MEMORY, &self, const_cast<char*>("out of memory"),
                            call->private_data);
        }
    } else if (status == 0 && call->change) {
        data = nullptr;
    } else if (status == 0 && call->kind == ForwardedCall::OPENDIR) {
        auto* beneath = static_cast<NfsDir*>(data);
        data = self.new_dir(beneath, nullptr);
        if (data == nullptr) {
            if (self.inner_) self.inner_->closedir(beneath);
            return call->cb(STATUS_NO_MEMORY, &self, const_cast<char*>("out of memory"),
                            call->private_data);
        }
    }
    call->cb(status, &self, data, call->private_data);
}

int HandleCachingContext::mount_async(const char* server, const char* export_path, NfsCallback cb,
                                      void* private_data) {
    return forward(plain_call(this, cb, private_data), [&](NfsContext& in, NfsCallback d, void* c) {
        return in.mount_async(server, export_path, d, c);
    });
}

int HandleCachingContext::stat64_walk_async(const char* path, NfsCallback cb, void* private_data) {
    return forward(plain_call(this, cb, private_data), [&](NfsContext& in, NfsCallback d, void* c) {
        return in.stat64_async(path, d, c);
    });
}

int HandleCachingContext::statvfs64_async(const char* path, NfsCallback cb, void* private_data) {
    return forward(plain_call(this, cb, private_data), [&](NfsContext& in, NfsCallback d, void* c) {
        return in.statvfs64_async(path, d, c);
    });
}

// ---------------------------------------------------------------------------------------------
// Path calls made by handle.

int HandleCachingContext::start_by_path(HandleWalk* walk) {
    std::unique_ptr<HandleWalk> owned(walk);
    const char* path = walk->path.c_str();
    const int flags = walk->flags;
    ForwardedCall::Kind kind = walk->goal == HandleWalk::OPEN      ? ForwardedCall::OPEN
                               : walk->goal == HandleWalk::OPENDIR ? ForwardedCall::OPENDIR
                                                                   : ForwardedCall::PLAIN;
    auto* call = new (std::nothrow) ForwardedCall(this, kind, walk->cb, walk->private_data);
    if (call && kind == ForwardedCall::OPEN) {
        try {
            call->opened_path = walk->path;
            call->open_flags = flags;
        } catch (...) {
            delete call;
            call = nullptr;
        }
    }
    return forward(call, [&](NfsContext& in, NfsCallback d, void* c) {
        switch (walk->goal) {
        case HandleWalk::STAT: return in.stat64_async(path, d, c);
        case HandleWalk::LSTAT: return in.lstat64_async(path, d, c);
        case HandleWalk::OPEN: return in.open2_async(path, flags, 0, d, c);
        case HandleWalk::OPENDIR: return in.opendir_async(path, d, c);
        }
        return -1;
    });
}

int HandleCachingContext::start_walk(HandleWalk* walk) {
    own_error_ = nullptr;
    if (!inner_) {
        delete walk;
        own_error_ = NOT_STARTED;
        return -1;
    }
    walk->generation = generation_;
    const std::string& path = walk->path;
    if (root_fh_.empty()) fetch_root();
    // By path until the root's handle is known, and always for the root itself.
    if (root_fh_.empty() || !plain_path(path) || path == "/") return start_by_path(walk);
    // An open or a listing of an object whose handle is trusted needs no look-up.
    if (walk->goal == HandleWalk::OPEN || walk->goal == HandleWalk::OPENDIR) {
        if (const Entry* known = trusted(path)) {
            walk->fh = known->fh;
            walk->attrs = known->attrs;
            walk->at = path.size();
            walk->from_cache = true;
            return walk->finish();
        }
    }
    // The deepest directory on the way whose handle is trusted.
    walk->dir_fh = root_fh_;
    walk->at = 0;
    for (std::string up = parent_of(path); up != "/"; up = parent_of(up)) {
        const Entry* known = trusted(up);
        if (known && is_type(known->attrs, S_IFDIR)) {
            walk->dir_fh = known->fh;
            walk->at = up.size();
            break;
        }
    }
    walk->from_cache = true;
    return walk->next();
}

int HandleWalk::done(int status, void* data) {
    std::unique_ptr<HandleWalk> owned(this);
    cb(status, self, data, private_data);
    return 0;
}

int HandleWalk::fail(int status, const void* data) {
    try {
        text = data ? static_cast<const char*>(data) : "";
    } catch (...) {
    }
    return done(status, const_cast<char*>(text.c_str()));
}

int HandleWalk::by_path() {
    HandleCachingContext& context = *self;
    NfsCallback callback = cb;
    void* data = private_data;
    if (context.start_by_path(this) != 0)
        callback(STATUS_NOT_STARTED, &context, const_cast<char*>(NOT_STARTED), data);
    return 0;
}

bool HandleWalk::retried(int status, bool stale, const std::string& entry) {
    // An answer without the attributes the walk needs tells nothing against the path: the
    // library walks it, wherever in the path the walk stood.
    if (status == STATUS_INCOMPLETE && self->inner_) {
        by_path();
        return true;
    }
    if (!stale || !from_cache || !self->inner_) return false;
    if (entry == "/") self->root_fh_.clear();
    self->drop(entry);
    by_path();
    return true;
}

// The look-up of the next component. Before any call has been made (the walk's start) a refusal
// is the caller's; after it the walk answers it.
int HandleWalk::next() {
    size_t start = at + 1;
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string name;
    try {
        name = path.substr(start, end - start);
    } catch (...) {
        return fail(STATUS_NO_MEMORY, "out of memory");
    }
    const bool first = !started;
    started = true;
    if (self->handles_.lookup_async(dir_fh, name.c_str(), &HandleWalk::on_lookup, this) == 0)
        return 0;
    if (first) {
        delete this;
        return -1;
    }
    return fail(STATUS_NOT_STARTED, NOT_STARTED);
}

void HandleWalk::on_lookup(int status, NfsContext*, void* data, void* private_data) {
    auto* walk = static_cast<HandleWalk*>(private_data);
    HandleCachingContext& context = *walk->self;
    if (walk->retried(status, status == STATUS_STALE, walk->prefix())) return;
    if (status < 0) {
        walk->fail(status, data);
        return;
    }
    const auto& found = *static_cast<NfsLookupResult*>(data);
    size_t end = walk->path.find('/', walk->at + 1);
    if (end == std::string::npos) end = walk->path.size();
    try {
        context.remember(walk->path.substr(0, end), found.fh, found.attrs, walk->generation);
    } catch (...) {
    }
    walk->at = end;
    walk->from_cache = false;
    if (end < walk->path.size()) {
        // A link on the way is the library's to follow.
        if (is_type(found.attrs, S_IFLNK)) {
            walk->by_path();
            return;
        }
        walk->dir_fh = found.fh;
        walk->next();
        return;
    }
    walk->fh = found.fh;
    walk->attrs = found.attrs;
    walk->finish();
}

int HandleWalk::finish() {
    HandleCachingContext& context = *self;
    const bool first = !started;
    started = true;
    switch (goal) {
    case LSTAT: return done(0, &attrs);
    case STAT:
        // The library follows a link to its target.
        if (is_type(attrs, S_IFLNK)) return by_path();
        return done(0, &attrs);
    case OPEN: {
        if (!is_type(attrs, S_IFREG)) return by_path();
        const uint32_t rights = rights_for(flags);
        if (context.plainly_grants(attrs, rights)) return open_granted();
        if (context.handles_.access_async(fh, rights, &HandleWalk::on_access, this) == 0) return 0;
        break;
    }
    case OPENDIR:
        if (!is_type(attrs, S_IFDIR)) return by_path();
        if (context.handles_.readdirplus_async(fh, &HandleWalk::on_listing, this) == 0) return 0;
        break;
    }
    if (first) {
        delete this;
        return -1;
    }
    return fail(STATUS_NOT_STARTED, NOT_STARTED);
}

int HandleWalk::open_granted() {
    NfsFile* file = self->new_file(nullptr, fh, path, flags);
    if (file == nullptr) return fail(STATUS_NO_MEMORY, "out of memory");
    return done(0, file);
}

void HandleWalk::on_access(int status, NfsContext*, void* data, void* private_data) {
    auto* walk = static_cast<HandleWalk*>(private_data);
    const auto* access = static_cast<NfsAccessResult*>(data);
    // A cached handle the server no longer knows, or one that now names another object.
    const bool stale =
        status == STATUS_STALE || (status == 0 && access->attrs.nfs_ino != walk->attrs.nfs_ino);
    if (walk->retried(status, stale, walk->path)) return;
    if (status < 0) {
        walk->fail(status, data);
        return;
    }
    const uint32_t rights = rights_for(walk->flags);
    if ((access->granted & rights) != rights) {
        walk->fail(STATUS_ACCESS, ACCESS_DENIED);
        return;
    }
    walk->open_granted();
}

void HandleWalk::on_listing(int status, NfsContext*, void* data, void* private_data) {
    auto* walk = static_cast<HandleWalk*>(private_data);
    HandleCachingContext& context = *walk->self;
    if (walk->retried(status, status == STATUS_STALE, walk->path)) return;
    if (status < 0) {
        walk->fail(status, data);
        return;
    }
    // The library's own listing looks up what the server left out; so does the path call.
    if (static_cast<NfsHandleListing*>(data)->attributes_missing) {
        walk->by_path();
        return;
    }
    NfsDir* listed = context.new_dir(nullptr, static_cast<NfsHandleListing*>(data));
    if (listed == nullptr) {
        walk->fail(STATUS_NO_MEMORY, "out of memory");
        return;
    }
    CachedDir* dir = reinterpret_cast<CachedDir*>(listed);
    std::vector<NfsHandleEntry>& entries = dir->listing.entries;
    const std::string base = walk->path == "/" ? std::string() : walk->path;
    for (size_t i = 0; i < entries.size(); ++i) {
        NfsHandleEntry& entry = entries[i];
        entry.attrs.name = entry.name.data();
        entry.attrs.next = i + 1 < entries.size() ? &entries[i + 1].attrs : nullptr;
        if (entry.fh.empty() || entry.name == "." || entry.name == "..") continue;
        // What an open judges access by.
        nfs_stat_64 attrs{};
        attrs.nfs_ino = entry.attrs.inode;
        attrs.nfs_mode = entry.attrs.mode;
        attrs.nfs_uid = entry.attrs.uid;
        attrs.nfs_gid = entry.attrs.gid;
        try {
            context.remember(base + "/" + entry.name, entry.fh, attrs, walk->generation);
        } catch (...) {
        }
    }
    walk->done(0, listed);
}

namespace {
HandleWalk* new_walk(HandleCachingContext* self, HandleWalk::Goal goal, const char* path, int flags,
                     NfsCallback cb, void* private_data) {
    try {
        return new HandleWalk(self, goal, path, flags, cb, private_data);
    } catch (...) {
        return nullptr;
    }
}
} // namespace

int HandleCachingContext::stat64_async(const char* path, NfsCallback cb, void* private_data) {
    HandleWalk* walk = new_walk(this, HandleWalk::STAT, path, 0, cb, private_data);
    return walk ? start_walk(walk) : -1;
}

int HandleCachingContext::lstat64_async(const char* path, NfsCallback cb, void* private_data) {
    HandleWalk* walk = new_walk(this, HandleWalk::LSTAT, path, 0, cb, private_data);
    return walk ? start_walk(walk) : -1;
}

int HandleCachingContext::open2_async(const char* path, int flags, int mode, NfsCallback cb,
                                      void* private_data) {
    if ((flags & (O_CREAT | O_TRUNC | O_EXCL)) == 0) {
        HandleWalk* walk = new_walk(this, HandleWalk::OPEN, path, flags, cb, private_data);
        return walk ? start_walk(walk) : -1;
    }
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
        return create(path, flags, mode, cb, private_data);
    return open_beneath(path, flags, mode, cb, private_data);
}

// A truncation, or a create the cache cannot make: the library's own open, its file kept
// beneath.
int HandleCachingContext::open_beneath(const char* path, int flags, int mode, NfsCallback cb,
                                       void* private_data) {
    auto* call = new (std::nothrow) ForwardedCall(this, ForwardedCall::OPEN, cb, private_data);
    if (call) {
        try {
            call->opened_path = path;
            call->open_flags = flags & ~(O_CREAT | O_TRUNC | O_EXCL);
        } catch (...) {
            delete call;
            call = nullptr;
        }
    }
    return forward(call, [&](NfsContext& in, NfsCallback d, void* c) {
        return in.open2_async(path, flags, mode, d, c);
    });
}

int HandleCachingContext::opendir_async(const char* path, NfsCallback cb, void* private_data) {
    HandleWalk* walk = new_walk(this, HandleWalk::OPENDIR, path, 0, cb, private_data);
    return walk ? start_walk(walk) : -1;
}

// ---------------------------------------------------------------------------------------------
// Open files and listings.

namespace {
CachedFile* cached(NfsFile* file) {
    return reinterpret_cast<CachedFile*>(file);
}
CachedDir* cached(NfsDir* dir) {
    return reinterpret_cast<CachedDir*>(dir);
}
} // namespace

// A call on an open file, completed as this context's. It keeps what its completion needs, not
// the file: a read may still be out when its file is closed, and a commit of a flush when the
// close frees it (the file is looked for among the context's before it is touched).
struct CachedFileCall {
    HandleCachingContext* context;
    CachedFile* file;       // a commit's: the file whose writes it made stable
    std::string stale_path; // a call by handle: its entry goes when the handle is stale
    NfsCallback cb;
    void* private_data;

    static CachedFileCall* make(CachedFile& file, NfsCallback cb, void* private_data) {
        try {
            return new CachedFileCall{
                file.owner, &file, file.by_handle() ? file.path : std::string(), cb, private_data};
        } catch (...) {
            return nullptr;
        }
    }
    static void on_done(int status, NfsContext*, void* data, void* private_data) {
        std::unique_ptr<CachedFileCall> call(static_cast<CachedFileCall*>(private_data));
        if (status == STATUS_STALE && !call->stale_path.empty())
            call->context->drop(call->stale_path);
        call->cb(status, call->context, data, call->private_data);
    }
    static void on_committed(int status, NfsContext* context, void* data, void* private_data) {
        auto* call = static_cast<CachedFileCall*>(private_data);
        if (status == 0 && call->context->files_.count(call->file)) call->file->unstable = false;
        on_done(status, context, data, private_data);
    }
};

namespace {
// The start's result; the record of a call that did not start is freed.
int started_or_freed(int started, CachedFileCall* call) {
    if (started != 0) delete call;
    return started;
}
} // namespace

int HandleCachingContext::pread_async(NfsFile* file, void* buffer, uint64_t count, uint64_t offset,
                                      NfsCallback cb, void* private_data) {
    CachedFile& f = *cached(file);
    own_error_ = nullptr;
    if (!inner_) return -1;
    CachedFileCall* call = CachedFileCall::make(f, cb, private_data);
    if (call == nullptr) return -1;
    return started_or_freed(
        f.by_handle()
            ? handles_.read_fh_async(f.fh, buffer, count, offset, &CachedFileCall::on_done, call)
            : inner_->pread_async(f.inner, buffer, count, offset, &CachedFileCall::on_done, call),
        call);
}

int HandleCachingContext::pwrite_async(NfsFile* file, const void* buffer, uint64_t count,
                                       uint64_t offset, NfsCallback cb, void* private_data) {
    CachedFile& f = *cached(file);
    own_error_ = nullptr;
    if (!inner_) return -1;
    CachedFileCall* call = CachedFileCall::make(f, cb, private_data);
    if (call == nullptr) return -1;
    if (!f.by_handle())
        return started_or_freed(
            inner_->pwrite_async(f.inner, buffer, count, offset, &CachedFileCall::on_done, call),
            call);
    // With SYNC (O_SYNC on the open) every write is stable; otherwise the close commits.
    const bool stable = (f.flags & O_SYNC) != 0;
    const int started = handles_.write_fh_async(f.fh, buffer, count, offset, stable,
                                                &CachedFileCall::on_done, call);
    if (started == 0 && !stable) f.unstable = true;
    return started_or_freed(started, call);
}

int HandleCachingContext::fsync_async(NfsFile* file, NfsCallback cb, void* private_data) {
    CachedFile& f = *cached(file);
    own_error_ = nullptr;
    if (!inner_) return -1;
    CachedFileCall* call = CachedFileCall::make(f, cb, private_data);
    if (call == nullptr) return -1;
    // A COMMIT even of a file not written here: what another handle on the object wrote before a
    // lost connection is committed by it.
    return started_or_freed(
        f.by_handle() ? handles_.commit_fh_async(f.fh, &CachedFileCall::on_committed, call)
                      : inner_->fsync_async(f.inner, &CachedFileCall::on_done, call),
        call);
}

int HandleCachingContext::ftruncate_async(NfsFile* file, uint64_t length, NfsCallback cb,
                                          void* private_data) {
    CachedFile& f = *cached(file);
    own_error_ = nullptr;
    if (!inner_) return -1;
    CachedFileCall* call = CachedFileCall::make(f, cb, private_data);
    if (call == nullptr) return -1;
    // The attributes SETATTR answers with are not the library's ftruncate's (none): the handler
    // reads nothing from a size change's answer.
    return started_or_freed(
        f.by_handle() ? handles_.truncate_fh_async(f.fh, length, &CachedFileCall::on_done, call)
                      : inner_->ftruncate_async(f.inner, length, &CachedFileCall::on_done, call),
        call);
}

// The close: what was written UNSTABLE is committed first, then the library's file, if there
// is one, is closed (it was never written through, so that costs no call). The record is gone
// once the close has started, whatever it answers.
struct CachedClose {
    HandleCachingContext* context;
    NfsFile* inner;
    NfsCallback cb;
    void* private_data;
    int status = 0;
    std::string text; // a failed commit's

    void finish() {
        std::unique_ptr<CachedClose> owned(this);
        if (inner && context->inner_) {
            context->inner_->close_async(
                inner, [](int, NfsContext*, void*, void*) {}, nullptr);
        }
        cb(status, context, status < 0 ? text.data() : nullptr, private_data);
    }
    static void on_committed(int status, NfsContext*, void* data, void* private_data) {
        auto* close = static_cast<CachedClose*>(private_data);
        close->status = status < 0 ? status : 0;
        if (status < 0) {
            try {
                close->text = data ? static_cast<const char*>(data) : "NFS: COMMIT failed";
            } catch (...) {
            }
        }
        close->finish();
    }
};

int HandleCachingContext::close_async(NfsFile* file, NfsCallback cb, void* private_data) {
    CachedFile* f = cached(file);
    own_error_ = nullptr;
    if (!inner_) return -1;
    if (!f->by_handle()) {
        auto* call = new (std::nothrow) ForwardedCall(this, ForwardedCall::PLAIN, cb, private_data);
        if (call == nullptr) return -1;
        NfsFile* beneath = f->inner;
        const int started = forward(call, [&](NfsContext& in, NfsCallback d, void* c) {
            return in.close_async(beneath, d, c);
        });
        if (started == 0) {
            files_.erase(f);
            delete f;
        }
        return started;
    }
    auto* close = new (std::nothrow) CachedClose{this, f->inner, cb, private_data, 0, {}};
    if (close == nullptr) return -1;
    const std::string fh = f->fh;
    const bool commit = f->unstable;
    files_.erase(f);
    delete f;
    if (!commit) {
        close->finish();
        return 0;
    }
    if (handles_.commit_fh_async(fh, &CachedClose::on_committed, close) != 0) {
        // Not started: the record is gone all the same, and so is the library's file.
        close->status = STATUS_NOT_STARTED;
        close->text = NOT_STARTED;
        close->finish();
    }
    return 0;
}

std::string HandleCachingContext::get_fh(NfsFile* file) {
    return cached(file)->fh;
}

nfsdirent* HandleCachingContext::readdir(NfsDir* dir) {
    CachedDir& d = *cached(dir);
    if (d.inner) return inner_ ? inner_->readdir(d.inner) : nullptr;
    if (d.next >= d.listing.entries.size()) return nullptr;
    return &d.listing.entries[d.next++].attrs;
}

void HandleCachingContext::rewinddir(NfsDir* dir) {
    CachedDir& d = *cached(dir);
    if (d.inner) {
        if (inner_) inner_->rewinddir(d.inner);
        return;
    }
    d.next = 0;
}

void HandleCachingContext::closedir(NfsDir* dir) {
    CachedDir* d = cached(dir);
    if (d->inner && inner_) inner_->closedir(d->inner);
    dirs_.erase(d);
    delete d;
}

std::unique_ptr<NfsContext> with_handle_cache(std::unique_ptr<NfsContext> inner) {
    auto* handles = dynamic_cast<NfsHandleCalls*>(inner.get());
    if (handles == nullptr) return inner;
    auto* cached = new (std::nothrow) HandleCachingContext(std::move(inner), *handles);
    return std::unique_ptr<NfsContext>(cached);
}
