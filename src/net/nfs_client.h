// The one door to the NFS client. The handler calls exactly these operations; behind them is
// either the real client library (libnfs_backend) or, in tests, an in-memory server with fault
// injection. Results keep the client library's record types (nfs_stat_64, nfs_statvfs_64,
// nfsdirent); statuses are 0, a byte count, or minus an errno value in BSD numbering (-66
// ENOTEMPTY, -70 ESTALE ...), translated once here whatever the host numbers them.
#pragma once

#include <nfsc/libnfs.h>

#include <cstdint>
#include <memory>
#include <string>

class NfsContext;
struct NfsWcc;

// Open file and open listing, owned by the backend that made them.
struct NfsFile;
struct NfsDir;

// status, the context, the result record (or the error text when status < 0), the caller's data.
using NfsCallback = void (*)(int status, NfsContext* context, void* data, void* private_data);

// Runs once for every NFS call the context writes to the network.
using NfsCallCounter = void (*)(void* private_data);

// The kinds of object in an nfsdirent's `type` that the handler tells apart, with the protocol's
// own values, so that callers need none of the library's protocol headers.
constexpr uint32_t NFS_ENTRY_REGULAR = 1;
constexpr uint32_t NFS_ENTRY_DIRECTORY = 2;
constexpr uint32_t NFS_ENTRY_SYMLINK = 5;

constexpr int NFS_POLLIN_EVENT = 1;
constexpr int NFS_POLLOUT_EVENT = 4;

// Every ..._async returns 0 when the call was queued and nonzero when it was not started; a
// nonzero return means no callback will come. A callback may run inside the call that started
// it, inside service() and inside the context's destruction (status -4, "Command was
// cancelled", for every call still outstanding). When the connection goes, service() fails
// every waiting call with -14 from inside; a call started from one of those callbacks, or from
// any callback after a -14 in the same service(), is not started (the library would assert).
class NfsContext {
  public:
    virtual ~NfsContext() = default;

    // Configuration, before mount_async only.
    virtual void set_version(int version) = 0;
    virtual void set_uid(int uid) = 0;
    virtual void set_gid(int gid) = 0;
    virtual void set_timeout(int milliseconds) = 0;
    // 0: a call without answer fails at its time-out instead of being sent again.
    virtual void set_retrans(int retrans) = 0;
    virtual void set_readmax(uint64_t bytes) = 0;
    virtual void set_writemax(uint64_t bytes) = 0;
    // The library's own reconnection; the handler turns it off and remounts itself.
    virtual void set_autoreconnect(int retries) = 0;
    virtual void set_call_counter(NfsCallCounter counter, void* private_data) = 0;
    // The sizes in force; after the mount they include what the server prefers.
    virtual uint64_t get_readmax() = 0;
    virtual uint64_t get_writemax() = 0;
    virtual const char* get_error() = 0;

    // Event integration: the descriptor to wait on (negative: none), the readiness wanted
    // (NFS_POLLIN_EVENT, NFS_POLLOUT_EVENT), and the servicing of what the wait reported (0 on
    // every tick, to run the time-outs). service() < 0: the connection has failed.
    virtual int get_fd() = 0;
    virtual int which_events() = 0;
    virtual int service(int revents) = 0;
    // Every connection is told to send each call at once (TCP_NODELAY; with Nagle's algorithm
    // a call sent while another is unanswered waits for its acknowledgement). The stack's
    // reason when one of the context's connections refused, else nullptr; a connection that
    // refused works all the same, only slower with several calls in flight.
    virtual const char* no_delay_error() = 0;

    virtual int mount_async(const char* server, const char* export_path, NfsCallback cb,
                            void* private_data) = 0;
    virtual int stat64_async(const char* path, NfsCallback cb, void* private_data) = 0;
    // The same, every component looked up on the server from the export's root, never by a
    // handle remembered from before (a client that caches handles would miss a directory on
    // the way replaced meanwhile): for the checks that must see the server as it is now.
    virtual int stat64_walk_async(const char* path, NfsCallback cb, void* private_data) {
        return stat64_async(path, cb, private_data);
    }
    // The same without following a symbolic link in the last component: the link's own record.
    virtual int lstat64_async(const char* path, NfsCallback cb, void* private_data) = 0;
    virtual int statvfs64_async(const char* path, NfsCallback cb, void* private_data) = 0;
    // data on success: the NfsFile*.
    virtual int open2_async(const char* path, int flags, int mode, NfsCallback cb,
                            void* private_data) = 0;
    virtual int close_async(NfsFile* file, NfsCallback cb, void* private_data) = 0;
    // Reads at most count bytes into buffer; never writes past it. Status: bytes read.
    virtual int pread_async(NfsFile* file, void* buffer, uint64_t count, uint64_t offset,
                            NfsCallback cb, void* private_data) = 0;
    // Status: bytes written. data: an NfsWriteResult (net/nfs_handles.h) when the context
    // learns the server's answer to the WRITE, nullptr otherwise; so for fsync_async's COMMIT.
    virtual int pwrite_async(NfsFile* file, const void* buffer, uint64_t count, uint64_t offset,
                             NfsCallback cb, void* private_data) = 0;
    virtual int fsync_async(NfsFile* file, NfsCallback cb, void* private_data) = 0;
    // Whether open_for_writing_async can serve the files this context opens for reading.
    virtual bool opens_for_writing_later() const { return false; }
    // A file opened for reading, opened for writing too with flags (its access mode O_RDWR,
    // O_SYNC perhaps): the server judges the object's access (ACCESS by its handle). Status 0
    // when granted, the file then takes writes; STATUS_ACCESS when refused. -1 when the call
    // cannot start or the context cannot do it for this file.
    virtual int open_for_writing_async(NfsFile*, int, NfsCallback, void*) { return -1; }
    // The server's file handle of an open file, as opaque bytes: it names the object itself,
    // stays the same across remounts and differs for another object even where the server
    // gives it a reused inode number.
    virtual std::string get_fh(NfsFile* file) = 0;
    virtual int ftruncate_async(NfsFile* file, uint64_t length, NfsCallback cb,
                                void* private_data) = 0;
    // The type bits (S_IFDIR, S_IFREG, S_IFLNK, ...) of the object at path itself, a link's own,
    // as the context learnt them from the server within the time it trusts what it learnt;
    // 0 when it does not know them.
    virtual uint32_t known_type(const char*) { return 0; }
    // The server's file handle and file id of the object path leads to (a link followed), as
    // the context learnt them within the time it trusts what it learnt; false when it does not
    // know them.
    virtual bool known_object(const char*, std::string&, uint64_t&) { return false; }
    // For a file an exclusive create of this context made: its directory's attributes around
    // the create, when the context learnt them; nullptr otherwise.
    virtual const NfsWcc* created_in(NfsFile*) { return nullptr; }
    // data on success: the NfsDir* with the whole listing.
    virtual int opendir_async(const char* path, NfsCallback cb, void* private_data) = 0;
    virtual nfsdirent* readdir(NfsDir* dir) = 0;
    virtual void rewinddir(NfsDir* dir) = 0;
    virtual void closedir(NfsDir* dir) = 0;
    // The namespace changes, from here to utimes_async. data on success: an NfsChangeResult
    // (net/nfs_handles.h) with the directory's attributes around the change when the context
    // made it by handle and learnt them, nullptr otherwise.
    virtual int mkdir2_async(const char* path, int mode, NfsCallback cb, void* private_data) = 0;
    virtual int rmdir_async(const char* path, NfsCallback cb, void* private_data) = 0;
    virtual int unlink_async(const char* path, NfsCallback cb, void* private_data) = 0;
    virtual int rename_async(const char* old_path, const char* new_path, NfsCallback cb,
                             void* private_data) = 0;
    virtual int link_async(const char* old_path, const char* new_path, NfsCallback cb,
                           void* private_data) = 0;
    virtual int symlink_async(const char* target, const char* link_path, NfsCallback cb,
                              void* private_data) = 0;
    virtual int chmod_async(const char* path, int mode, NfsCallback cb, void* private_data) = 0;
    // times[0] access, times[1] modification.
    virtual int utimes_async(const char* path, const timeval times[2], NfsCallback cb,
                             void* private_data) = 0;
};

// Makes contexts; the handler holds one for the life of the process, the contexts one per mount.
class NfsBackend {
  public:
    virtual ~NfsBackend() = default;
    // nullptr when out of memory.
    virtual std::unique_ptr<NfsContext> init_context() = 0;
};

// The backend new handlers use: the real client library unless a test installed another.
NfsBackend& nfs_backend();
void set_nfs_backend(NfsBackend* backend); // nullptr: back to the real one
