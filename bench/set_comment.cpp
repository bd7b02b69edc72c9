// SET_COMMENT packets, one on each file of a directory, through the DOS client on the loopback
// server: packets per second and NFS calls per packet, with the UAE database off and on.
//
//   build/bench/set_comment [--files N] [--repeat N] [--export DIR]
//
// Each run makes the directory afresh (N empty files, no metadata files) and starts a handler of
// its own; times are the best of the runs with the handler's log off. The calls are counted in
// one more run with the log on (the handler counts RPCs only then), from its per-request lines.
// Each packet's write-back reads the object's sidecar, the directory's database where there may
// be one and the object's attributes, then writes the sidecar beside it and renames it into
// place (and, with the database on, writes the record). It works in a folder of its own on the
// export of a server that runs already, or else starts the server on DIR (root is needed); it
// exits 77 when that cannot be done.
#include "bench_server.h"

#include "platform/dos.h"
#include "platform/dos_client.h"
#include "platform/exec.h"
#include "platform/host_dos.h"
#include "process/lifecycle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int files = 1000;
    int repeat = 3;
    std::string export_dir = "/dev/shm/corvane-bench/export"; // unless a server runs already
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--files") o.files = std::max(1, std::atoi(argv[i + 1]));
        if (key == "--repeat") o.repeat = std::max(1, std::atoi(argv[i + 1]));
        if (key == "--export") o.export_dir = argv[i + 1];
    }
    return o;
}

// N empty files, writable by the handler's identity, and nothing else.
void make_directory(const fs::path& dir, int files) {
    fresh_folder(dir);
    for (int i = 0; i < files; ++i) {
        const fs::path file = dir / numbered("file", i);
        std::ofstream(file).flush();
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::group_write |
                                  fs::perms::others_read | fs::perms::others_write);
    }
}

// One handler, one comment on every file; the seconds it took, negative when a packet failed
// or a sidecar is missing afterwards.
double comment_all(const Options& o, const std::string& folder, bool database,
                   const std::string& log) {
    make_directory(fs::path(o.export_dir) / folder, o.files);
    MountEntry entry;
    entry.device_name = "BENCH";
    entry.startup = "SERVER=127.0.0.1 EXPORT=" + o.export_dir +
                    " TIMEOUT=20 UAEFSDB=" + (database ? "YES" : "NO");
    if (!log.empty()) entry.startup += " LOG=" + log;
    entry.handler = handler_main;
    StartedHandler handler = start_handler(entry);
    if (handler.startup_reply.res1 != DOSTRUE) return -1;
    const DosClient dos(handler.node->dn_Task);
    double seconds = -1;
    const auto start = Clock::now();
    int i = 0;
    for (; i < o.files; ++i)
        if (dos.SetComment(0, folder + "/" + numbered("file", i), "comment " + std::to_string(i))
                .res1 != DOSTRUE)
            break;
    if (i == o.files) seconds = std::chrono::duration<double>(Clock::now() - start).count();
    (void)dos.Die();
    finish_handler(handler);
    const fs::path dir = fs::path(o.export_dir) / folder;
    if (!fs::exists(dir / (numbered("file", o.files - 1) + ".uaem"))) return -1;
    if (database && !fs::exists(dir / "_UAEFSDB.___")) return -1;
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    const BenchServer server(o.export_dir);
    if (!server.export_dir()) {
        std::fprintf(stderr, "set_comment: the NFS server could not be started (root?)\n");
        return 77;
    }
    o.export_dir = *server.export_dir();
    adopt_current_thread("bench");
    const std::string folder = "corvane-set-comment";
    const std::string log = "/tmp/corvane-bench-set-comment.log";

    std::printf("%d SET_COMMENT packets, one per file of one directory, best of %d\n\n", o.files,
                o.repeat);
    std::printf("| UAEFSDB | packets/s | NFS calls per packet |\n|---|---|---|\n");
    for (bool database : {false, true}) {
        double best = 1e9;
        for (int run = 0; run < o.repeat; ++run) {
            const double seconds = comment_all(o, folder, database, "");
            if (seconds < 0) return 1;
            best = std::min(best, seconds);
        }
        fs::remove(log);
        if (comment_all(o, folder, database, log) < 0) return 1;
        std::size_t from = 0;
        const PacketCalls calls = calls_by_type(log, from)[ACTION_SET_COMMENT];
        std::printf("| %s | %.0f | %.2f |\n", database ? "YES" : "NO", o.files / best,
                    calls.packets ? double(calls.calls) / double(calls.packets) : 0.0);
    }
    fs::remove_all(fs::path(o.export_dir) / folder);
    return 0;
}
