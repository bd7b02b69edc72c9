// What one fake server shares between the test and its contexts: the tree, the settings, the
// faults the test armed, the log of calls, and each context's calls on their way. One mutex
// guards all of it; nothing runs a callback while holding it.
#pragma once

#include "net/nfs_client.h"
#include "net/nfs_handles.h"
#include "support/fake_nfs/calls.h"
#include "support/fake_nfs/tree.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct FakeOpened {
    uint64_t ino = 0;
    std::string path;
};

struct FakeMounted {
    uint64_t readmax = 0;
    uint64_t writemax = 0;
};

using FakeListing = std::vector<FakeListedEntry>;

// The export root's handle, as root_fh answers it.
struct FakeRootHandle {
    std::string fh;
};

// A call's answer. The payload counts only when the status is not negative; a read's payload
// is the bytes read. A negative status without a text gets the library-shaped one.
struct FakeOutcome {
    int status = 0;
    std::string text; // the error text, when the status is negative
    std::variant<std::monostate, nfs_stat_64, nfs_statvfs_64, FakeOpened, FakeListing, FakeMounted,
                 std::string, FakeRootHandle, NfsLookupResult, NfsAccessResult, NfsHandleListing,
                 NfsWriteResult, NfsChangeResult>
        payload;
};

// Whether a fault armed for one operation applies to a call: the same operation, or any, or
// the call by handle that does the path call's work over the handle cache (a listing's
// READDIRPLUS, a stat's LOOKUP, an open's ACCESS), so that a fault reaches the handler
// whichever way it calls.
bool fault_applies(NfsOp armed, NfsOp op);

// The failure a server answers, with a text shaped like the client library's.
FakeOutcome fake_failure(const std::string& what, int status);

struct FakeServerState;
using FakeWork = std::function<FakeOutcome(FakeServerState&)>;

// One accepted call, from its start until its callback.
struct FakePendingCall {
    uint64_t id = 0; // the context's ledger id; also the call order
    NfsOp op = NfsOp::any;
    std::string what; // "stat64 /a", for texts
    NfsCallback cb = nullptr;
    void* private_data = nullptr;
    int64_t started_us = 0;
    bool ready = false; // answered; the callback runs in the next service()
    bool timed_out = false;
    FakeWork work;                      // what the server does when it answers; empty once done
    std::optional<int> fail_status;     // answer this instead of doing the work
    std::optional<int> odd_status;      // do the work, then report this status
    std::optional<uint64_t> read_limit; // a short read: deliver at most this many bytes
    FakeOutcome outcome;
    NfsFile* file = nullptr;
    void* buffer = nullptr; // pread: where the bytes go
    uint64_t count = 0;
};

// How a context was configured, kept for the test to read.
struct FakeContextConfig {
    int version = 0;
    int uid = 65534;
    int gid = 65534;
    int timeout_ms = 0; // 0: no time-out
    int retrans = 2;    // kept for the test to read; time-outs do not depend on it
    uint64_t readmax = 0;
    uint64_t writemax = 0;
    int autoreconnect = -1;
};

// A context's end of the connection.
struct FakeLink {
    int id = 0;
    int fd = -1; // readable while answers wait or the connection is gone
    bool dropped = false;
    std::vector<std::unique_ptr<FakePendingCall>> pending; // in call order

    void wake() const;
    void drain() const;
};

enum class FakeFault { fail, odd_status, refuse, inside, hold, short_read };

struct FakeArmedFault {
    FakeFault kind;
    NfsOp op;
    int status = 0;
    uint64_t bytes = 0;
    int times = 1; // negative: until cleared
    int skip = 0;  // calls it applies to that pass untouched before it is taken
};

// Another client's change of the tree, made just before a call of op reaches the server, once
// skip of them have gone by.
struct FakeInterleave {
    NfsOp op;
    int skip = 0;
    std::function<void(FakeTree&)> change;
};

struct FakeServerState {
    std::mutex lock;
    std::vector<FakeInterleave> interleaves;
    FakeTree tree;
    FakeCaller default_owner{65534, 65534};
    std::string server_name = "127.0.0.1";
    std::string export_path = "/export";
    uint64_t readmax = 1048576;
    uint64_t writemax = 1048576;
    nfs_statvfs_64 statvfs{};
    bool holding = false;
    int refuse_contexts = 0;
    std::string no_delay_refusal;       // empty: connections accept TCP_NODELAY
    std::vector<FakeArmedFault> faults; // in the order armed
    std::vector<FakeNfsCall> calls;
    std::vector<FakeLink*> links;
    std::vector<FakeContextConfig> configs; // by context id - 1
    int contexts_made = 0;
    uint64_t commits = 0;
    // The write verifier WRITE and COMMIT answer with: the server's boot.
    char write_verifier[NFS_WRITE_VERIFIER_SIZE] = {'f', 'a', 'k', 'e', 0, 0, 0, 1};

    FakeServerState();
    // The first armed fault of the kind that applies to op, used up.
    std::optional<FakeArmedFault> take(FakeFault kind, NfsOp op);
    // Makes the change of another client that is due before this call of op (caller holds
    // the lock).
    void interleave_before(NfsOp op);
    // The server answers the call now: its work runs against the tree.
    void answer(FakePendingCall& call);
    // Every held call of the link is answered, unless its connection is gone.
    void release(FakeLink& link);
};
