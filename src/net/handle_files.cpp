// The files and listings of the handle cache: every call on an open file by the handle of the
// object that was opened (READ, WRITE, COMMIT, SETATTR of the size), the close that commits
// what was written UNSTABLE, and listings served from the entries READDIRPLUS gave.
#include "net/handle_cache.h"

#include "net/handle_cache_records.h"
#include "net/nfs_status.h"

#include <fcntl.h>

#include <memory>
#include <new>
#include <utility>

void HandleCachingContext::files_moved(const std::string& from, const std::string& to) {
    for (CachedFile* file : files_)
        if (at_or_below(file->path, from)) file->path = to + file->path.substr(from.size());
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

namespace {

// An ACCESS for an open file's writing.
struct WritingGrant {
    HandleCachingContext* context;
    CachedFile* file;
    std::string path;
    std::string fh;
    int flags;
    NfsCallback cb;
    void* private_data;
};

} // namespace

int HandleCachingContext::open_for_writing_async(NfsFile* file, int flags, NfsCallback cb,
                                                 void* private_data) {
    CachedFile& f = *cached(file);
    own_error_ = nullptr;
    if (!inner_ || !f.by_handle()) return -1;
    const uint32_t rights = rights_for(flags);
    // Granted to this handle lately: no call.
    const Entry* known = trusted(f.path);
    if (known && known->fh == f.fh && table_.grants(f.path, rights, now_us())) {
        f.flags = flags;
        cb(0, this, file, private_data);
        return 0;
    }
    WritingGrant* grant = nullptr;
    try {
        grant = new WritingGrant{this, &f, f.path, f.fh, flags, cb, private_data};
    } catch (...) {
        return -1;
    }
    const int started = handles_.access_async(
        f.fh, rights,
        [](int status, NfsContext*, void* data, void* pd) {
            std::unique_ptr<WritingGrant> g(static_cast<WritingGrant*>(pd));
            HandleCachingContext& self = *g->context;
            const bool open = self.files_.count(g->file) != 0;
            if (status == STATUS_STALE) self.drop(g->path);
            if (status == 0) {
                const auto* access = static_cast<const NfsAccessResult*>(data);
                self.table_.note_granted(g->path, g->fh, access->granted, now_us());
                const uint32_t wanted = rights_for(g->flags);
                if ((access->granted & wanted) != wanted) {
                    status = STATUS_ACCESS;
                } else if (open) {
                    g->file->flags = g->flags;
                }
            }
            g->cb(status, &self, status == 0 ? reinterpret_cast<NfsFile*>(g->file) : nullptr,
                  g->private_data);
        },
        grant);
    if (started != 0) delete grant;
    return started;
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
