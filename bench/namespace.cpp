// Namespace changes made by the corvane program as a user makes them, beside a libnfs program
// making the same changes, whole processes against whole processes, with the NFS calls of each:
//
//   build/bench/namespace [--rows create,mkdir,delete,rename] [--files N] [--dirs N]
//                         [--deletes N] [--renames N] [--entries N] [--rounds N] [--export DIR]
//
// Each row is ONE `corvane run STARTUP` whose script (standard input) is one command line per
// item, its output to /dev/null, beside build/bench/libnfs_namespace making the same changes
// with libnfs's synchronous calls on one mounted context:
//   create: N (--files, default 2000) new files of 4 KiB, each "Copy HOST:<a local file of
//           4 KiB> TO create/f00000", beside nfs_creat, nfs_write of 4 KiB and nfs_close;
//   mkdir:  N (--dirs, default 1000) times "MakeDir mkdir/d00000", beside nfs_mkdir;
//   delete: N (--deletes, default 10000) times "Delete delete/f00000", of empty files made
//           beforehand, beside nfs_unlink;
//   rename: N (--renames, default 100) times "Rename rename/f00000 TO rename/g00000" in a
//           directory of --entries (default 10000) empty files made beforehand, beside nfs_rename.
// The handler runs with its defaults (CASE=INSENSITIVE, UAEMETA on) and its log off; no fixture
// has sidecars. libnfs_namespace presents the handler's identity (uid and gid 65534).
//
// Every run, timed or counted, gets its row's directory made afresh on the export's local disk
// (empty, or with its files, world-writable like every bench folder) and synced to the disk
// (syncfs) before the process starts, and is checked after it to hold what the changes should
// have left. Times are wall clock of the whole process (fork to exit): both sides pay their
// start, mount and exit. Each figure is the best of the rounds (default 3); in a round every row
// runs corvane and then libnfs_namespace, or the other way round in every other round, so that a
// drift of the machine falls on both. The ratio is libnfs_namespace's time over corvane's (above
// 1: corvane is faster).
//
// The calls are counted as small_files counts them: in one more run of each, not timed, with
// build/bench/libcorvane_call_count.so preloaded (every RPC call written to a TCP socket of the
// process; the calls of the NFS program, 100003, by procedure), less those of a run with no
// items, divided by N. Neither program mounts before its first item (the handler mounts for the
// first packet that needs the server, libnfs_namespace not at all with no items), so each
// side's figure carries its own mount's few NFS calls over N.
//
// The rows' directories are in corvane-namespace/ below the export of the server that runs
// already, or of one started on DIR (root is needed; exit 77 when it cannot be); corvane and
// libnfs_namespace mount that folder as their export. The server is the one at CORVANE_NFS_HOST
// (127.0.0.1 without it).
#include "bench_server.h"
#include "process_runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

enum Kind { CREATE, MKDIR, DELETE, RENAME, KINDS };
// The names of --rows, of libnfs_namespace's rows and of the rows' directories.
const char* const KIND_NAMES[KINDS] = {"create", "mkdir", "delete", "rename"};

enum Side { CORVANE, PEER, SIDES };

struct Options {
    std::array<bool, KINDS> rows = {true, true, true, true};
    int files = 2000;
    int dirs = 1000;
    int deletes = 10000;
    int renames = 100;
    int entries = 10000;
    int rounds = 3;
    std::string export_dir = "/dev/shm/corvane-bench/export"; // unless a server runs already
};

// The rows of a list like "create,rename"; false for a name that is none.
bool row_list(const std::string& list, std::array<bool, KINDS>& rows) {
    rows.fill(false);
    std::size_t at = 0;
    while (at <= list.size()) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        const std::string name = list.substr(at, end - at);
        const auto found = std::find_if(std::begin(KIND_NAMES), std::end(KIND_NAMES),
                                        [&](const char* kind) { return name == kind; });
        if (found == std::end(KIND_NAMES)) return false;
        rows[std::size_t(found - std::begin(KIND_NAMES))] = true;
        at = end + 1;
    }
    return true;
}

bool parse(int argc, char** argv, Options& o) {
    if (argc % 2 == 0) return false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        const int n = std::max(1, std::atoi(value.c_str()));
        if (key == "--rows") {
            if (!row_list(value, o.rows)) return false;
        } else if (key == "--files") {
            o.files = n;
        } else if (key == "--dirs") {
            o.dirs = n;
        } else if (key == "--deletes") {
            o.deletes = n;
        } else if (key == "--renames") {
            o.renames = n;
        } else if (key == "--entries") {
            o.entries = n;
        } else if (key == "--rounds") {
            o.rounds = n;
        } else if (key == "--export") {
            o.export_dir = value;
        } else {
            return false;
        }
    }
    o.renames = std::min(o.renames, o.entries);
    return true;
}

struct Bench {
    Options o;
    std::string host;
    std::string folder;  // on the server: the export's path of the bench's folder
    fs::path local;      // the same on the local disk
    std::string startup; // corvane's start-up string for the folder
    std::string corvane;
    std::string peer;      // libnfs_namespace
    std::string work;      // scripts and call logs
    std::string host_file; // the 4 KiB that each create copies
};

// One row: its kind, its items, and the empty files f00000 ... its directory holds before them.
struct Row {
    Kind kind;
    int items;
    int fixture;
};

std::vector<Row> rows_of(const Options& o) {
    const Row all[KINDS] = {{CREATE, o.files, 0},
                            {MKDIR, o.dirs, 0},
                            {DELETE, o.deletes, o.deletes},
                            {RENAME, o.renames, o.entries}};
    std::vector<Row> rows;
    for (const Row& row : all)
        if (o.rows[row.kind]) rows.push_back(row);
    return rows;
}

std::string label(const Row& row) {
    const std::string n = std::to_string(row.items);
    switch (row.kind) {
    case CREATE: return n + " new files of 4 KiB (Copy HOST:)";
    case MKDIR: return "MakeDir × " + n;
    case DELETE: return "Delete × " + n;
    case RENAME: return "Rename × " + n + " among " + std::to_string(row.fixture) + " entries";
    default: return "";
    }
}

// The shell's command line for item i of a row.
std::string command(const Bench& b, const Row& row, int i) {
    const std::string in = std::string(KIND_NAMES[row.kind]) + "/";
    switch (row.kind) {
    case CREATE: return "Copy HOST:" + b.host_file + " TO " + in + numbered("f", i);
    case MKDIR: return "MakeDir " + in + numbered("d", i);
    case DELETE: return "Delete " + in + numbered("f", i);
    case RENAME: return "Rename " + in + numbered("f", i) + " TO " + in + numbered("g", i);
    default: return "";
    }
}

// The script of n items of a row (empty for n = 0), written for its first run.
std::string script(const Bench& b, const Row& row, int n) {
    const std::string path =
        b.work + "/" + KIND_NAMES[row.kind] + "-" + std::to_string(n) + ".script";
    if (fs::exists(path)) return path;
    std::ofstream out(path);
    for (int i = 0; i < n; ++i)
        out << command(b, row, i) << "\n";
    return path;
}

// The row's directory afresh, with its files, written through to the disk so that their
// write-back does not fall into the time of the run that follows.
bool make_fixture(const fs::path& dir, int files) {
    fresh_folder(dir);
    for (int i = 0; i < files; ++i)
        std::ofstream(dir / numbered("f", i)).flush();
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    const bool synced = fd >= 0 && syncfs(fd) == 0;
    if (fd >= 0) close(fd);
    return synced;
}

// Whether the row's directory holds what n of its items leave: the new files of 4 KiB, the new
// directories, the files left after the deletes, the entries with the new names.
bool left_as_expected(const Row& row, const fs::path& dir, int n) {
    int entries = 0, changed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const char first = entry.path().filename().string()[0];
        ++entries;
        if (row.kind == CREATE)
            changed += first == 'f' && entry.is_regular_file() && entry.file_size() == 4096;
        if (row.kind == MKDIR) changed += first == 'd' && entry.is_directory();
        if (row.kind == RENAME) changed += first == 'g';
    }
    if (row.kind == DELETE) return entries == row.fixture - n;
    return changed == n && entries == row.fixture + (row.kind == RENAME ? 0 : n);
}

// One run of a side on n items of a row, its directory made afresh before and checked after;
// the process's time, negative when it failed.
double run_side(const Bench& b, const Row& row, Side side, int n, const std::string& call_log) {
    const char* kind = KIND_NAMES[row.kind];
    const fs::path dir = b.local / kind;
    if (!make_fixture(dir, row.fixture)) return -1;
    std::vector<std::string> argv = {b.corvane, "run", b.startup};
    if (side != CORVANE) argv = {b.peer, b.host, b.folder, kind, kind, std::to_string(n)};
    const std::string input = side == CORVANE ? script(b, row, n) : "/dev/null";
    const double t =
        run_program("namespace", argv, input, call_log, " (standard input " + input + ")");
    if (t >= 0 && !left_as_expected(row, dir, n)) {
        std::fprintf(stderr, "namespace: %s of %d %s items left %s other than expected\n",
                     side == CORVANE ? "corvane" : "libnfs_namespace", n, kind, dir.c_str());
        return -1;
    }
    return t;
}

// The calls of one counted run of a side on n items of a row; false when it failed.
bool count_calls(const Bench& b, const Row& row, Side side, int n, Calls& calls) {
    const std::string log = b.work + "/calls.log";
    fs::remove(log);
    if (run_side(b, row, side, n, log) < 0) return false;
    calls = read_calls(log);
    return true;
}

int measure(const Bench& b) {
    const std::vector<Row> rows = rows_of(b.o);
    std::vector<std::array<double, SIDES>> best(rows.size(), {-1, -1});
    std::vector<std::array<std::string, SIDES>> each(rows.size());
    for (int round = 0; round < b.o.rounds; ++round) {
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (Side side : round % 2 ? std::array{PEER, CORVANE} : std::array{CORVANE, PEER}) {
                const double t = run_side(b, rows[r], side, rows[r].items, "");
                keep_best(best[r][side], t);
                each[r][side] += (each[r][side].empty() ? "" : " ") + figure(t);
            }
        std::fprintf(stderr, "namespace: round %d of %d measured\n", round + 1, b.o.rounds);
    }

    // [row][side][no items, N items]
    std::vector<std::array<std::array<Calls, 2>, SIDES>> counted(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (Side side : {CORVANE, PEER})
            for (int with_items : {0, 1})
                if (!count_calls(b, rows[r], side, with_items ? rows[r].items : 0,
                                 counted[r][side][with_items]))
                    return 1;
    auto per_item = [&](std::size_t r, Side side) {
        const auto& [none, all] = counted[r][side];
        char text[16];
        std::snprintf(text, sizeof text, "%.2f",
                      (double(all.total()) - double(none.total())) / rows[r].items);
        return std::string(text);
    };

    std::printf("## Namespace changes, one process of each side per row; best of %d rounds\n\n",
                b.o.rounds);
    std::printf("| row | corvane run s | libnfs_namespace s | ratio (libnfs / corvane) | NFS "
                "calls per item, corvane | NFS calls per item, libnfs |\n"
                "|---|---|---|---|---|---|\n");
    for (std::size_t r = 0; r < rows.size(); ++r)
        std::printf("| %s | %s | %s | %s | %s | %s |\n", label(rows[r]).c_str(),
                    figure(best[r][CORVANE]).c_str(), figure(best[r][PEER]).c_str(),
                    ratio(best[r][PEER], best[r][CORVANE]).c_str(), per_item(r, CORVANE).c_str(),
                    per_item(r, PEER).c_str());

    std::printf("\nNFS calls per item by procedure:\n\n| row | corvane | libnfs_namespace |\n"
                "|---|---|---|\n");
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto cell = [&](Side side) {
            return breakdown(counted[r][side][1], counted[r][side][0], rows[r].items, 2);
        };
        std::printf("| %s | %s | %s |\n", label(rows[r]).c_str(), cell(CORVANE).c_str(),
                    cell(PEER).c_str());
    }

    std::printf("\nEach round's time, s, round by round:\n\n| row | corvane run | "
                "libnfs_namespace |\n|---|---|---|\n");
    for (std::size_t r = 0; r < rows.size(); ++r)
        std::printf("| %s | %s | %s |\n", label(rows[r]).c_str(), each[r][CORVANE].c_str(),
                    each[r][PEER].c_str());

    std::printf(
        "\nTimes: wall clock of the whole process, fork to exit (start, mount, the items, exit),\n"
        "best of %d rounds; in each round every row ran corvane and libnfs_namespace in turns,\n"
        "corvane first in odd rounds, libnfs_namespace in even ones. Ratio: libnfs_namespace's\n"
        "time over corvane's (above 1: corvane faster). Each run had its row's directory made\n"
        "afresh on the export's disk and synced (untimed), and was checked after. corvane: one\n"
        "`corvane run` with one command line per item on its standard input, the handler's\n"
        "defaults (CASE=INSENSITIVE, UAEMETA on), log off, no sidecars in the fixtures.\n"
        "libnfs_namespace: libnfs synchronous calls on one mounted context, uid/gid 65534.\n"
        "NFS calls per item: one more untimed run of each with libcorvane_call_count.so\n"
        "preloaded (NFS program calls written to its TCP sockets), less those of a run with no\n"
        "items, over N; neither mounts with no items, so each figure holds its mount's\n"
        "calls over N.\n",
        b.o.rounds);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Bench b;
    if (!parse(argc, argv, b.o)) {
        std::fprintf(stderr, "usage: see the head of bench/namespace.cpp\n");
        return 2;
    }
    const BenchServer server(b.o.export_dir);
    if (!server.export_dir()) {
        std::fprintf(stderr, "namespace: the NFS server could not be started (root?)\n");
        return 77;
    }
    b.host = server_host();
    b.local = fs::path(*server.export_dir()) / "corvane-namespace";
    b.folder = b.local.string();
    fs::create_directories(b.local);
    b.startup = "SERVER=" + b.host + " EXPORT=" + b.folder + " TIMEOUT=20";
    b.corvane = (build_dir() / "corvane").string();
    b.peer = (build_dir() / "bench/libnfs_namespace").string();
    b.work = "/tmp/corvane-namespace";
    fs::remove_all(b.work); // the scripts name the local file of this run's work folder
    fs::create_directories(b.work);
    b.host_file = b.work + "/4k";
    std::ofstream(b.host_file, std::ios::binary) << std::string(4096, 'x');
    std::printf("server %s, export %s\n\n", b.host.c_str(), b.folder.c_str());
    const int status = measure(b);
    fs::remove_all(b.local);
    return status;
}
