// An in-memory NFS server for handler tests, behind the same seam as the real client library.
//
//   FakeNfsServer server;              // exports "/export" as server "127.0.0.1"
//   FakeNfsBackend backend(server);    // set_nfs_backend(&backend) before the handler starts
//   server.add_file("/dir/a", "text");
//   server.hold_replies(true);         // the server stops answering ...
//
// The tree (see fake_nfs/tree.h) behaves as a Unix server's: case-sensitive names, hard and
// symbolic links, modes checked against the context's uid and gid (uid 0 passes). What the test
// adds belongs to the default owner, 65534:65534 unless set, which is also the identity of a
// context that sets none. A mount succeeds for the configured server name and export only:
// another name fails with -14 (EFAULT) and the library's text for an address it cannot
// resolve, another export with -2 (ENOENT), as MOUNT answers a path it does not export.
//
// Faults are armed from the test thread and taken by the next call they apply to, on any
// context; NfsOp::any applies to whatever call comes next. All of it is thread-safe: the handler
// calls on its thread while the test looks on from its own.
#pragma once

#include "net/nfs_client.h"
#include "support/fake_nfs/calls.h"
#include "support/fake_nfs/context.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class FakeNfsServer {
  public:
    FakeNfsServer();

    // What a mount must name.
    void set_server_name(const std::string& name);
    void set_export(const std::string& path);
    // The transfer sizes the server prefers (1 MiB each unless set); after a mount a context
    // reports the smaller of these and its own settings.
    void set_max_transfer(uint64_t readmax, uint64_t writemax);
    void set_statvfs(const nfs_statvfs_64& figures);
    void set_default_owner(uint32_t uid, uint32_t gid);

    // Building the tree. Paths are absolute from the export root; missing parent directories
    // are made. Each returns the new inode number; a path that cannot be made fails the test.
    uint64_t add_file(const std::string& path, const std::string& contents = "",
                      uint32_t mode = 0644);
    uint64_t add_dir(const std::string& path, uint32_t mode = 0755);
    uint64_t add_symlink(const std::string& path, const std::string& target);
    void add_hardlink(const std::string& existing, const std::string& path);
    // The name, and all below it; false when there was none. Open handles of an inode that
    // lost its last name answer -70 (ESTALE).
    bool remove(const std::string& path);
    // Another client renames, as tree.h's rename does it (no permission checks); false when
    // the server refuses it.
    bool rename(const std::string& from, const std::string& to);
    // Another client writes into the file in place (the same inode, its times touched), as
    // a program on the server's side would.
    void write_in_place(const std::string& path, uint64_t offset, const std::string& data);
    // Changes that follow links, as touch and chmod do.
    void set_mtime(const std::string& path, int64_t seconds, uint32_t nanoseconds = 0);
    void set_ctime(const std::string& path, int64_t seconds, uint32_t nanoseconds = 0);
    void set_mode(const std::string& path, uint32_t permission_bits);
    void set_owner(const std::string& path, uint32_t uid, uint32_t gid);

    // Inspecting it. exists and lstat see a link itself (a dangling one exists); stat and
    // read_file follow links; list gives the names in listing order, without "." and "..".
    bool exists(const std::string& path) const;
    std::optional<nfs_stat_64> stat(const std::string& path) const;
    std::optional<nfs_stat_64> lstat(const std::string& path) const;
    std::optional<std::string> read_file(const std::string& path) const;
    std::optional<std::string> read_link(const std::string& path) const;
    std::vector<std::string> list(const std::string& path) const;

    // A fault armed for op applies to op's call by handle too (fault_applies).
    // The next call of op (times calls; negative: every one until clear_faults) fails with
    // status and the library-shaped text; the tree is left as it was.
    // after: that many calls of op go by untouched first.
    void fail_next(NfsOp op, int status, int times = 1, int after = 0);
    // The next call of op does its work on the tree and then reports status instead, whatever
    // it is (positive, unknown, or an error after the change was made).
    void unexpected_status_next(NfsOp op, int status);
    // The next call of op is not started: it returns nonzero and never calls back.
    void refuse_next_start(NfsOp op);
    // The next call of op is answered at once and its callback runs inside the starting call.
    void complete_inside_call(NfsOp op);
    // The next pread delivers at most bytes bytes.
    void short_read_next(uint64_t bytes);
    // The next call of op that reaches the server, once `after` of them have gone by answered,
    // is accepted but not answered until release_held().
    void hold_next(NfsOp op, int after = 0);
    // While on, no call is answered, as with a stopped server: calls are accepted, counted and
    // time out; those already answered still arrive. Turning it off answers what was held.
    void hold_replies(bool on);
    // Answers every call held so far, against the tree as it is now.
    void release_held();
    // Every live context loses its connection, as when the server dies: its next service()
    // fails every call not yet called back (answers not yet read are lost with it) with -14
    // (EFAULT) and "RPC ERROR: Failed to reconnect async" from inside, as libnfs does, and
    // returns -1 with
    // get_error() saying "connection closed by the server"; so does every service() after it.
    // A call started while those calls are failed is not started (nonzero, no callback), as
    // the seam promises where libnfs would assert. Contexts made afterwards connect normally.
    void drop_connection();
    // The server restarts: what was written UNSTABLE and not yet committed is lost, the write
    // verifier changes, and every connection is dropped as drop_connection drops it.
    void restart();
    // The next init_context() answers nullptr, as when memory runs out.
    void refuse_next_context();
    // Every context's connection from now on is refused TCP_NODELAY, for this reason.
    void refuse_no_delay(const std::string& reason);
    // Another client changes the tree (change runs on it, with no permission checks) just
    // before the call of op that comes once `after` of them have gone by: that call, and
    // everything after it, meets the tree as changed.
    void change_before(NfsOp op, int after, std::function<void(FakeTree&)> change);
    void clear_faults();

    // The calls made since the last reset_counts(), in order, refused starts included (marked).
    std::vector<FakeNfsCall> calls() const;
    // Calls of op made since the last reset_counts(), refused starts included (NfsOp::any: all).
    size_t count(NfsOp op) const;
    void reset_counts();
    // The calls that read a directory: listings by path (opendir) and pages by handle
    // (readdirplus), which the handle cache makes instead.
    size_t listing_calls() const { return count(NfsOp::opendir) + count(NfsOp::readdirplus); }
    // Calls accepted and not yet called back, on all live contexts; held: not yet answered.
    size_t outstanding() const;
    size_t held() const;
    // COMMITs, from fsync and from closing a written handle.
    uint64_t commits() const;
    int contexts_made() const;
    int live_contexts() const;
    // The settings of context id (from 1), as last configured.
    FakeContextConfig context_config(int id) const;

    std::shared_ptr<FakeServerState> state() const { return state_; }

  private:
    void arm(FakeArmedFault fault);
    FakeNode* node_for_change(const std::string& path, bool follow);

    std::shared_ptr<FakeServerState> state_;
};

// The handler suite runs in two modes: the path calls alone, and (CORVANE_HANDLE_CACHE=1 in the
// environment) with the file-handle cache over every context, as in every real mount. A test
// that counts calls says what it expects in each.
bool handle_cache_suite();

// Makes contexts over one server. They share the server's state, so a context may outlive the
// server object and the backend.
class FakeNfsBackend final : public NfsBackend {
  public:
    explicit FakeNfsBackend(FakeNfsServer& server) : state_(server.state()) {}
    // With it on, contexts made from now on come with the file-handle cache over them
    // (with_handle_cache), as the handler uses them over the real library. The suite's mode
    // (handle_cache_suite) decides until a test sets it.
    void set_handle_cache(bool on) { handle_cache_ = on; }
    std::unique_ptr<NfsContext> init_context() override;

  private:
    std::shared_ptr<FakeServerState> state_;
    bool handle_cache_ = handle_cache_suite();
};

// For tests that drive the objects layer on a context of their own, without a handler process:
// a context mounted on the server ("127.0.0.1:/export"), or nullptr when the mount failed; and
// the servicing that answers calls until none is outstanding.
std::unique_ptr<NfsContext> mount_fake_context(FakeNfsServer& server, FakeNfsBackend& backend);
void serve_until_idle(FakeNfsServer& server, NfsContext& context);
