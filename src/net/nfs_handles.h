// The server's own calls by file handle, beneath the path calls of nfs_client.h. Only the
// handle cache (net/handle_cache.h) uses them: the handler above the seam keeps naming objects
// by path. A handle is the server's opaque bytes (at most 64 in NFSv3); it names one object
// for as long as the object exists, and a call on the handle of an object that is gone fails
// with ESTALE.
//
// The calls follow the seam's rules: 0 when queued, nonzero when not started (then no callback
// comes); the callback may run inside the starting call, inside service() and inside the
// context's destruction (-4 for whatever is still out); statuses are 0, a byte count or minus
// an errno value in BSD numbering. A result record lives only while the callback runs; the
// callback may move from it.
#pragma once

#include "net/nfs_client.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// LOOKUP's answer: the object's handle and its own attributes (a link's, not its target's).
struct NfsLookupResult {
    std::string fh;
    nfs_stat_64 attrs{};
};

// ACCESS's answer: which of the asked rights the server grants, and the object's attributes.
constexpr uint32_t NFS_ACCESS_READ = 0x0001;
constexpr uint32_t NFS_ACCESS_MODIFY = 0x0004;
struct NfsAccessResult {
    uint32_t granted = 0;
    nfs_stat_64 attrs{};
};

// A whole listing as READDIRPLUS gives it, every page of it, "." and ".." included: each entry
// with its attributes as a path listing's nfsdirent has them (its `name` and `next` unset) and
// its handle (empty where the server sent none).
struct NfsHandleEntry {
    std::string name;
    std::string fh;
    nfsdirent attrs{};
};
struct NfsHandleListing {
    std::vector<NfsHandleEntry> entries;
    bool attributes_missing = false; // an entry came without attributes
};

// An object's attributes around a change made to it or in it (a directory), as the reply's weak
// cache consistency data tells them: before, only size, mtime and ctime (the protocol's
// pre-operation attributes), after, the whole record. Either may be missing: servers need not send
// them.
struct NfsWcc {
    bool has_before = false;
    nfs_stat_64 before{};
    bool has_after = false;
    nfs_stat_64 after{};
};

// WRITE's and COMMIT's answer: how the data stands, and the server's write verifier, which
// changes when the server restarts and may have lost what it had not committed. A WRITE's also
// tells the file's own attributes around it, as far as the server sent them.
constexpr size_t NFS_WRITE_VERIFIER_SIZE = 8;
struct NfsWriteResult {
    uint64_t count = 0;
    bool stable = false; // on the server's disk already (FILE_SYNC or DATA_SYNC)
    char verifier[NFS_WRITE_VERIFIER_SIZE] = {};
    NfsWcc file;
};

// Whether two attribute records agree on what weak cache consistency data compares: the size,
// and the modification and change times to the nanosecond.
[[nodiscard]] inline bool same_wcc_times(const nfs_stat_64& a, const nfs_stat_64& b) {
    return a.nfs_size == b.nfs_size && a.nfs_mtime == b.nfs_mtime &&
           a.nfs_mtime_nsec == b.nfs_mtime_nsec && a.nfs_ctime == b.nfs_ctime &&
           a.nfs_ctime_nsec == b.nfs_ctime_nsec;
}

// A namespace change's answer (CREATE, MKDIR, SYMLINK, REMOVE, RMDIR, RENAME, LINK, SETATTR):
// the directory changed (a rename's source directory), a rename's target directory, and the
// object made or changed: its handle where the reply gave it (the creating calls), its attributes
// where the reply gave them.
struct NfsChangeResult {
    NfsWcc dir;
    NfsWcc to_dir;
    std::string fh;
    bool has_attrs = false;
    nfs_stat_64 attrs{};
};

// What a SETATTR by handle sets: the permission bits, the owner, the times (seconds and
// nanoseconds since 1970, set as given); each only when asked for.
struct NfsSetAttributes {
    bool set_mode = false;
    uint32_t mode = 0;
    bool set_owner = false;
    uint32_t uid = 0;
    uint32_t gid = 0;
    bool set_times = false;
    timespec atime{};
    timespec mtime{};
};

class NfsHandleCalls {
  public:
    virtual ~NfsHandleCalls() = default;
    // data: a std::string with the export root's handle.
    virtual int root_fh_async(NfsCallback cb, void* private_data) = 0;
    // data: an NfsLookupResult.
    virtual int lookup_async(const std::string& dir_fh, const char* name, NfsCallback cb,
                             void* private_data) = 0;
    // data: an NfsAccessResult.
    virtual int access_async(const std::string& fh, uint32_t rights, NfsCallback cb,
                             void* private_data) = 0;
    // Reads at most count bytes (cut to the read maximum) into buffer. Status: bytes read.
    virtual int read_fh_async(const std::string& fh, void* buffer, uint64_t count, uint64_t offset,
                              NfsCallback cb, void* private_data) = 0;
    // data: an NfsHandleListing.
    virtual int readdirplus_async(const std::string& dir_fh, NfsCallback cb,
                                  void* private_data) = 0;
    // Writes count bytes (at most the write maximum) from buffer at offset, stable (FILE_SYNC)
    // or not (UNSTABLE, until a COMMIT). Status: bytes the server took; data: an
    // NfsWriteResult.
    virtual int write_fh_async(const std::string& fh, const void* buffer, uint64_t count,
                               uint64_t offset, bool stable, NfsCallback cb,
                               void* private_data) = 0;
    // COMMIT of the whole file. data: an NfsWriteResult (count 0, stable).
    virtual int commit_fh_async(const std::string& fh, NfsCallback cb, void* private_data) = 0;
    // SETATTR of the size alone. data: the object's attributes afterwards (an nfs_stat_64), or
    // nullptr when the server sent none.
    virtual int truncate_fh_async(const std::string& fh, uint64_t size, NfsCallback cb,
                                  void* private_data) = 0;

    // The namespace calls in a directory's handle; data on success: an NfsChangeResult.
    // CREATE, GUARDED (EEXIST when the name is taken), the file made with the attributes given
    // (its mode, and its owner when asked for) and size 0.
    virtual int create_fh_async(const std::string& dir_fh, const char* name,
                                const NfsSetAttributes& attrs, NfsCallback cb,
                                void* private_data) = 0;
    virtual int mkdir_fh_async(const std::string& dir_fh, const char* name, uint32_t mode,
                               NfsCallback cb, void* private_data) = 0;
    virtual int symlink_fh_async(const std::string& dir_fh, const char* name, const char* target,
                                 NfsCallback cb, void* private_data) = 0;
    virtual int remove_fh_async(const std::string& dir_fh, const char* name, NfsCallback cb,
                                void* private_data) = 0;
    virtual int rmdir_fh_async(const std::string& dir_fh, const char* name, NfsCallback cb,
                               void* private_data) = 0;
    virtual int rename_fh_async(const std::string& from_dir_fh, const char* from_name,
                                const std::string& to_dir_fh, const char* to_name, NfsCallback cb,
                                void* private_data) = 0;
    // A hard link to the object fh, named name in the directory dir_fh.
    virtual int link_fh_async(const std::string& fh, const std::string& dir_fh, const char* name,
                              NfsCallback cb, void* private_data) = 0;
    // SETATTR of what attrs asks for; the result's attrs: the object's afterwards, when sent.
    virtual int setattr_fh_async(const std::string& fh, const NfsSetAttributes& attrs,
                                 NfsCallback cb, void* private_data) = 0;
};
