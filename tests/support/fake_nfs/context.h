// A client context over the fake server. Calls are answered from the server's tree; answers
// wait until the next service() with NFS_POLLIN_EVENT, and the descriptor is readable while
// any wait, so the main loop sees them as it sees the real library's. Time-outs are read on the
// platform clock; destruction cancels what is outstanding, as the library does.
//
// The contract of the seam is checked as it is used: a call before the mount completed, a call
// on a handle that is closed or being closed, a setting changed after the mount started, a
// call started while the context is being destroyed, and a call completed twice fail the
// running test; a call started while a lost connection's calls are failed is refused.
#pragma once

#include "net/nfs_client.h"
#include "net/nfs_handles.h"
#include "support/fake_nfs/ledger.h"
#include "support/fake_nfs/listing.h"
#include "support/fake_nfs/server_state.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct NfsFile {
    uint64_t ino = 0;
    std::string path;
    bool dirty = false;   // written since opened: its close commits first
    bool closing = false; // close started: nothing more may use it
};

// The calls by handle answer from the same tree, through the same faults; a handle is the inode
// number's bytes, as get_fh gives it.
class FakeNfsContext final : public NfsContext, public NfsHandleCalls {
  public:
    explicit FakeNfsContext(std::shared_ptr<FakeServerState> server);
    // Every call still outstanding is called back with -4, "Command was cancelled", in call
    // order, before this returns.
    ~FakeNfsContext() override;
    FakeNfsContext(const FakeNfsContext&) = delete;
    FakeNfsContext& operator=(const FakeNfsContext&) = delete;

    // Numbered from 1 in order of creation over one server.
    int id() const { return link_.id; }

    void set_version(int version) override;
    void set_uid(int uid) override;
    void set_gid(int gid) override;
    // Without it a call without answer waits for ever. With it the call fails with -4 at its
    // time-out whatever set_retrans says: libnfs 4.0 never sends a call again.
    void set_timeout(int milliseconds) override;
    void set_retrans(int retrans) override;
    void set_readmax(uint64_t bytes) override;
    void set_writemax(uint64_t bytes) override;
    // Kept for the test to read; the fake never reconnects by itself.
    void set_autoreconnect(int retries) override;
    void set_call_counter(NfsCallCounter counter, void* private_data) override;
    uint64_t get_readmax() override;
    uint64_t get_writemax() override;
    const char* get_error() override;

    // Negative until the mount has been started.
    int get_fd() override;
    int which_events() override;
    // Runs the time-outs that are due; with NFS_POLLIN_EVENT also every answered call, in call
    // order. Once the connection was dropped it fails instead every call not called back, with
    // -14 (EFAULT) and the library's text, inside, and answers -1.
    int service(int revents) override;
    // The server's refusal (FakeNfsServer::refuse_no_delay) once the mount has started.
    const char* no_delay_error() override;

    int mount_async(const char* server, const char* export_path, NfsCallback cb,
                    void* private_data) override;
    int stat64_async(const char* path, NfsCallback cb, void* private_data) override;
    int lstat64_async(const char* path, NfsCallback cb, void* private_data) override;
    int statvfs64_async(const char* path, NfsCallback cb, void* private_data) override;
    int open2_async(const char* path, int flags, int mode, NfsCallback cb,
                    void* private_data) override;
    // A handle never written to is closed without a call to the server: the callback runs
    // inside, as the library's does.
    int close_async(NfsFile* file, NfsCallback cb, void* private_data) override;
    int pread_async(NfsFile* file, void* buffer, uint64_t count, uint64_t offset, NfsCallback cb,
                    void* private_data) override;
    int pwrite_async(NfsFile* file, const void* buffer, uint64_t count, uint64_t offset,
                     NfsCallback cb, void* private_data) override;
    int fsync_async(NfsFile* file, NfsCallback cb, void* private_data) override;
    // The inode number's bytes: the fake never gives a number out twice.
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

    int root_fh_async(NfsCallback cb, void* private_data) override;
    // ESTALE for the handle of an inode that is gone, ENOTDIR for one of a non-directory.
    int lookup_async(const std::string& dir_fh, const char* name, NfsCallback cb,
                     void* private_data) override;
    int access_async(const std::string& fh, uint32_t rights, NfsCallback cb,
                     void* private_data) override;
    // Recorded and faulted as pread: the same READ.
    int read_fh_async(const std::string& fh, void* buffer, uint64_t count, uint64_t offset,
                      NfsCallback cb, void* private_data) override;
    int readdirplus_async(const std::string& dir_fh, NfsCallback cb, void* private_data) override;
    // Recorded and faulted as pwrite, fsync and ftruncate: the same WRITE, COMMIT and SETATTR.
    int write_fh_async(const std::string& fh, const void* buffer, uint64_t count, uint64_t offset,
                       bool stable, NfsCallback cb, void* private_data) override;
    int commit_fh_async(const std::string& fh, NfsCallback cb, void* private_data) override;
    int truncate_fh_async(const std::string& fh, uint64_t size, NfsCallback cb,
                          void* private_data) override;
    // The namespace calls by handle: recorded and faulted as the path calls they stand for (a
    // CREATE as an open2 with the flags O_CREAT | O_EXCL alone: it carries no open mode). Their
    // weak cache consistency data is the directory's attributes around the change, without the
    // attributes before for an MKDIR, as nfs-ganesha answers.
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

  private:
    // The path a name in a directory's handle has now, for a call's record; the handle itself
    // once the directory has no name.
    std::string path_in_handle(const std::string& dir_fh, const char* name) const;
    // A change of one name in a directory's handle: change(tree, the name's path, caller) does
    // the path call's work; the answer is the directory around it and, unless it removes, the
    // object at the name.
    enum class NameChangeKind { MAKES, MAKES_DIRECTORY, REMOVES };
    using NameChange = std::function<int(FakeTree&, const std::string&, const FakeCaller&)>;
    int name_change(FakeNfsCall record, const std::string& dir_fh, const char* name, NfsCallback cb,
                    void* private_data, NameChange change, NameChangeKind kind);
    // The object's path now, for a call's record; the handle itself once it has none.
    std::string path_of_handle(const std::string& fh) const;
    // What a call on an open file carries besides its record.
    struct Handle {
        NfsFile* file;
        void* buffer;
        uint64_t count;
        bool no_rpc; // answered by the client alone, at once
    };
    using TreeChange = std::function<int(FakeTree&, const FakeCaller&)>;
    int start(FakeNfsCall record, NfsCallback cb, void* private_data, FakeWork work,
              Handle handle = Handle{nullptr, nullptr, 0, false});
    // A call whose answer is the status of one change to the tree.
    int tree_call(FakeNfsCall record, NfsCallback cb, void* private_data, TreeChange change);
    FakeCaller who() const;
    bool may_start(NfsOp op, const std::string& what, NfsCallback cb);
    bool live(NfsFile* file, const char* what);
    bool live(NfsDir* dir, const char* what);
    bool configurable(const char* what);
    template <class Change> void configure(const char* what, Change change);
    void expire_held(int64_t now_us);
    void fail_lost_calls(std::vector<std::unique_ptr<FakePendingCall>>& lost);
    void deliver(FakePendingCall& call);
    void* result_for(FakePendingCall& call);

    std::shared_ptr<FakeServerState> server_;
    FakeLink link_;
    CompletionLedger ledger_;
    FakeContextConfig config_;
    NfsCallCounter counter_ = nullptr;
    void* counter_data_ = nullptr;
    bool mount_started_ = false;
    std::string no_delay_error_; // what no_delay_error() last returned
    bool mounted_ = false;
    bool destroying_ = false;
    bool failing_lost_calls_ = false;
    FakeMounted sizes_;
    std::string error_;
    std::map<NfsFile*, std::unique_ptr<NfsFile>> files_;
    std::map<NfsDir*, std::unique_ptr<NfsDir>> dirs_;
};
