// The product's NFS client: libnfs (Debian 12's 4.0.0) behind the seam of nfs_client.h.
//
// What this adds to the library:
// - statuses in BSD numbering (errno_translation.h), error texts passed on as they are; after a
//   failed service() in which the library set no text of its own (4.0.0 sets none when the
//   server closes the connection), get_error() tells what the socket shows instead of an
//   earlier call's text or none;
// - read data copied into the caller's buffer (4.0.0 hands over a pointer to its own), never
//   more than asked;
// - the read and write maximum settings, which 4.0.0 lacks: the size in force is the smaller
//   of the setting and the library's own figure (0 before the mount, then the server's, at
//   most 1 MiB), and a pread or pwrite of more is cut to it and reports the shorter count;
// - the call counter, which 4.0.0 lacks: the library's socket writes are read as RPC records
//   and every CALL message in them counts, so the portmapper, MOUNT and lookup calls of a
//   mount or a path count as well as the operations themselves;
// - every call still outstanding at destruction completes with -4 "Command was cancelled"
//   (4.0.0 does this itself, except for a mount still making its connection), and files and
//   listings still open are freed with the context;
// - a call whose start function ran the callback and then reported failure counts as
//   started (it did call back), so "nonzero: no callback" holds;
// - the socket the library opens above the wait's descriptor sets (SOCKET_SET_SIZE; on the
//   host sockets are numbered among the process's files) is moved below them, to the lowest
//   free number or to one of a few held from the start of the process; get_fd() reports a
//   socket above the sets only when no number below them is left;
// - an end to a listing that goes round in a circle (listing_loop_guard.h), which 4.0.0 would
//   walk for ever: the library cannot leave a listing half read, so the connection is given
//   up (service() fails, with a text that says why), and the listings outstanding on it
//   complete with -EIO (BSD 5) instead of -4, so that no caller takes them for a lost
//   connection and runs them again. 4.0.0 does not tell which listing it was; each one
//   outstanding then fails.
// - TCP_NODELAY on every connection the library makes (set_no_delay, on its first write); 4.0.0
//   leaves Nagle's algorithm on, which holds back each call sent while another is unanswered
//   until the acknowledgement comes. A refusal is kept for no_delay_error().
//
// 4.0.0 has no retransmission: a call without answer fails with -4 at its time-out whatever
// set_retrans says. The setting is kept (retrans()) and has no other effect.
//
// An NfsFile* from this backend is the library's nfsfh*, an NfsDir* its nfsdir*.
//
// Destroying a context from inside one of its own callbacks would pull the library's state
// from under the call that is running. The handler destroys contexts only from its main loop,
// outside every callback; should a destructor ever be reached from inside one, it stops the
// process with an assertion instead.
#pragma once

#include "net/listing_loop_guard.h"
#include "net/nfs_client.h"
#include "net/nfs_handles.h"
#include "net/rpc_record_scanner.h"
#include "net/send_observer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

struct LibnfsCall;
struct RawCall;

class LibnfsContext final : public NfsContext,
                            public NfsHandleCalls,
                            private SendObserver,
                            private RpcCallReader {
  public:
    explicit LibnfsContext(nfs_context* nfs) : nfs_(nfs) {}
    ~LibnfsContext() override;
    LibnfsContext(const LibnfsContext&) = delete;
    LibnfsContext& operator=(const LibnfsContext&) = delete;

    void set_version(int version) override;
    void set_uid(int uid) override;
    void set_gid(int gid) override;
    void set_timeout(int milliseconds) override;
    void set_retrans(int retrans) override { retrans_ = retrans; }
    void set_readmax(uint64_t bytes) override { readmax_setting_ = bytes; }
    void set_writemax(uint64_t bytes) override { writemax_setting_ = bytes; }
    void set_autoreconnect(int retries) override;
    void set_call_counter(NfsCallCounter counter, void* private_data) override;
    uint64_t get_readmax() override;
    uint64_t get_writemax() override;
    const char* get_error() override;

    int get_fd() override;
    int which_events() override;
    int service(int revents) override;
    const char* no_delay_error() override;

    int mount_async(const char* server, const char* export_path, NfsCallback cb,
                    void* private_data) override;
    int stat64_async(const char* path, NfsCallback cb, void* private_data) override;
    int lstat64_async(const char* path, NfsCallback cb, void* private_data) override;
    int statvfs64_async(const char* path, NfsCallback cb, void* private_data) override;
    int open2_async(const char* path, int flags, int mode, NfsCallback cb,
                    void* private_data) override;
    // Nonzero: the file is still open (4.0.0 could not start the COMMIT of a written file).
    int close_async(NfsFile* file, NfsCallback cb, void* private_data) override;
    int pread_async(NfsFile* file, void* buffer, uint64_t count, uint64_t offset, NfsCallback cb,
                    void* private_data) override;
    int pwrite_async(NfsFile* file, const void* buffer, uint64_t count, uint64_t offset,
                     NfsCallback cb, void* private_data) override;
    int fsync_async(NfsFile* file, NfsCallback cb, void* private_data) override;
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

    // The calls by handle (libnfs_handles.cpp), made with the library's own RPC calls on the
    // same connection. The library completes them itself at its destruction (-4).
    int root_fh_async(NfsCallback cb, void* private_data) override;
    int lookup_async(const std::string& dir_fh, const char* name, NfsCallback cb,
                     void* private_data) override;
    int access_async(const std::string& fh, uint32_t rights, NfsCallback cb,
                     void* private_data) override;
    int read_fh_async(const std::string& fh, void* buffer, uint64_t count, uint64_t offset,
                      NfsCallback cb, void* private_data) override;
    int readdirplus_async(const std::string& dir_fh, NfsCallback cb, void* private_data) override;
    int write_fh_async(const std::string& fh, const void* buffer, uint64_t count, uint64_t offset,
                       bool stable, NfsCallback cb, void* private_data) override;
    int commit_fh_async(const std::string& fh, NfsCallback cb, void* private_data) override;
    int truncate_fh_async(const std::string& fh, uint64_t size, NfsCallback cb,
                          void* private_data) override;
    int create_fh_async(const std::string& dir_fh, const char* name, const NfsSetAttributes& attrs,
                        NfsCallback cb, void* private_data) override;
    int mkdir_fh_async(const std::string& dir_fh, const char* name, uint32_t mode, NfsCallback cb,
                       void* private_data) override;
    int symlink_fh_async(const std::string& dir_fh, const char* name, const char* target,
                         NfsCallback cb, void* private_data) override;
    int remove_fh_async(const std::string& dir_fh, const char* name, NfsCallback cb,
                        void* private_data) override;
    int rmdir_fh_async(const std::string& dir_fh, const char* name, NfsCallback cb,
                       void* private_data) override;
    int rename_fh_async(const std::string& from_dir_fh, const char* from_name,
                        const std::string& to_dir_fh, const char* to_name, NfsCallback cb,
                        void* private_data) override;
    int link_fh_async(const std::string& fh, const std::string& dir_fh, const char* name,
                      NfsCallback cb, void* private_data) override;
    int setattr_fh_async(const std::string& fh, const NfsSetAttributes& attrs, NfsCallback cb,
                         void* private_data) override;

    int retrans() const { return retrans_; }

  private:
    friend struct LibnfsCall;
    friend struct RawCall;
    class InLibrary;
    // What the completion does besides translating the status.
    enum class CallKind { PLAIN, OPEN, OPENDIR, READ, WRITE };

    // Runs start(nfs_cb, record) with a new call record; see the .cpp for who frees it.
    template <typename Start>
    int start_call(CallKind kind, NfsCallback cb, void* private_data, Start&& start,
                   void* read_buffer = nullptr, uint64_t read_count = 0);
    // Starts one of the library's RPC calls for a handle call (libnfs_handles.cpp).
    template <typename Start> int start_raw(RawCall* call, Start&& start);
    void on_sent(int fd, const void* data, size_t length) noexcept override;
    void on_call_opening(const uint8_t* opening, size_t length) noexcept override;
    void explain_failed_service();
    void adopt_file(nfsfh* fh) noexcept;
    void adopt_dir(nfsdir* dir) noexcept;

    nfs_context* nfs_;
    int retrans_ = -1;             // -1: never set
    uint64_t readmax_setting_ = 0; // 0: no setting
    uint64_t writemax_setting_ = 0;
    NfsCallCounter counter_ = nullptr;
    void* counter_data_ = nullptr;
    RpcRecordScanner scanner_;
    int scanned_fd_ = -1;
    unsigned long scanned_socket_ = 0; // inode of the socket the scanner follows
    ListingLoopGuard listing_guard_;
    bool listing_loop_ = false;        // a listing went round in a circle: the connection is spent
    int library_depth_ = 0;            // calls into the library on the stack
    bool servicing_ = false;           // inside nfs_service
    bool connection_failing_ = false;  // ... and it is failing the calls of a lost connection
    const char* own_error_ = nullptr;  // a start refused here, or a failed service explained
    std::string error_before_service_; // the library's text when the last service began
    char service_error_[160] = {};
    char no_delay_error_[96] = {}; // the first refusal of TCP_NODELAY; empty: none
    LibnfsCall* outstanding_ = nullptr;
    // Files and listings the caller has not closed yet, freed with the context.
    std::unordered_set<nfsfh*> open_files_;
    std::unordered_set<nfsdir*> open_dirs_;
};

class LibnfsBackend final : public NfsBackend {
  public:
    std::unique_ptr<NfsContext> init_context() override;
};

// The pread step that 4.0.0 leaves to the caller: copies a completed read's data into the
// caller's buffer and returns the status to hand up. A status above count is a reply longer
// than asked: nothing is copied and the read fails with -EFAULT (BSD 14), as a broken reply
// does. Negative statuses pass unchanged, and nothing is copied for them.
int copy_read_result(int status, const void* data, void* buffer, uint64_t count);
