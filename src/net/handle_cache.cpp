// The handle cache's own state and the calls it passes beneath: its table of handles
// (net/handle_table.h), the root's handle, and the mount, statvfs and walked stat, which go to
// the context beneath unchanged. The path walk is net/handle_walk.cpp, the files and listings
// by handle net/handle_files.cpp, the namespace changes net/handle_changes.cpp.
#include "net/handle_cache.h"

#include "net/handle_cache_records.h"
#include "net/nfs_status.h"

#include <new>
#include <utility>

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

HandleCachingContext::HandleCachingContext(std::unique_ptr<NfsContext> inner,
                                           NfsHandleCalls& handles)
    : ForwardingContext(std::move(inner)), handles_(handles) {}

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

const char* HandleCachingContext::get_error() {
    return own_error_ ? own_error_ : inner_->get_error();
}

const HandleCachingContext::Entry* HandleCachingContext::trusted(const std::string& path) const {
    return table_.trusted(path, now_us());
}

void HandleCachingContext::remember(const std::string& path, const std::string& fh,
                                    const nfs_stat_64& attrs, uint64_t generation) {
    table_.remember(path, fh, attrs, generation, now_us());
}

void HandleCachingContext::drop(std::string_view path) {
    table_.drop(path);
}

void HandleCachingContext::namespace_changed(std::string_view path, std::string_view also) {
    table_.changed(path, also);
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
