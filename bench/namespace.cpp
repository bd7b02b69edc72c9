// Changing the tree through the DOS client on the loopback server: 1,000 directories made, then
// 10,000 small files (4 KiB) created, renamed and deleted in one directory, with UAEMETA off and
// on; operations per second and NFS calls per operation, beside the same operations made by
// plain synchronous libnfs calls on one mounted context (nfs_mkdir, nfs_creat + nfs_write +
// nfs_close, nfs_rename, nfs_unlink).
//
//   build/bench/namespace [--dirs N] [--files N] [--export DIR]
//
// Each run starts in a folder of its own, made afresh. The handler's runs are timed with its log
// off; its calls are counted in one more run with the log on (the handler counts RPCs only
// then), from its per-request lines. The libnfs calls are counted from the RPC calls the library
// writes to its socket. It works on the export of a server that runs already, or else starts the
// server on DIR (root is needed); it exits 77 when that cannot be done.
#include "bench_server.h"

#include "net/rpc_record_scanner.h"
#include "net/send_observer.h"
#include "platform/dos.h"
#include "platform/dos_client.h"
#include "platform/exec.h"
#include "platform/host_dos.h"
#include "process/lifecycle.h"

#include <nfsc/libnfs.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int dirs = 1000;
    int files = 10000;
    std::string export_dir = "/dev/shm/corvane-bench/export"; // unless a server runs already
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--dirs") o.dirs = std::max(1, std::atoi(argv[i + 1]));
        if (key == "--files") o.files = std::max(1, std::atoi(argv[i + 1]));
        if (key == "--export") o.export_dir = argv[i + 1];
    }
    return o;
}

const std::vector<char> CONTENTS(4096, 'x');

// The four steps, in order: what one operation of each is, and how many there are.
enum Step { MKDIR, CREATE, RENAME, DELETE, STEPS };
const char* const STEP_NAMES[STEPS] = {"mkdir", "create 4 KiB", "rename", "delete"};

struct StepFigures {
    double seconds = 0;
    unsigned long calls = 0; // NFS calls, when counted
};
using Figures = std::array<StepFigures, STEPS>;

int step_count(const Options& o, int step) {
    return step == MKDIR ? o.dirs : o.files;
}

// One operation of a step on item i; false when it failed.
using Operation = std::function<bool(int i)>;

// The NFS calls of a step since the last look; -1: only look (what went before is no step's).
using CallsOf = std::function<unsigned long(int step)>;

// Runs the steps, timing each and counting its calls; false when one failed.
bool run_steps(const Options& o, const std::array<Operation, STEPS>& operations, Figures& figures,
               const CallsOf& calls_of) {
    calls_of(-1);
    for (int step = 0; step < STEPS; ++step) {
        const auto start = Clock::now();
        for (int i = 0; i < step_count(o, step); ++i)
            if (!operations[step](i)) {
                std::fprintf(stderr, "namespace: %s %d failed\n", STEP_NAMES[step], i);
                return false;
            }
        figures[step].seconds = std::chrono::duration<double>(Clock::now() - start).count();
        figures[step].calls = calls_of(step);
    }
    return true;
}

// The calls of the handler's packets of these types, logged since the last look.
unsigned long logged_calls(const std::string& log, std::size_t& from,
                           std::initializer_list<long> types) {
    if (log.empty()) return 0;
    const std::map<long, PacketCalls> seen = calls_by_type(log, from);
    unsigned long calls = 0;
    for (long type : types)
        if (auto found = seen.find(type); found != seen.end()) calls += found->second.calls;
    return calls;
}

// The steps through one handler of their own; with log, the calls counted too.
bool through_handler(const Options& o, const std::string& folder, bool uaemeta,
                     const std::string& log, Figures& figures) {
    fresh_folder(fs::path(o.export_dir) / folder);
    MountEntry entry;
    entry.device_name = "BENCH";
    entry.startup = "SERVER=127.0.0.1 EXPORT=" + o.export_dir +
                    " TIMEOUT=20 UAEMETA=" + (uaemeta ? "YES" : "NO");
    if (!log.empty()) entry.startup += " LOG=" + log;
    entry.handler = handler_main;
    StartedHandler handler = start_handler(entry);
    if (handler.startup_reply.res1 != DOSTRUE) return false;
    const DosClient dos(handler.node->dn_Task);
    const std::string in = folder + "/";
    const std::array<Operation, STEPS> operations = {
        [&](int i) {
            const PacketResult made = dos.CreateDir(0, in + numbered("dir", i));
            return made.res1 != 0 && dos.UnLock(static_cast<BPTR>(made.res1)).res1 == DOSTRUE;
        },
        [&](int i) {
            const PacketResult file = dos.Open(0, in + numbered("file", i), MODE_NEWFILE);
            if (file.res1 == 0) return false;
            const BPTR fh = static_cast<BPTR>(file.res1);
            const bool written =
                dos.Write(fh, CONTENTS.data(), LONG(CONTENTS.size())).res1 == LONG(CONTENTS.size());
            return dos.Close(fh).res1 == DOSTRUE && written;
        },
        [&](int i) {
            return dos.Rename(0, in + numbered("file", i), 0, in + numbered("name", i)).res1 ==
                   DOSTRUE;
        },
        [&](int i) { return dos.DeleteFile(0, in + numbered("name", i)).res1 == DOSTRUE; },
    };
    const std::initializer_list<long> types[STEPS] = {
        {ACTION_CREATE_DIR},
        {ACTION_FINDOUTPUT, ACTION_WRITE, ACTION_END},
        {ACTION_RENAME_OBJECT},
        {ACTION_DELETE_OBJECT},
    };
    std::size_t from = 0;
    const bool done = run_steps(o, operations, figures, [&](int step) {
        return logged_calls(log, from, step < 0 ? std::initializer_list<long>{} : types[step]);
    });
    (void)dos.Die();
    finish_handler(handler);
    return done && fs::is_empty(fs::path(o.export_dir) / folder / numbered("dir", 0)) &&
           !fs::exists(fs::path(o.export_dir) / folder / numbered("name", 0));
}

// Counts the RPC calls libnfs writes while it is in force on this thread.
class CallCounter : public SendObserver {
  public:
    void on_sent(int fd, const void* data, size_t length) noexcept override {
        if (fd != fd_) scanner_.reset(); // the mount's connections come before the NFS one
        fd_ = fd;
        calls_ += static_cast<unsigned long>(scanner_.feed(data, length));
    }
    unsigned long take() { return std::exchange(calls_, 0); }

  private:
    RpcRecordScanner scanner_;
    int fd_ = -1;
    unsigned long calls_ = 0;
};

// The steps as plain libnfs calls on one context, mounted before the first.
bool through_libnfs(const Options& o, const std::string& folder, Figures& figures) {
    fresh_folder(fs::path(o.export_dir) / folder);
    nfs_context* nfs = nfs_init_context();
    if (nfs == nullptr) return false;
    CallCounter counter;
    const ObservedSends observed(&counter);
    bool done = nfs_mount(nfs, "127.0.0.1", o.export_dir.c_str()) == 0;
    const std::string in = "/" + folder + "/";
    const std::array<Operation, STEPS> operations = {
        [&](int i) { return nfs_mkdir(nfs, (in + numbered("dir", i)).c_str()) == 0; },
        [&](int i) {
            nfsfh* fh = nullptr;
            if (nfs_creat(nfs, (in + numbered("file", i)).c_str(), 0666, &fh) != 0) return false;
            const bool written =
                nfs_write(nfs, fh, CONTENTS.size(), CONTENTS.data()) == int(CONTENTS.size());
            return nfs_close(nfs, fh) == 0 && written;
        },
        [&](int i) {
            return nfs_rename(nfs, (in + numbered("file", i)).c_str(),
                              (in + numbered("name", i)).c_str()) == 0;
        },
        [&](int i) { return nfs_unlink(nfs, (in + numbered("name", i)).c_str()) == 0; },
    };
    if (done) done = run_steps(o, operations, figures, [&](int) { return counter.take(); });
    nfs_destroy_context(nfs);
    return done;
}

void print_rows(const char* who, const Options& o, const Figures& timed, const Figures& counted) {
    for (int step = 0; step < STEPS; ++step) {
        const int n = step_count(o, step);
        std::printf("| %s | %s | %d | %.0f | %.2f |\n", who, STEP_NAMES[step], n,
                    n / timed[step].seconds, double(counted[step].calls) / n);
    }
}

} // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    const BenchServer server(o.export_dir);
    if (!server.export_dir()) {
        std::fprintf(stderr, "namespace: the NFS server could not be started (root?)\n");
        return 77;
    }
    o.export_dir = *server.export_dir();
    adopt_current_thread("bench");
    const std::string folder = "corvane-namespace";
    const std::string log = "/tmp/corvane-bench-namespace.log";

    std::printf("%d directories made, then %d files of 4 KiB created, renamed and deleted in one "
                "directory\n\n",
                o.dirs, o.files);
    std::printf("| through | operation | count | operations/s | NFS calls per operation |\n"
                "|---|---|---|---|---|\n");
    for (bool uaemeta : {false, true}) {
        Figures timed, counted;
        if (!through_handler(o, folder, uaemeta, "", timed)) return 1;
        fs::remove(log);
        if (!through_handler(o, folder, uaemeta, log, counted)) return 1;
        print_rows(uaemeta ? "handler, UAEMETA=YES" : "handler, UAEMETA=NO", o, timed, counted);
    }
    Figures libnfs;
    if (!through_libnfs(o, folder, libnfs)) return 1;
    print_rows("libnfs, synchronous", o, libnfs, libnfs);
    fs::remove_all(fs::path(o.export_dir) / folder);
    return 0;
}
