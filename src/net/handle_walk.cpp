// The path calls the handle cache makes by handle: a walk of LOOKUPs from the deepest trusted
// directory on, then the operation (a stat, an open's ACCESS, a listing's READDIRPLUS), made
// once more by path beneath when a cached handle proves stale.
#include "net/handle_cache.h"

#include "net/handle_cache_records.h"
#include "net/nfs_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <new>
#include <utility>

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

bool HandleCachingContext::plainly_grants(const nfs_stat_64& attrs, uint32_t rights) const {
    // Only reading, and only where the mode bits grant it to everyone: whoever the server takes
    // us for (an export may squash our identity to another), it may read. Anything else
    // (writing on a read-only export, ACLs, the owner's or the group's bits) is the server's
    // to judge.
    constexpr uint32_t READ_BY_ALL = S_IRUSR | S_IRGRP | S_IROTH;
    return rights == NFS_ACCESS_READ && (attrs.nfs_mode & READ_BY_ALL) == READ_BY_ALL;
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
    walk->generation = table_.generation();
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
        // Granted by the mode bits, or by the server lately to this handle.
        if (context.plainly_grants(attrs, rights) || context.table_.grants(path, rights, now_us()))
            return open_granted();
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
    walk->self->table_.note_granted(walk->path, walk->fh, access->granted, now_us());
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
