// Many small files read and large directories listed by the corvane program as a user runs it,
// beside libnfs programs doing the same, whole processes against whole processes, with the NFS
// calls of each:
//
//   build/bench/small_files [--files N] [--entries N,N,...] [--repeat N] [--only reads|listings]
//                           [--export DIR]
//
// Reads: N (default 2000) files of 4 KiB at depth 1 (d/f00000 ...) and at depth 4
// (a/b/c/d/f00000 ...), read by ONE `corvane run` whose script (standard input) is one
// "Type NAME" line per file, its output to /dev/null, beside build/bench/libnfs_small_reads
// (one mount, then nfs_open, nfs_read of 64 KiB until short, nfs_close by path for each file).
// Listings: directories of each N entries (default 1000,10000,50000) of empty files, plain and
// with a .uaem sidecar beside every tenth file (UAEMETA is on by default), listed by
// `corvane run STARTUP -- 'List DIR'` (output to /dev/null) beside `nfs-ls` of the same
// directory; and the List twice in one corvane process (commands fed on its standard input, each
// List followed by Version, whose line marks its end on the output): the first and the second
// listing's own times, the first with the handler's mount, the second with its caches warm.
//
// Times are the best of the rounds (default 3), the processes of a round taken in turns, the
// handler's log off. The calls are counted in one more run of each with build/bench/
// libcorvane_call_count.so preloaded (the same for corvane and the libnfs programs: every RPC
// call written to a TCP socket of the process); calls are those of the NFS program (100003).
// For the reads, the calls of a run with no files are taken off, and the rest divided by N; the
// handler's own count (its per-request lines "rpc=") is shown beside. Counting runs are not
// timed.
//
// The files are made on the export's local disk directly (once; a marker tells they were),
// below the export of the server that runs already, or of one started on DIR (root is needed;
// exit 77 when it cannot be). The server is the one at CORVANE_NFS_HOST (127.0.0.1 without it).
#include "bench_server.h"
#include "process_runs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int files = 2000;
    std::vector<int> entries = {1000, 10000, 50000};
    int repeat = 3;
    bool reads = true;
    bool listings = true;
    std::string export_dir = "/dev/shm/corvane-bench/export"; // unless a server runs already
};

std::vector<int> numbers(const char* list) {
    std::vector<int> out;
    for (const char* at = list; *at;) {
        char* end = nullptr;
        const long n = std::strtol(at, &end, 10);
        if (end == at) break;
        if (n > 0) out.push_back(int(n));
        at = *end == ',' ? end + 1 : end;
    }
    return out;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--files") o.files = std::max(1, std::atoi(value.c_str()));
        if (key == "--entries") o.entries = numbers(value.c_str());
        if (key == "--repeat") o.repeat = std::max(1, std::atoi(value.c_str()));
        if (key == "--only") o.reads = value == "reads", o.listings = value == "listings";
        if (key == "--export") o.export_dir = value;
    }
    return o;
}

// run_program under this program's name: standard input from /dev/null and no call log unless
// they are given.
double run(const std::vector<std::string>& argv, const std::string& input = "/dev/null",
           const std::string& call_log = "") {
    return run_program("small_files", argv, input, call_log);
}

// A corvane run fed one command line at a time; `until_done` runs a line and then Version, and
// returns when Version's line comes out, so that the time of the line alone is seen.
class FedShell {
  public:
    FedShell(const std::string& startup, const std::string& call_log) {
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
                close(fd);
            preload_call_count(call_log);
            const std::string corvane = build_dir() / "corvane";
            execl(corvane.c_str(), corvane.c_str(), "run", startup.c_str(), nullptr);
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        in_ = to_child[1];
        out_ = fdopen(from_child[0], "r");
    }
    ~FedShell() {
        if (in_ >= 0) close(in_);
        if (out_) {
            char line[512];
            while (std::fgets(line, sizeof line, out_)) {
            }
            std::fclose(out_);
        }
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    FedShell(const FedShell&) = delete;
    FedShell& operator=(const FedShell&) = delete;

    // The seconds from sending the line to Version's answer after it; negative on failure.
    double until_done(const std::string& line) { return until_version(line + "\nVersion\n"); }
    // Returns once the shell reads commands. The handler mounts for the first packet that
    // needs the server, so the first List's time and calls include the mount.
    bool started() { return until_version("Version\n") >= 0; }

  private:
    double until_version(const std::string& text) {
        const auto t = Clock::now();
        if (!out_ || write(in_, text.data(), text.size()) != ssize_t(text.size())) return -1;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, out_))
            if (std::strncmp(buffer, "corvane ", 8) == 0) return seconds(t);
        return -1;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    FILE* out_ = nullptr;
};

struct Bench {
    Options o;
    std::string host;
    std::string folder;  // on the server: the export's path of the bench's folder
    fs::path local;      // the same on the local disk
    std::string startup; // corvane's start-up string for the folder, without LOG
    std::string corvane;
    std::string work; // scripts and logs
};

// N files of 4 KiB, all different, in dir (made once).
void make_small_files(const fs::path& dir, int files) {
    const fs::path done = dir.string() + ".made-" + std::to_string(files);
    if (fs::exists(done)) return;
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string data(4096, '\0');
    for (int i = 0; i < files; ++i) {
        for (size_t k = 0; k < data.size(); ++k)
            data[k] = char('a' + (i + k) % 26);
        std::ofstream(dir / numbered("f", i), std::ios::binary) << data;
    }
    std::ofstream(done).flush();
}

// The shell script that types the N files of `tree` (empty for N = 0).
std::string type_script(const Bench& b, const std::string& tree, int files) {
    const std::string script = b.work + "/type-" + std::to_string(files) + "-" +
                               std::string(tree.size() > 1 ? "depth4" : "depth1") + ".script";
    std::ofstream out(script);
    for (int i = 0; i < files; ++i)
        out << "Type " << tree << "/" << numbered("f", i) << "\n";
    return script;
}

int small_reads(const Bench& b) {
    const int n = b.o.files;
    const std::vector<std::string> trees = {"d", "a/b/c/d"};
    for (const std::string& tree : trees)
        make_small_files(b.local / tree, n);
    std::printf("## %d files of 4 KiB, each read whole; best of %d\n\n", n, b.o.repeat);
    std::printf("| depth | libnfs_small_reads s | corvane run, Type each s | ratio (corvane / "
                "libnfs) |\n|---|---|---|---|\n");
    std::map<std::string, std::pair<double, double>> best;
    for (int round = 0; round < b.o.repeat; ++round)
        for (const std::string& tree : trees) {
            auto& [theirs, ours] = best[tree];
            if (round == 0) theirs = ours = -1;
            keep_best(theirs, run({(build_dir() / "bench/libnfs_small_reads").string(), b.host,
                                   b.folder, tree, std::to_string(n)}));
            keep_best(ours, run({b.corvane, "run", b.startup}, type_script(b, tree, n)));
        }
    for (const std::string& tree : trees) {
        const auto [theirs, ours] = best[tree];
        std::printf("| %s (%s/f00000) | %s | %s | %s |\n", tree.size() > 1 ? "4" : "1",
                    tree.c_str(), figure(theirs).c_str(), figure(ours).c_str(),
                    ratio(ours, theirs).c_str());
    }

    std::printf("\nNFS calls per file (the process's calls less those of a run with no files; "
                "counted on the sockets):\n\n| depth | libnfs_small_reads | corvane | "
                "corvane, its own rpc= count |\n|---|---|---|---|\n");
    for (const std::string& tree : trees) {
        Calls counted[2][2];    // [libnfs, corvane][no files, N files]
        long handler_count = 0; // its rpc= count, less that of the run with no files
        for (int files : {0, n}) {
            const std::string calls = b.work + "/calls.log", log = b.work + "/handler.log";
            fs::remove(calls);
            fs::remove(log);
            std::size_t from = 0;
            if (run({(build_dir() / "bench/libnfs_small_reads").string(), b.host, b.folder, tree,
                     std::to_string(files)},
                    "/dev/null", calls) < 0)
                return 1;
            counted[0][files != 0] = read_calls(calls, from);
            if (run({b.corvane, "run", b.startup + " LOG=" + log}, type_script(b, tree, files),
                    calls) < 0)
                return 1;
            counted[1][files != 0] = read_calls(calls, from);
            std::size_t log_from = 0;
            long in_log = 0;
            for (const auto& [type, of_type] : calls_by_type(log, log_from))
                in_log += long(of_type.calls);
            handler_count += files ? in_log : -in_log;
        }
        auto per_file = [&](int who) {
            const double per =
                (double(counted[who][1].total()) - double(counted[who][0].total())) / n;
            char figure[16];
            std::snprintf(figure, sizeof figure, "%.2f", per);
            const int decimals = n == 1 ? 0 : 2; // over one file, whole calls
            return figure + (" (" + breakdown(counted[who][1], counted[who][0], n, decimals) + ")");
        };
        std::printf("| %s | %s | %s | %.2f |\n", tree.size() > 1 ? "4" : "1", per_file(0).c_str(),
                    per_file(1).c_str(), double(handler_count) / n);
    }
    std::printf("\n");
    return 0;
}

int listings(const Bench& b) {
    std::printf("## Listings; best of %d\n\n", b.o.repeat);
    std::printf("| directory | nfs-ls s | corvane run, List s | ratio (corvane / nfs-ls) | "
                "in one corvane: first List s | second List s |\n|---|---|---|---|---|---|\n");
    std::vector<std::string> names;
    for (int entries : b.o.entries)
        for (bool sidecars : {false, true}) {
            const std::string name = "list-" + std::to_string(entries) + (sidecars ? "-uaem" : "");
            make_listing_directory(b.local / name, entries, sidecars);
            names.push_back(name);
        }
    for (const std::string& name : names) {
        const std::string url = "nfs://" + b.host + b.folder + "/" + name + "?version=3";
        double nfs_ls = -1, whole = -1, first = -1, second = -1;
        for (int round = 0; round < b.o.repeat; ++round) {
            keep_best(nfs_ls, run({"nfs-ls", url}));
            keep_best(whole, run({b.corvane, "run", b.startup, "--", "List " + name}));
            FedShell shell(b.startup, "");
            if (!shell.started()) keep_best(first, FAILED);
            keep_best(first, shell.until_done("List " + name));
            keep_best(second, shell.until_done("List " + name));
        }
        std::printf("| %s | %s | %s | %s | %s | %s |\n", name.c_str(), figure(nfs_ls).c_str(),
                    figure(whole).c_str(), ratio(whole, nfs_ls).c_str(), figure(first).c_str(),
                    figure(second).c_str());
    }

    std::printf("\nNFS calls (counted on the sockets; the processes' every NFS call, the "
                "start-up's included):\n\n| directory | nfs-ls | corvane run, List | in one "
                "corvane: first List | second List |\n|---|---|---|---|---|\n");
    const std::string calls = b.work + "/calls.log";
    for (const std::string& name : names) {
        const std::string url = "nfs://" + b.host + b.folder + "/" + name + "?version=3";
        fs::remove(calls);
        std::size_t from = 0;
        const Calls none;
        if (run({"nfs-ls", url}, "/dev/null", calls) < 0) return 1;
        const Calls theirs = read_calls(calls, from);
        if (run({b.corvane, "run", b.startup, "--", "List " + name}, "/dev/null", calls) < 0)
            return 1;
        const Calls whole = read_calls(calls, from);
        Calls first, second;
        {
            FedShell shell(b.startup, calls);
            if (!shell.started()) return 1; // past the process's start
            read_calls(calls, from);
            if (shell.until_done("List " + name) < 0) return 1;
            first = read_calls(calls, from);
            if (shell.until_done("List " + name) < 0) return 1;
            second = read_calls(calls, from);
        }
        auto cell = [&](const Calls& c) {
            return std::to_string(c.total()) + " (" + breakdown(c, none, 1, 0) + ")";
        };
        std::printf("| %s | %s | %s | %s | %s |\n", name.c_str(), cell(theirs).c_str(),
                    cell(whole).c_str(), cell(first).c_str(), cell(second).c_str());
    }
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Bench b;
    b.o = parse(argc, argv);
    const BenchServer server(b.o.export_dir);
    if (!server.export_dir()) {
        std::fprintf(stderr, "small_files: the NFS server could not be started (root?)\n");
        return 77;
    }
    b.host = server_host();
    b.local = fs::path(*server.export_dir()) / "corvane-small-files";
    b.folder = b.local.string();
    fs::create_directories(b.local);
    b.startup = "SERVER=" + b.host + " EXPORT=" + b.folder + " TIMEOUT=20";
    b.corvane = (build_dir() / "corvane").string();
    b.work = "/tmp/corvane-small-files";
    fs::create_directories(b.work);
    std::printf("server %s, export %s\n\n", b.host.c_str(), b.folder.c_str());
    if (b.o.reads && small_reads(b) != 0) return 1;
    if (b.o.listings && listings(b) != 0) return 1;
    return 0;
}
