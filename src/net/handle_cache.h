// A cache of the server's file handles beneath the path calls of the NFS seam.
//
// The client library walks every path from the export's root again, a LOOKUP per component, so
// a call at depth 4 costs four calls more than the operation itself. HandleCachingContext keeps
// the handles that LOOKUP and READDIRPLUS return, by path, and makes the calls it can by handle
// (nfs_handles.h): a stat is one LOOKUP in the parent's handle, an open of a file just looked up
// or listed costs no call, a listing is READDIRPLUS alone, and the namespace changes (an
// exclusive create, mkdir, symlink, unlink, rmdir, rename, link, chmod, utimes) are one call in
// the directory's or the object's handle (net/handle_changes.cpp), their answers carrying the
// directory's attributes around the change. The rest goes to the path calls of the context
// beneath, unchanged.
//
// Consistency, as a well-behaved NFS client keeps it:
// - A handle is trusted for TRUST_US after the server gave it, then looked up again; so an
//   object replaced or renamed on the server by another client is noticed within that time.
// - Attributes are never answered from the cache: a stat always asks the server (a LOOKUP of
//   the name, which also notices a replaced object). An open uses the attributes of a handle
//   still trusted only to judge the access the mode bits plainly grant; otherwise it asks ACCESS,
//   once per handle within the trust time (the server still judges every READ and WRITE).
// - ESTALE on a call made with a cached handle, or a handle found to name another object,
//   drops the entry and everything below it, and the call is made once more by path.
// - The handler's own namespace changes drop the entries they touch before they start and
//   again when they end; a look-up that was under way across such a change stores nothing. A
//   change that made an object keeps the handle its answer gave.
// - stat64_walk_async (notification polls), and every call on the root itself (the server
//   checks), always go by path.
#pragma once

#include "net/forwarding_context.h"
#include "net/handle_table.h"
#include "net/nfs_client.h"
#include "net/nfs_handles.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

struct CachedFile;
struct CachedDir;
struct HandleWalk;
struct ForwardedCall;

class HandleCachingContext final : public ForwardingContext {
  public:
    static constexpr int64_t TRUST_US = HandleTable::TRUST_US;

    // handles: the handle calls of inner's own connection.
    HandleCachingContext(std::unique_ptr<NfsContext> inner, NfsHandleCalls& handles);
    ~HandleCachingContext() override;
    HandleCachingContext(const HandleCachingContext&) = delete;
    HandleCachingContext& operator=(const HandleCachingContext&) = delete;

    const char* get_error() override;

    int mount_async(const char* server, const char* export_path, NfsCallback cb,
                    void* private_data) override;
    int stat64_async(const char* path, NfsCallback cb, void* private_data) override;
    int stat64_walk_async(const char* path, NfsCallback cb, void* private_data) override;
    int lstat64_async(const char* path, NfsCallback cb, void* private_data) override;
    int statvfs64_async(const char* path, NfsCallback cb, void* private_data) override;
    int open2_async(const char* path, int flags, int mode, NfsCallback cb,
                    void* private_data) override;
    int close_async(NfsFile* file, NfsCallback cb, void* private_data) override;
    int pread_async(NfsFile* file, void* buffer, uint64_t count, uint64_t offset, NfsCallback cb,
                    void* private_data) override;
    int pwrite_async(NfsFile* file, const void* buffer, uint64_t count, uint64_t offset,
                     NfsCallback cb, void* private_data) override;
    int fsync_async(NfsFile* file, NfsCallback cb, void* private_data) override;
    bool opens_for_writing_later() const override { return true; }
    int open_for_writing_async(NfsFile* file, int flags, NfsCallback cb,
                               void* private_data) override;
    std::string get_fh(NfsFile* file) override;
    int ftruncate_async(NfsFile* file, uint64_t length, NfsCallback cb,
                        void* private_data) override;
    int opendir_async(const char* path, NfsCallback cb, void* private_data) override;
    nfsdirent* readdir(NfsDir* dir) override;
    void rewinddir(NfsDir* dir) override;
    void closedir(NfsDir* dir) override;
    int mkdir2_async(const char* path, int mode, NfsCallback cb, void* private_data) override;
    int rmdir_async(const char* path, NfsCallback cb, void* private_data) override;
    int unlink_async(const char* path, NfsCallback cb, void* private_data) override;
    int rename_async(const char* old_path, const char* new_path, NfsCallback cb,
                     void* private_data) override;
    int link_async(const char* old_path, const char* new_path, NfsCallback cb,
                   void* private_data) override;
    int symlink_async(const char* target, const char* link_path, NfsCallback cb,
                      void* private_data) override;
    int chmod_async(const char* path, int mode, NfsCallback cb, void* private_data) override;
    int utimes_async(const char* path, const timeval times[2], NfsCallback cb,
                     void* private_data) override;

    const NfsWcc* created_in(NfsFile* file) override;
    uint32_t known_type(const char* path) override;
    bool known_object(const char* path, std::string& fh, uint64_t& fileid) override;

    // How many paths hold a handle now (the root not counted).
    size_t cached_entries() const { return table_.size(); }

  private:
    friend struct HandleWalk;
    friend struct ForwardedCall;
    friend struct CachedFile;
    friend struct CachedFileCall;
    friend struct CachedClose;
    friend struct HandleChange;

    using Entry = HandleEntry;

    // A call passed to the context beneath (start(inner, done, record)), its completion handed
    // up as this context's; call is the record, freed when the start fails.
    template <typename Start> int forward(ForwardedCall* call, Start&& start);
    // A walk's call made by path beneath, its goal unchanged.
    int start_by_path(HandleWalk* walk);
    const Entry* trusted(const std::string& path) const;
    void remember(const std::string& path, const std::string& fh, const nfs_stat_64& attrs,
                  uint64_t generation);
    // The entry of path and of everything below it.
    void drop(std::string_view path);
    // A namespace change through here, at its start and again at its end: what it touches is
    // dropped, and a look-up under way across it stores nothing.
    void namespace_changed(std::string_view path, std::string_view also = {});
    void fetch_root();
    static void on_root_fh(int status, NfsContext*, void* data, void* private_data);
    bool plainly_grants(const nfs_stat_64& attrs, uint32_t rights) const;
    int start_walk(HandleWalk* walk);
    // The open files at or below from follow a rename to to.
    void files_moved(const std::string& from, const std::string& to);
    // The namespace changes (net/handle_changes.cpp): in the directory's handle when it is
    // known, else by path beneath.
    int create(const char* path, int flags, int mode, NfsCallback cb, void* private_data);
    int open_beneath(const char* path, int flags, int mode, NfsCallback cb, void* private_data);
    // The handle of the directory holding path: the root's, or a trusted one; false when the
    // cache holds none (the root's handle not known yet, a path it cannot take apart).
    bool directory_handle(const std::string& path, std::string& fh, bool& cached) const;
    // This context's records of an open file (inner: the library's, when it opened the file;
    // fh: the handle, else the library's file gives it) and of a listing
    // (the one beneath, or listing's entries moved in); nullptr when memory ran out.
    NfsFile* new_file(NfsFile* inner, const std::string& fh, const std::string& path, int flags);
    NfsDir* new_dir(NfsDir* inner, NfsHandleListing* listing);

    NfsHandleCalls& handles_;
    HandleTable table_;
    std::string root_fh_; // empty until known
    bool root_fetching_ = false;
    const char* own_error_ = nullptr;
    std::string error_text_;
    std::unordered_set<CachedFile*> files_;
    std::unordered_set<CachedDir*> dirs_;
};

// A context with the handle cache over inner; inner itself when it offers no handle calls.
std::unique_ptr<NfsContext> with_handle_cache(std::unique_ptr<NfsContext> inner);
