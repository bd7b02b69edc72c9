// The handle cache's namespace changes: CREATE, MKDIR, SYMLINK, REMOVE, RMDIR, RENAME, LINK and
// SETATTR made in the directory's handle (or, for SETATTR and LINK, the object's) when the cache
// knows it, so that none walks the path from the export's root again, a create carries its mode
// and needs no SETATTR after it, and the reply's weak cache consistency data reaches the caller
// (an NfsChangeResult as the completion's data). A handle the server calls stale drops its
// entry and the change is made once more by path, as is a change whose handles the cache does
// not hold; a change made by path tells nothing on success (data nullptr).
//
// Every change drops the entries of what it touches when it starts and again when it ends, and
// moves the generation, so that a look-up under way across it stores nothing; a change that made
// an object remembers the handle its reply gave.

#include "net/handle_cache.h"
#include "net/handle_cache_records.h"
#include "net/nfs_status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <new>

namespace {

std::string name_of(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

timespec to_timespec(const timeval& t) {
    return timespec{t.tv_sec, long(t.tv_usec) * 1000};
}

} // namespace

// One namespace change on its way.
struct HandleChange {
    enum Kind { CREATE, MKDIR, SYMLINK, REMOVE, RMDIR, RENAME, LINK, SETATTR };
    HandleChange(HandleCachingContext* owner, Kind what, NfsCallback callback, void* data)
        : self(owner), kind(what), cb(callback), private_data(data) {}
    HandleCachingContext* self;
    Kind kind;
    NfsCallback cb;
    void* private_data;
    std::string path;   // the object changed or made; a rename's source, a link's object
    std::string path2;  // a rename's new path, a link's name
    std::string target; // a symbolic link's text
    int mode = 0;
    int flags = 0;          // a create's open flags
    NfsSetAttributes attrs; // a create's and a SETATTR's
    timeval times[2] = {};  // utimes, for the path call
    bool cached = false;    // a handle in use came from the cache, not the root
    std::string dir_fh, to_dir_fh, object_fh;

    // The path and the new path drop their entries.
    void changed() const { self->namespace_changed(path, path2); }
    int by_handle();
    int by_path();
    static void on_done(int status, NfsContext*, void* data, void* private_data);
    void done(int status, void* data);
};

bool HandleCachingContext::directory_handle(const std::string& path, std::string& fh,
                                            bool& cached) const {
    if (root_fh_.empty() || path == "/" || !plain_path(path)) return false;
    const std::string parent = parent_of(path);
    if (parent == "/") {
        fh = root_fh_;
        return true;
    }
    const Entry* known = trusted(parent);
    if (known == nullptr || (known->attrs.nfs_mode & S_IFMT) != S_IFDIR) return false;
    fh = known->fh;
    cached = true;
    return true;
}

namespace {

HandleChange* new_change(HandleCachingContext* self, HandleChange::Kind kind, const char* path,
                         const char* path2, NfsCallback cb, void* private_data) {
    try {
        auto* change = new HandleChange(self, kind, cb, private_data);
        change->path = path;
        if (path2) change->path2 = path2;
        return change;
    } catch (...) {
        return nullptr;
    }
}

} // namespace

// Starts the change by handle when the cache holds what it needs, else by path. Nonzero: nothing
// started, the record freed.
int HandleChange::by_handle() {
    HandleCachingContext& c = *self;
    c.own_error_ = nullptr;
    if (!c.inner_) {
        delete this;
        return -1;
    }
    if (c.root_fh_.empty()) c.fetch_root();
    bool found = false;
    switch (kind) {
    case CREATE:
    case MKDIR:
    case SYMLINK:
    case REMOVE:
    case RMDIR: found = c.directory_handle(path, dir_fh, cached); break;
    case RENAME:
        found = c.directory_handle(path, dir_fh, cached) &&
                c.directory_handle(path2, to_dir_fh, cached);
        break;
    case LINK:
    case SETATTR: {
        // The object's own handle; a link's would change the link, where the path call follows
        // it to its target.
        const HandleCachingContext::Entry* known = c.trusted(path);
        found = known && (known->attrs.nfs_mode & S_IFMT) != S_IFLNK &&
                known->attrs.nfs_mode != 0 &&
                (kind == SETATTR || c.directory_handle(path2, dir_fh, cached));
        if (found) {
            object_fh = known->fh;
            cached = true;
        }
        break;
    }
    }
    if (!found) return by_path();
    changed();
    const std::string name = name_of(kind == LINK ? path2 : path);
    int started = -1;
    switch (kind) {
    case CREATE:
        started = c.handles_.create_fh_async(dir_fh, name.c_str(), attrs, on_done, this);
        break;
    case MKDIR:
        started = c.handles_.mkdir_fh_async(dir_fh, name.c_str(), uint32_t(mode), on_done, this);
        break;
    case SYMLINK:
        started = c.handles_.symlink_fh_async(dir_fh, name.c_str(), target.c_str(), on_done, this);
        break;
    case REMOVE: started = c.handles_.remove_fh_async(dir_fh, name.c_str(), on_done, this); break;
    case RMDIR: started = c.handles_.rmdir_fh_async(dir_fh, name.c_str(), on_done, this); break;
    case RENAME:
        started = c.handles_.rename_fh_async(dir_fh, name.c_str(), to_dir_fh,
                                             name_of(path2).c_str(), on_done, this);
        break;
    case LINK:
        started = c.handles_.link_fh_async(object_fh, dir_fh, name.c_str(), on_done, this);
        break;
    case SETATTR: started = c.handles_.setattr_fh_async(object_fh, attrs, on_done, this); break;
    }
    if (started != 0) delete this;
    return started;
}

// The library's path call, completed as a forwarded namespace change; the record is freed
// either way.
int HandleChange::by_path() {
    std::unique_ptr<HandleChange> owned(this);
    HandleCachingContext& c = *self;
    if (kind == CREATE) {
        changed();
        return c.open_beneath(path.c_str(), flags, mode, cb, private_data);
    }
    auto* call = new (std::nothrow) ForwardedCall(&c, ForwardedCall::PLAIN, cb, private_data);
    if (call) {
        try {
            call->change = true;
            call->drop_when_done = path;
            call->drop_also = path2;
            if (kind == RENAME) call->renamed_to = path2;
        } catch (...) {
            delete call;
            call = nullptr;
        }
    }
    changed();
    const char* p = path.c_str();
    const char* p2 = path2.c_str();
    return c.forward(call, [&](NfsContext& in, NfsCallback d, void* record) {
        switch (kind) {
        case CREATE: break;
        case MKDIR: return in.mkdir2_async(p, mode, d, record);
        case SYMLINK: return in.symlink_async(target.c_str(), p, d, record);
        case REMOVE: return in.unlink_async(p, d, record);
        case RMDIR: return in.rmdir_async(p, d, record);
        case RENAME: return in.rename_async(p, p2, d, record);
        case LINK: return in.link_async(p, p2, d, record);
        case SETATTR:
            if (attrs.set_mode) return in.chmod_async(p, mode, d, record);
            return in.utimes_async(p, times, d, record);
        }
        return -1;
    });
}

void HandleChange::on_done(int status, NfsContext*, void* data, void* private_data) {
    auto* change = static_cast<HandleChange*>(private_data);
    HandleCachingContext& c = *change->self;
    // A directory handle the server no longer knows did nothing: its entry goes and the change
    // is made by path. (The root's handle is never stale while the export stands.)
    if (status == STATUS_STALE && change->cached && c.inner_) {
        c.drop(parent_of(change->path));
        if (change->kind == RENAME || change->kind == LINK) c.drop(parent_of(change->path2));
        if (!change->object_fh.empty()) c.drop(change->path);
        NfsCallback cb = change->cb;
        void* caller = change->private_data;
        if (change->by_path() != 0)
            cb(STATUS_NOT_STARTED, &c, const_cast<char*>(HANDLE_CACHE_NOT_STARTED), caller);
        return;
    }
    change->done(status, data);
}

void HandleChange::done(int status, void* data) {
    std::unique_ptr<HandleChange> owned(this);
    HandleCachingContext& c = *self;
    changed();
    if (status < 0) return cb(status, &c, data, private_data);
    auto* result = static_cast<NfsChangeResult*>(data);
    switch (kind) {
    case CREATE: {
        if (result->fh.empty()) {
            // No handle in the reply: the file is opened by path, as any other.
            if (c.open_beneath(path.c_str(), flags & ~(O_CREAT | O_EXCL | O_TRUNC), 0, cb,
                               private_data) != 0)
                cb(STATUS_NOT_STARTED, &c, const_cast<char*>(HANDLE_CACHE_NOT_STARTED),
                   private_data);
            return;
        }
        if (result->has_attrs) c.remember(path, result->fh, result->attrs, c.table_.generation());
        NfsFile* file =
            c.new_file(nullptr, result->fh, path, flags & ~(O_CREAT | O_EXCL | O_TRUNC));
        if (file == nullptr)
            return cb(STATUS_NO_MEMORY, &c, const_cast<char*>("out of memory"), private_data);
        CachedFile& made = *reinterpret_cast<CachedFile*>(file);
        made.made_here = true;
        made.made_in = result->dir;
        return cb(0, &c, file, private_data);
    }
    case MKDIR:
    case SYMLINK:
        if (!result->fh.empty() && result->has_attrs)
            c.remember(path, result->fh, result->attrs, c.table_.generation());
        break;
    case RENAME: c.files_moved(path, path2); break;
    default: break;
    }
    cb(0, &c, result, private_data);
}

uint32_t HandleCachingContext::known_type(const char* path) {
    const std::string at = path;
    if (at == "/") return S_IFDIR;
    const Entry* known = plain_path(at) ? trusted(at) : nullptr;
    return known ? uint32_t(known->attrs.nfs_mode & S_IFMT) : 0;
}

bool HandleCachingContext::known_object(const char* path, std::string& fh, uint64_t& fileid) {
    const std::string at = path;
    const Entry* known = plain_path(at) && at != "/" ? trusted(at) : nullptr;
    // A link's entry is the link's own; the path leads on to its target, which is unknown here.
    if (known == nullptr || (known->attrs.nfs_mode & S_IFMT) == S_IFLNK) return false;
    fh = known->fh;
    fileid = known->attrs.nfs_ino;
    return true;
}

const NfsWcc* HandleCachingContext::created_in(NfsFile* file) {
    const CachedFile& f = *reinterpret_cast<CachedFile*>(file);
    return f.made_here ? &f.made_in : nullptr;
}

int HandleCachingContext::create(const char* path, int flags, int mode, NfsCallback cb,
                                 void* private_data) {
    HandleChange* change = new_change(this, HandleChange::CREATE, path, nullptr, cb, private_data);
    if (change == nullptr) return -1;
    change->flags = flags;
    change->mode = mode;
    change->attrs.set_mode = true;
    change->attrs.mode = uint32_t(mode) & 07777;
    return change->by_handle();
}

int HandleCachingContext::mkdir2_async(const char* path, int mode, NfsCallback cb,
                                       void* private_data) {
    HandleChange* change = new_change(this, HandleChange::MKDIR, path, nullptr, cb, private_data);
    if (change == nullptr) return -1;
    change->mode = mode;
    return change->by_handle();
}

int HandleCachingContext::symlink_async(const char* target, const char* link_path, NfsCallback cb,
                                        void* private_data) {
    HandleChange* change =
        new_change(this, HandleChange::SYMLINK, link_path, nullptr, cb, private_data);
    if (change == nullptr) return -1;
    try {
        change->target = target;
    } catch (...) {
        delete change;
        return -1;
    }
    return change->by_handle();
}

int HandleCachingContext::unlink_async(const char* path, NfsCallback cb, void* private_data) {
    HandleChange* change = new_change(this, HandleChange::REMOVE, path, nullptr, cb, private_data);
    return change ? change->by_handle() : -1;
}

int HandleCachingContext::rmdir_async(const char* path, NfsCallback cb, void* private_data) {
    HandleChange* change = new_change(this, HandleChange::RMDIR, path, nullptr, cb, private_data);
    return change ? change->by_handle() : -1;
}

int HandleCachingContext::rename_async(const char* old_path, const char* new_path, NfsCallback cb,
                                       void* private_data) {
    HandleChange* change =
        new_change(this, HandleChange::RENAME, old_path, new_path, cb, private_data);
    return change ? change->by_handle() : -1;
}

int HandleCachingContext::link_async(const char* old_path, const char* new_path, NfsCallback cb,
                                     void* private_data) {
    HandleChange* change =
        new_change(this, HandleChange::LINK, old_path, new_path, cb, private_data);
    return change ? change->by_handle() : -1;
}

int HandleCachingContext::chmod_async(const char* path, int mode, NfsCallback cb,
                                      void* private_data) {
    HandleChange* change = new_change(this, HandleChange::SETATTR, path, nullptr, cb, private_data);
    if (change == nullptr) return -1;
    change->mode = mode;
    change->attrs.set_mode = true;
    change->attrs.mode = uint32_t(mode) & 07777;
    return change->by_handle();
}

int HandleCachingContext::utimes_async(const char* path, const timeval times[2], NfsCallback cb,
                                       void* private_data) {
    HandleChange* change = new_change(this, HandleChange::SETATTR, path, nullptr, cb, private_data);
    if (change == nullptr) return -1;
    change->times[0] = times[0];
    change->times[1] = times[1];
    change->attrs.set_times = true;
    change->attrs.atime = to_timespec(times[0]);
    change->attrs.mtime = to_timespec(times[1]);
    return change->by_handle();
}
