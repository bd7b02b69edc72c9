// A listing of a large directory through the examine packets on the NFS server (the loopback
// one, or the one at CORVANE_NFS_HOST), beside libnfs's nfs-ls of the same directory, and the
// NFS calls the handler made for it:
//
//   build/bench/directory_listing [--entries N] [--repeat N] [--export DIR]
//
// Two directories of N empty files are listed: one plain, and one where every tenth file has a
// sidecar. Each listing is LOCATE, EXAMINE_OBJECT, then EXAMINE_NEXT until the end; times are
// the best of the runs, each in a fresh handler, with the handler's log off; the listing is then
// repeated at once in the same handler. Calls are counted in one more run with the log on (the
// handler counts RPCs only then) from its per-request lines. It also counts the
// calls of an EXAMINE_OBJECT of an object just listed, of one in a directory not listed, and of
// two case-insensitive misses in the listed directory. It works in a folder of its own on the
// export of a server that runs already, or else starts the server on DIR through
// scripts/nfs-server (root is needed); it exits 77 when that cannot be done.
#include "bench_server.h"

#include "platform/dos.h"
#include "platform/dos_client.h"
#include "platform/exec.h"
#include "platform/host_dos.h"
#include "process/lifecycle.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int entries = 10000;
    int repeat = 3;
    std::string export_dir = "/dev/shm/corvane-bench/export"; // unless a server runs already
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--entries") o.entries = std::max(1, std::atoi(argv[i + 1]));
        if (key == "--repeat") o.repeat = std::max(1, std::atoi(argv[i + 1]));
        if (key == "--export") o.export_dir = argv[i + 1];
    }
    return o;
}

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

unsigned long total(const std::map<long, PacketCalls>& calls) {
    unsigned long sum = 0;
    for (const auto& [type, of_type] : calls)
        sum += of_type.calls;
    return sum;
}

class Handler {
  public:
    Handler(const std::string& export_dir, const std::string& log) {
        MountEntry entry;
        entry.device_name = "BENCH";
        entry.startup = "SERVER=" + server_host() + " EXPORT=" + export_dir + " TIMEOUT=20";
        if (!log.empty()) entry.startup += " LOG=" + log;
        entry.handler = handler_main;
        handler_ = start_handler(entry);
        fib_ =
            static_cast<FileInfoBlock*>(AllocVec(sizeof(FileInfoBlock), MEMF_PUBLIC | MEMF_CLEAR));
    }
    ~Handler() {
        if (handler_.node) (void)dos().Die();
        finish_handler(handler_);
        FreeVec(fib_);
    }
    bool started() const { return handler_.startup_reply.res1 == DOSTRUE; }

    BPTR lock(const std::string& name) { return dos().Lock(0, name).res1; }
    void unlock(BPTR l) { (void)dos().UnLock(l); }
    bool examine(BPTR l) { return dos().Examine(l, fib_).res1 == DOSTRUE; }
    // Every entry of the directory; -1 when a packet failed.
    long list(const std::string& name) {
        BPTR l = lock(name);
        if (!l || !examine(l)) return -1;
        long count = 0;
        for (;;) {
            PacketResult r = dos().ExNext(l, fib_);
            if (r.res1 != DOSTRUE) {
                count = r.res2 == ERROR_NO_MORE_ENTRIES ? count : -1;
                break;
            }
            ++count;
        }
        unlock(l);
        return count;
    }

  private:
    DosClient dos() const { return DosClient(handler_.node->dn_Task); }
    StartedHandler handler_;
    FileInfoBlock* fib_ = nullptr;
};

struct ListingTimes {
    double first = 1e9;  // a fresh handler: nothing cached, by the handler or the client library
    double second = 1e9; // the same directory again, at once
};

// The best times of the runs, each with a handler of its own; negative on failure.
ListingTimes best_listing(const Options& o, const std::string& name, long expected) {
    ListingTimes best;
    for (int i = 0; i < o.repeat; ++i) {
        Handler h(o.export_dir, "");
        if (!h.started()) return {-1, -1};
        for (double* slot : {&best.first, &best.second}) {
            auto t = Clock::now();
            if (h.list(name) != expected) return {-1, -1};
            *slot = std::min(*slot, seconds(t));
        }
    }
    return best;
}

double best_nfs_ls(const Options& o, const std::string& name) {
    const std::string command = "nfs-ls 'nfs://" + server_host() + o.export_dir + "/" + name +
                                "?version=3' >/dev/null 2>&1";
    double best = 1e9;
    for (int i = 0; i < o.repeat; ++i) {
        auto t = Clock::now();
        if (std::system(command.c_str()) != 0) return -1;
        best = std::min(best, seconds(t));
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    const BenchServer server(o.export_dir);
    if (!server.export_dir()) {
        std::fprintf(stderr, "directory_listing: the NFS server could not be started (root?)\n");
        return 77;
    }
    o.export_dir = *server.export_dir();
    adopt_current_thread("bench");
    const std::string folder = "corvane-directory-listing";
    const fs::path local = fs::path(o.export_dir) / folder;
    const std::string plain = folder + "/listing-" + std::to_string(o.entries);
    const std::string with_sidecars = plain + "-uaem";
    make_listing_directory(fs::path(o.export_dir) / plain, o.entries, false);
    make_listing_directory(fs::path(o.export_dir) / with_sidecars, o.entries, true);
    const long shown = o.entries; // sidecars are hidden
    fs::create_directories(local / "unlisted");
    std::ofstream(local / "unlisted" / "file").flush();

    std::printf("%d entries, best of %d\n\n", o.entries, o.repeat);
    std::printf("| directory | nfs-ls s | handler s, first listing | ratio | NFS calls | "
                "second listing s | NFS calls |\n|---|---|---|---|---|---|---|\n");
    const std::string log = "/tmp/corvane-bench-listing.log";
    for (const std::string& name : {plain, with_sidecars}) {
        const ListingTimes ours = best_listing(o, name, shown);
        const double theirs = best_nfs_ls(o, name);
        fs::remove(log);
        Handler h(o.export_dir, log);
        size_t from = 0;
        if (!h.started() || h.list(name) != shown) return 1;
        const unsigned long first = total(calls_by_type(log, from));
        if (h.list(name) != shown) return 1;
        const unsigned long second = total(calls_by_type(log, from));
        std::printf("| %s | %.3f | %.3f | %.2f | %lu | %.3f | %lu |\n", name.c_str(), theirs,
                    ours.first, theirs > 0 ? ours.first / theirs : 0, first, ours.second, second);
    }

    // Single packets after a listing of the plain directory, each with its own calls.
    fs::remove(log);
    Handler h(o.export_dir, log);
    size_t from = 0;
    if (!h.started() || h.list(plain) != shown) return 1;
    calls_by_type(log, from);
    std::printf("\nAfter a listing of %s:\n\n| packet | NFS calls |\n|---|---|\n", plain.c_str());
    auto one = [&](const char* what, long type, auto&& step) {
        step();
        std::map<long, PacketCalls> calls = calls_by_type(log, from);
        std::printf("| %s | %lu |\n", what, calls[type].calls);
    };
    BPTR listed = 0, unlisted = 0;
    one("LOCATE of a listed file", ACTION_LOCATE_OBJECT,
        [&] { listed = h.lock(plain + "/file00042"); });
    one("EXAMINE_OBJECT of it", ACTION_EXAMINE_OBJECT, [&] { h.examine(listed); });
    one("LOCATE of a file in a directory not listed", ACTION_LOCATE_OBJECT,
        [&] { unlisted = h.lock(folder + "/unlisted/file"); });
    one("EXAMINE_OBJECT of it", ACTION_EXAMINE_OBJECT, [&] { h.examine(unlisted); });
    BPTR miss1 = 0, miss2 = 0;
    one("LOCATE, case-insensitive miss", ACTION_LOCATE_OBJECT,
        [&] { miss1 = h.lock(plain + "/FILE00042"); });
    one("LOCATE, second case-insensitive miss", ACTION_LOCATE_OBJECT,
        [&] { miss2 = h.lock(plain + "/FILE00043"); });
    for (BPTR l : {listed, unlisted, miss1, miss2})
        if (l) h.unlock(l);
    return 0;
}
