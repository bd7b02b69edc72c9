// Sequential write and read of one file through the DOS client's Write and Read on the
// loopback server, beside libnfs's nfs-cp of the same file in the same run:
//
//   build/bench/file_transfer [--size MIB] [--repeat N] [--export DIR] [--only PAR/BUFFER/SIZE]
//                             [--buffer BYTES]
//
// For each transfer size (the default RSIZE/WSIZE and 1048576), PAR 1, 4 and 16 and buffers of
// 1 MiB and 64 KiB (or only the one --buffer names: 4096 for a program reading small packets), a
// handler is started, the file written (open, writes, close with its
// commit) and read back (open, reads, close) with the program's buffer moved along a region
// that holds the whole file, then compared. Each figure is the best of N runs; nfs-cp copies
// the same file from tmpfs to the server and back into tmpfs, best of N as well, its runs taken
// in turns with the handler's. The ratio is ours over nfs-cp's (above 1: faster).
//
// The files go into a folder of their own below the export of the server that runs already
// (others may be using it), or below DIR, where the server is started when none runs (root is
// needed; exit 77 when it cannot be). DIR defaults to tmpfs: on a disk the disk's own write
// speed decides both figures, and noisily.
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
    size_t size = size_t(256) << 20;
    int repeat = 3;
    std::string export_dir = "/dev/shm/corvane-bench/export";
    std::string only; // "PAR/BUFFER/SIZE", empty: every combination
    std::vector<LONG> buffers{LONG(1) << 20, LONG(65536)};
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double mib_per_second(size_t bytes, double seconds) {
    return double(bytes) / double(1 << 20) / seconds;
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
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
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
        entry.startup = "SERVER=127.0.0.1 EXPORT=" + export_dir + " TIMEOUT=20 " + options;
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
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--size")
            o.size = size_t(std::atol(argv[i + 1])) << 20;
        else if (key == "--repeat")
            o.repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (key == "--export")
            o.export_dir = argv[i + 1];
        else if (key == "--only")
            o.only = argv[i + 1];
        else if (key == "--buffer")
            o.buffers = {std::max(1, std::atoi(argv[i + 1]))};
    }
    return o;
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
    const std::string folder = "corvane-file-transfer";
    const fs::path local = fs::path(o.export_dir) / folder;
    fs::create_directories(local);
    fs::permissions(local, fs::perms::all);
    adopt_current_thread("bench");
    const std::string data = pattern(o.size);
    std::string back(o.size, '\0');

    // nfs-cp: from tmpfs to the server and back; a file it writes must not exist yet.
    const std::string url = "nfs://127.0.0.1" + o.export_dir + "/" + folder;
    const std::string shm_in = "/dev/shm/corvane-bench-in", shm_out = "/dev/shm/corvane-bench-out";
    std::ofstream(shm_in, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    const fs::path copied = local / "nfs-cp.bin";
    auto timed = [&](const std::vector<std::string>& argv, const fs::path& remove_first) {
        fs::remove(remove_first);
        auto t = std::chrono::steady_clock::now();
        return run(argv, true) == 0 ? seconds_since(t) : -1.0;
    };
    auto best = [&](double& so_far, double seconds) {
        if (seconds > 0) so_far = std::max(so_far, mib_per_second(o.size, seconds));
    };

    const std::string file = folder + "/bench.bin";
    std::vector<Row> rows;
    for (const char* sizes : {"16384", "1048576"})
        for (int par : {1, 4, 16})
            for (LONG buffer : o.buffers) {
                const std::string key =
                    std::to_string(par) + "/" + std::to_string(buffer) + "/" + sizes;
                if (!o.only.empty() && o.only != key) continue;
                Handler h(o.export_dir,
                          "PAR=" + std::to_string(par) + " RSIZE=" + sizes + " WSIZE=" + sizes);
                if (!h.started()) {
                    std::fprintf(stderr, "file_transfer: the handler did not start\n");
                    return 1;
                }
                Row row{sizes, par, buffer, 0, 0, 0, 0};
                // Taken in turns with nfs-cp, so that a busy machine weighs on both alike.
                for (int i = 0; i < o.repeat; ++i) {
                    best(row.cp_write,
                         timed({"nfs-cp", shm_in, url + "/nfs-cp.bin?version=3"}, copied));
                    // A new file each time, as nfs-cp makes: no old blocks to free first.
                    fs::remove(local / "bench.bin");
                    best(row.write, h.transfer(Handler::Direction::write, file.c_str(),
                                               const_cast<char*>(data.data()), o.size, buffer));
                    best(row.cp_read,
                         timed({"nfs-cp", url + "/nfs-cp.bin?version=3", shm_out}, shm_out));
                    std::memset(back.data(), 0, back.size());
                    double s = h.transfer(Handler::Direction::read, file.c_str(), back.data(),
                                          o.size, buffer);
                    best(row.read, s > 0 && back == data ? s : -1.0);
                }
                rows.push_back(row);
            }
    fs::remove_all(local);
    fs::remove(shm_in);
    fs::remove(shm_out);

    std::printf("%zu MiB file below %s, best of %d\n\n", o.size >> 20, o.export_dir.c_str(),
                o.repeat);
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
