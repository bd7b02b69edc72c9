// The handle cache's records of its open files, listings and calls passed beneath, and the
// helpers its source files share (net/handle_cache.cpp, handle_walk.cpp, handle_files.cpp,
// handle_changes.cpp); nothing outside the cache includes it.
#pragma once

#include "net/handle_cache.h"

#include "net/nfs_status.h"
#include "platform/clock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

// A path the cache can take apart: absolute, no empty, "." or ".." component, no trailing
// slash ("/" is one). Anything else goes by path, as the library resolves it.
[[nodiscard]] bool plain_path(std::string_view path);
// The directory holding a plain path other than "/".
[[nodiscard]] std::string parent_of(const std::string& path);
[[nodiscard]] bool at_or_below(const std::string& path, const std::string& top);

// What a call that could not be started says.
inline constexpr char HANDLE_CACHE_NOT_STARTED[] = "NFS: the call could not be started";
inline constexpr const char* NOT_STARTED = HANDLE_CACHE_NOT_STARTED;
inline constexpr char ACCESS_DENIED[] = "NFS: ACCESS denied";

// The platform's clock, which the trust time runs on.
inline int64_t now_us() {
    return platform_clock().monotonic_us();
}

inline bool is_type(const nfs_stat_64& attrs, mode_t type) {
    return (attrs.nfs_mode & S_IFMT) == type;
}

// The ACCESS rights an open with these flags needs.
inline uint32_t rights_for(int flags) {
    switch (flags & O_ACCMODE) {
    case O_RDONLY: return NFS_ACCESS_READ;
    case O_WRONLY: return NFS_ACCESS_MODIFY;
    default: return NFS_ACCESS_READ | NFS_ACCESS_MODIFY;
    }
}

// An open file of this context. Every call on it goes by its handle: reads, writes, commits
// and size changes reach the object that was opened, whatever its path names meanwhile, and a
// refusal is the server's status. A file the library opened (a create or a truncation) is
// kept beneath only to be closed; one whose handle the library does not give goes through the
// library's file.
struct CachedFile {
    HandleCachingContext* owner = nullptr;
    std::string fh;
    std::string path; // follows the renames made through the context
    int flags = 0;
    NfsFile* inner = nullptr; // the library's file, when the library opened it
    bool unstable = false;    // written UNSTABLE since the last COMMIT: the close commits
    bool made_here = false;   // a CREATE by handle made it; made_in: its directory around that
    NfsWcc made_in;

    bool by_handle() const { return !fh.empty(); }
};

struct CachedDir {
    NfsDir* inner = nullptr; // a listing of the context beneath, or the one below
    NfsHandleListing listing;
    size_t next = 0;
};

// A path call made beneath, completed as this context's.
struct ForwardedCall {
    enum Kind { PLAIN, OPEN, OPENDIR };
    ForwardedCall(HandleCachingContext* owner, Kind what, NfsCallback callback, void* data)
        : self(owner), kind(what), cb(callback), private_data(data) {}
    HandleCachingContext* self;
    Kind kind;
    NfsCallback cb;
    void* private_data;
    std::string drop_when_done; // paths whose entries a completed namespace change drops
    std::string drop_also;
    std::string opened_path; // OPEN: the path and flags, for the file record
    int open_flags = 0;
    std::string renamed_to; // a rename: open files under drop_when_done move here
    bool change = false;    // a namespace change: its success tells nothing more (data nullptr)

    static void on_done(int status, NfsContext*, void* data, void* private_data);
};

template <typename Start> int HandleCachingContext::forward(ForwardedCall* call, Start&& start) {
    own_error_ = nullptr;
    if (call == nullptr || !inner_) {
        delete call;
        own_error_ = inner_ ? "out of memory" : HANDLE_CACHE_NOT_STARTED;
        return -1;
    }
    int started = start(*inner_, &ForwardedCall::on_done, call);
    if (started != 0) delete call;
    return started;
}
