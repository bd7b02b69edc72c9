// Sequential write and read of one file through the DOS client's Write and Read on the
// loopback server, beside libnfs's nfs-cp of the same file in the same run:
//
//   build/bench/file_transfer [--size MIB] [--repeat N] [--export DIR] [--only PAR/BUFFER/SIZE]
//
// For each transfer size (the default RSIZE/WSIZE and 1048576), PAR 1, 4 and 16 and buffers of
// 1 MiB and 64 KiB, a handler is started, the file written (open, writes, close with its
// commit) and read back (open, reads, close) with the program's buffer moved along a region
// that holds the whole file, then compared. Each figure is the best of N runs; nfs-cp copies
// the same file from tmpfs to the server and back into tmpfs, best of N as well, its runs taken
// in turns with the handler's. The ratio is ours over nfs-cp's (above 1: faster).
//
// The files go into a folder of their own below the export of the server that runs already
// (others may be using it), or below DIR, where the server is started when none runs (root is
// needed; exit 77 when it cannot be). DIR defaults to tmpfs: on a disk the disk's own write
// speed decides both figures, and noisily. The server is the one at CORVANE_NFS_HOST
// (127.0.0.1 without it).
//
//   build/bench/file_transfer --latency [--size MIB] [--repeat N] [--small N]
//
// The figures that tell how a round trip weighs (bench/latency-matrix runs it at every setting
// of bench/latency-link and puts the columns side by side), in MB/s (10^6 bytes): a file of
// MIB (default 64) written and read by nfs-cp, by the handler with its defaults (16 KiB × PAR 4)
// and with 1 MiB sizes, each moved in 1 MiB packets as the shell's Copy does, and 8 MiB of it
// in 4 KiB packets with the defaults, a program that reads in small pieces; then N (default
// 100) files of 4 KiB, each opened, read whole and closed by the handler, beside one nfs-cat
// process for each, in files per second. Best of N runs (default 2), taken in turns.
#include "bench_server.h"

#include "platform/dos.h"
#include "platform/dos_client.h"
#include "platform/exec.h"
#include "platform/host_dos.h"
#include "process/lifecycle.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
    size_t size = 0; // 0: the mode's own (256 MiB, with --latency 64 MiB)
    int repeat = 0;  // 0: the mode's own (3, with --latency 2)
    std::string export_dir = "/dev/shm/corvane-bench/export";
    std::string only; // "PAR/BUFFER/SIZE", empty: every combination
    bool latency = false;
    int small_files = 100;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double mib_per_second(size_t bytes, double seconds) {
    return double(bytes) / double(1 << 20) / seconds;
}

double mb_per_second(size_t bytes, double seconds) {
    return double(bytes) / 1e6 / seconds;
}

// Runs a command without a shell; its exit status, -1 when it could not run.
int run(const std::vector<std::string>& argv, bool quiet) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (quiet) {
            FILE* null = std::fopen("/dev/null", "w");
            if (null) {
                dup2(fileno(null), 1);
                dup2(fileno(null), 2);
            }
        }
        exec_program(argv);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string pattern(size_t size) {
    std::string out(size, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&out[i], &x, 8);
    }
    return out;
}

class Handler {
  public:
    Handler(const std::string& export_dir, const std::string& options) {
        MountEntry entry;
        entry.device_name = "BENCH";
        entry.startup =
            "SERVER=" + server_host() + " EXPORT=" + export_dir + " TIMEOUT=20 " + options;
        entry.handler = handler_main;
        handler_ = start_handler(entry);
    }
    ~Handler() {
        if (handler_.node) (void)dos().Die();
        finish_handler(handler_);
    }
    bool started() const { return handler_.startup_reply.res1 == DOSTRUE; }

    enum class Direction { write, read };

    // Open, transfers of buffer bytes over the whole region, close: the seconds it took, or a
    // negative number when a call failed.
    double transfer(Direction direction, const char* name, char* region, size_t size, LONG buffer) {
        const DosClient dos = this->dos();
        const bool writing = direction == Direction::write;
        auto t = std::chrono::steady_clock::now();
        PacketResult r = dos.Open(0, name, writing ? MODE_NEWFILE : MODE_OLDFILE);
        if (r.res1 == 0) return fail("open", r);
        const BPTR file = static_cast<BPTR>(r.res1);
        for (size_t at = 0; at < size;) {
            const LONG n = LONG(std::min<size_t>(size_t(buffer), size - at));
            r = writing ? dos.Write(file, region + at, n) : dos.Read(file, region + at, n);
            if (r.res1 != n) {
                (void)dos.Close(file); // or the handler would not end
                return fail(writing ? "write" : "read", r);
            }
            at += size_t(n);
        }
        r = dos.Close(file);
        if (r.res1 != DOSTRUE) return fail("close", r);
        return seconds_since(t);
    }

    // Open, one read of up to `room` bytes, close: the bytes read, or -1.
    LONG read_whole(const char* name, char* buffer, LONG room) {
        const DosClient dos = this->dos();
        PacketResult r = dos.Open(0, name, MODE_OLDFILE);
        if (r.res1 == 0) return -1;
        const BPTR file = static_cast<BPTR>(r.res1);
        const LONG got = dos.Read(file, buffer, room).res1;
        return dos.Close(file).res1 == DOSTRUE ? got : -1;
    }

  private:
    static double fail(const char* what, const PacketResult& r) {
        std::fprintf(stderr, "%s failed: %ld, error %ld\n", what, long(r.res1), long(r.res2));
        return -1;
    }
    DosClient dos() const { return DosClient(handler_.node->dn_Task); }
    StartedHandler handler_;
};

// Best throughputs in MiB/s; 0 when every run failed.
struct Row {
    std::string sizes;
    int par;
    LONG buffer;
    double write, cp_write, read, cp_read;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--latency") {
            o.latency = true;
            --i; // takes no value
            continue;
        }
        if (i + 1 == argc) break;
        if (key == "--size")
            o.size = size_t(std::atol(argv[i + 1])) << 20;
        else if (key == "--repeat")
            o.repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (key == "--export")
            o.export_dir = argv[i + 1];
        else if (key == "--only")
            o.only = argv[i + 1];
        else if (key == "--small")
            o.small_files = std::max(1, std::atoi(argv[i + 1]));
    }
    if (o.size == 0) o.size = size_t(o.latency ? 64 : 256) << 20;
    if (o.repeat == 0) o.repeat = o.latency ? 2 : 3;
    return o;
}

// What both modes work with: the file's contents, the folder on the export, nfs-cp's URLs and
// its files in tmpfs, and the timing of whole processes.
struct Bench {
    const Options& o;
    const std::string folder = "corvane-file-transfer";
    const fs::path local;
    const std::string url;
    const std::string data;
    std::string back;
    const std::string shm_in = "/dev/shm/corvane-bench-in", shm_out = "/dev/shm/corvane-bench-out";

    explicit Bench(const Options& options)
        : o(options), local(fs::path(o.export_dir) / folder),
          url("nfs://" + server_host() + o.export_dir + "/" + folder), data(pattern(o.size)),
          back(o.size, '\0') {
        fs::create_directories(local);
        fs::permissions(local, fs::perms::all);
        std::ofstream(shm_in, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    }
    ~Bench() {
        fs::remove_all(local);
        fs::remove(shm_in);
        fs::remove(shm_out);
    }

    // The seconds a command took, or -1 when it failed; remove_first goes before (a file nfs-cp
    // writes must not exist yet).
    static double timed(const std::vector<std::string>& argv, const fs::path& remove_first) {
        fs::remove(remove_first);
        auto t = std::chrono::steady_clock::now();
        return run(argv, true) == 0 ? seconds_since(t) : -1.0;
    }
    double cp_write() const {
        return timed({"nfs-cp", shm_in, url + "/nfs-cp.bin?version=3"}, local / "nfs-cp.bin");
    }
    double cp_read() const {
        return timed({"nfs-cp", url + "/nfs-cp.bin?version=3", shm_out}, shm_out);
    }
    // A new file each time, as nfs-cp makes: no old blocks to free first.
    double write(Handler& h, const std::string& name, size_t bytes, LONG buffer) const {
        fs::remove(local / name);
        return h.transfer(Handler::Direction::write, (folder + "/" + name).c_str(),
                          const_cast<char*>(data.data()), bytes, buffer);
    }
    // The read's seconds, -1 when it failed or brought back other bytes than were written.
    double read(Handler& h, const std::string& name, size_t bytes, LONG buffer) {
        std::memset(back.data(), 0, bytes);
        double s = h.transfer(Handler::Direction::read, (folder + "/" + name).c_str(), back.data(),
                              bytes, buffer);
        return s > 0 && std::memcmp(back.data(), data.data(), bytes) == 0 ? s : -1.0;
    }
};

void keep_best(double& so_far, double rate) {
    so_far = std::max(so_far, rate);
}

std::string handler_options(int par, const char* sizes) {
    std::string options = "PAR=" + std::to_string(par);
    if (sizes) options += std::string(" RSIZE=") + sizes + " WSIZE=" + sizes;
    return options;
}

int every_combination(const Options& o) {
    Bench b(o);
    auto best = [&](double& so_far, double seconds) {
        if (seconds > 0) keep_best(so_far, mib_per_second(o.size, seconds));
    };
    std::vector<Row> rows;
    for (const char* sizes : {"16384", "1048576"})
        for (int par : {1, 4, 16})
            for (LONG buffer : {LONG(1) << 20, LONG(65536)}) {
                const std::string key =
                    std::to_string(par) + "/" + std::to_string(buffer) + "/" + sizes;
                if (!o.only.empty() && o.only != key) continue;
                Handler h(o.export_dir, handler_options(par, sizes));
                if (!h.started()) {
                    std::fprintf(stderr, "file_transfer: the handler did not start\n");
                    return 1;
                }
                Row row{sizes, par, buffer, 0, 0, 0, 0};
                // Taken in turns with nfs-cp, so that a busy machine weighs on both alike.
                for (int i = 0; i < o.repeat; ++i) {
                    best(row.cp_write, b.cp_write());
                    best(row.write, b.write(h, "bench.bin", o.size, buffer));
                    best(row.cp_read, b.cp_read());
                    best(row.read, b.read(h, "bench.bin", o.size, buffer));
                }
                rows.push_back(row);
            }

    std::printf("%zu MiB file below %s on %s, best of %d\n\n", o.size >> 20, o.export_dir.c_str(),
                server_host().c_str(), o.repeat);
    std::printf(
        "| RSIZE/WSIZE | PAR | buffer | write MiB/s | nfs-cp | ratio | read MiB/s | nfs-cp | "
        "ratio |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    auto ratio = [](double ours, double theirs) { return theirs > 0 ? ours / theirs : 0; };
    for (const Row& r : rows)
        std::printf("| %s | %d | %ld KiB | %.0f | %.0f | %.2f | %.0f | %.0f | %.2f |\n",
                    r.sizes.c_str(), r.par, long(r.buffer >> 10), r.write, r.cp_write,
                    ratio(r.write, r.cp_write), r.read, r.cp_read, ratio(r.read, r.cp_read));
    return 0;
}

// The latency figures: one two-column table per measure, its rows named alike at every setting
// so that bench/latency-matrix can join the runs by row.
int latency_figures(const Options& o) {
    Bench b(o);
    struct Setup {
        const char* name;
        const char* sizes; // nullptr: the handler's default
        LONG buffer;
        size_t bytes;
        double write = 0, read = 0; // best MB/s
    };
    const size_t packets = std::min(o.size, size_t(8) << 20);
    Setup setups[] = {
        {"corvane defaults (16 KiB × PAR 4)", nullptr, LONG(1) << 20, o.size},
        {"corvane 1 MiB sizes", "1048576", LONG(1) << 20, o.size},
        {"a program moving 4 KiB packets", nullptr, 4096, packets},
    };
    double cp_write = 0, cp_read = 0;
    auto rate = [](size_t bytes, double seconds) {
        return seconds > 0 ? mb_per_second(bytes, seconds) : 0.0;
    };
    for (int i = 0; i < o.repeat; ++i) {
        keep_best(cp_write, rate(o.size, b.cp_write()));
        keep_best(cp_read, rate(o.size, b.cp_read()));
        for (Setup& s : setups) {
            Handler h(o.export_dir, handler_options(4, s.sizes));
            if (!h.started()) {
                std::fprintf(stderr, "file_transfer: the handler did not start\n");
                return 1;
            }
            keep_best(s.write, rate(s.bytes, b.write(h, "bench.bin", s.bytes, s.buffer)));
            keep_best(s.read, rate(s.bytes, b.read(h, "bench.bin", s.bytes, s.buffer)));
        }
    }

    // Small files: made on the server's disk, then read through the handler and by nfs-cat.
    const std::string small_folder = "small";
    fresh_folder(b.local / small_folder);
    const size_t small_size = 4096;
    for (int n = 0; n < o.small_files; ++n)
        std::ofstream(b.local / small_folder / numbered("small", n), std::ios::binary)
            .write(b.data.data() + size_t(n) * 8, std::streamsize(small_size));
    double ours = 0, theirs = 0;
    std::vector<char> buffer(2 * small_size);
    for (int i = 0; i < o.repeat; ++i) {
        Handler h(o.export_dir, "");
        if (!h.started()) return 1;
        auto t = std::chrono::steady_clock::now();
        bool all = true;
        for (int n = 0; n < o.small_files && all; ++n) {
            const std::string name = b.folder + "/" + small_folder + "/" + numbered("small", n);
            all = h.read_whole(name.c_str(), buffer.data(), LONG(buffer.size())) ==
                      LONG(small_size) &&
                  std::memcmp(buffer.data(), b.data.data() + size_t(n) * 8, small_size) == 0;
        }
        if (all) keep_best(ours, o.small_files / seconds_since(t));
        t = std::chrono::steady_clock::now();
        all = true;
        for (int n = 0; n < o.small_files && all; ++n)
            all = run({"nfs-cat",
                       b.url + "/" + small_folder + "/" + numbered("small", n) + "?version=3"},
                      true) == 0;
        if (all) keep_best(theirs, o.small_files / seconds_since(t));
    }

    std::printf("%zu MiB file (4 KiB packets: %zu MiB) on %s, best of %d; 0: failed\n\n",
                o.size >> 20, packets >> 20, server_host().c_str(), o.repeat);
    for (const char* direction : {"read", "write"}) {
        const bool reading = direction[0] == 'r';
        std::printf("| %zu MiB %s, MB/s | |\n|---|---|\n", o.size >> 20, direction);
        std::printf("| nfs-cp | %.1f |\n", reading ? cp_read : cp_write);
        for (const Setup& s : setups)
            std::printf("| %s | %.1f |\n", s.name, reading ? s.read : s.write);
        std::printf("\n");
    }
    std::printf("| %d files of 4 KiB read, files/s | |\n|---|---|\n", o.small_files);
    std::printf("| nfs-cat, a process each | %.0f |\n| corvane, open, read, close | %.0f |\n",
                theirs, ours);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    const BenchServer server(o.export_dir);
    if (!server.export_dir()) {
        std::fprintf(stderr, "file_transfer: the NFS server could not be started (root?)\n");
        return 77;
    }
    o.export_dir = *server.export_dir();
    adopt_current_thread("bench");
    return o.latency ? latency_figures(o) : every_combination(o);
}
