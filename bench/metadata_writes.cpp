// Packets that write Amiga attributes back, one on each file of a directory, through the DOS
// client on the loopback server: packets per second and NFS calls per packet.
//
//   build/bench/metadata_writes [--files N] [--repeat N] [--export DIR]
//
// Rows: SET_COMMENT with the UAE database off, and on in a directory without one (each packet
// then writes a new record, so the database grows to N records); SET_COMMENT with the database
// on, and DELETE_OBJECT, beside a database that holds a record for each of the N files, as an
// emulator leaves it; DELETE_OBJECT of the same files without a database, for comparison; and
// DELETE_OBJECT as the shell's Delete ALL makes them (each name from EXAMINE_NEXT on the
// directory's lock, deleted relative to it), without and beside the database.
//
// Each run makes the directory afresh (N empty files and, for the rows beside a database, the
// database) and starts a handler of its own; times are the best of the runs with the handler's
// log off. The calls are counted in one more run with the log on (the handler counts RPCs only
// then), from its per-request lines. It works in a folder of its own on the export of a server
// that runs already, or else starts the server on DIR (root is needed); it exits 77 when that
// cannot be done.
#include "bench_server.h"

#include "metadata/fsdb_format.h"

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

// N empty files, writable by the handler's identity, and beside them a database with a record
// for each when asked.
void make_directory(const fs::path& dir, int files, bool database) {
    fresh_folder(dir);
    std::string records;
    for (int i = 0; i < files; ++i) {
        const std::string name = numbered("file", i);
        const fs::path file = dir / name;
        std::ofstream(file).flush();
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::group_write |
                                  fs::perms::others_read | fs::perms::others_write);
        if (database) {
            const FsdbRecord record = fsdb_build_record(true, 0, name, name, "from the emulator");
            records.append(reinterpret_cast<const char*>(record.data()), record.size());
        }
    }
    if (database) {
        std::ofstream(dir / FSDB_FILE_NAME, std::ios::binary) << records;
        fs::permissions(dir / FSDB_FILE_NAME, fs::perms::all & ~fs::perms::owner_exec &
                                                  ~fs::perms::group_exec & ~fs::perms::others_exec);
    }
}

struct Row {
    const char* packet;   // as the table shows it
    bool uaefsdb;         // the start-up option
    bool beside_database; // a record of each file there before the packets
    bool deletes;         // DELETE_OBJECT, else SET_COMMENT
    // As the shell's Delete ALL: each name from the directory's lock by EXAMINE_NEXT, then
    // deleted relative to that lock.
    bool through_listing = false;
};

// One handler, one packet on every file; the seconds it took, negative when a packet failed or
// the directory does not hold what the packets should have left.
double run_row(const Options& o, const std::string& folder, const Row& row,
               const std::string& log) {
    const fs::path dir = fs::path(o.export_dir) / folder;
    make_directory(dir, o.files, row.beside_database);
    MountEntry entry;
    entry.device_name = "BENCH";
    entry.startup = "SERVER=127.0.0.1 EXPORT=" + o.export_dir +
                    " TIMEOUT=20 UAEFSDB=" + (row.uaefsdb ? "YES" : "NO");
    if (!log.empty()) entry.startup += " LOG=" + log;
    entry.handler = handler_main;
    StartedHandler handler = start_handler(entry);
    if (handler.startup_reply.res1 != DOSTRUE) return -1;
    const DosClient dos(handler.node->dn_Task);
    double seconds = -1;
    const auto start = Clock::now();
    int i = 0;
    if (row.through_listing) {
        const PacketResult dir = dos.Lock(0, folder);
        FileInfoBlock fib{};
        if (dir.res1 != 0 && dos.Examine(dir.res1, &fib).res1 == DOSTRUE) {
            while (dos.ExNext(dir.res1, &fib).res1 == DOSTRUE) {
                const std::string name(fib.fib_FileName + 1, UBYTE(fib.fib_FileName[0]));
                if (dos.DeleteFile(dir.res1, name).res1 != DOSTRUE) break;
                ++i;
            }
        }
        if (dir.res1 != 0) (void)dos.UnLock(dir.res1);
    } else {
        for (; i < o.files; ++i) {
            const std::string name = folder + "/" + numbered("file", i);
            const PacketResult r = row.deletes
                                       ? dos.DeleteFile(0, name)
                                       : dos.SetComment(0, name, "comment " + std::to_string(i));
            if (r.res1 != DOSTRUE) break;
        }
    }
    if (i == o.files) seconds = std::chrono::duration<double>(Clock::now() - start).count();
    (void)dos.Die();
    finish_handler(handler);
    const std::string last = numbered("file", o.files - 1);
    if (row.deletes) {
        // The files gone, and the database with its last valid record.
        if (fs::exists(dir / last) || fs::exists(dir / FSDB_FILE_NAME)) return -1;
    } else {
        if (!fs::exists(dir / (last + ".uaem"))) return -1;
        if (row.uaefsdb && !fs::exists(dir / FSDB_FILE_NAME)) return -1;
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    const BenchServer server(o.export_dir);
    if (!server.export_dir()) {
        std::fprintf(stderr, "metadata_writes: the NFS server could not be started (root?)\n");
        return 77;
    }
    o.export_dir = *server.export_dir();
    adopt_current_thread("bench");
    const std::string folder = "corvane-metadata-writes";
    const std::string log = "/tmp/corvane-bench-metadata-writes.log";

    std::printf("%d packets, one per file of one directory, best of %d\n\n", o.files, o.repeat);
    std::printf("| packet | UAEFSDB | database before | packets/s | NFS calls per packet |\n"
                "|---|---|---|---|---|\n");
    const Row rows[] = {
        {"SET_COMMENT", false, false, false},
        {"SET_COMMENT", true, false, false},
        {"SET_COMMENT", true, true, false},
        {"DELETE_OBJECT", false, false, true},
        {"DELETE_OBJECT", false, true, true},
        {"DELETE_OBJECT as Delete ALL", false, false, true, true},
        {"DELETE_OBJECT as Delete ALL", false, true, true, true},
    };
    for (const Row& row : rows) {
        double best = 1e9;
        for (int run = 0; run < o.repeat; ++run) {
            const double seconds = run_row(o, folder, row, "");
            if (seconds < 0) return 1;
            best = std::min(best, seconds);
        }
        fs::remove(log);
        if (run_row(o, folder, row, log) < 0) return 1;
        std::size_t from = 0;
        const PacketCalls calls =
            calls_by_type(log, from)[row.deletes ? ACTION_DELETE_OBJECT : ACTION_SET_COMMENT];
        std::printf("| %s | %s | %s | %.0f | %.2f |\n", row.packet, row.uaefsdb ? "YES" : "NO",
                    row.beside_database ? "a record per file" : "none", o.files / best,
                    calls.packets ? double(calls.calls) / double(calls.packets) : 0.0);
    }
    fs::remove_all(fs::path(o.export_dir) / folder);
    return 0;
}
