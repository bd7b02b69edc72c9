// The round trip of a packet answered at once, and what an idle handler and an idle shell cost
// the CPU, with the waits sleeping at once ("sleep": set_wait_spin_us(0)) and with their spin
// before the sleep ("spin": the default, WAIT_SPIN_US).
//
//   build/bench/packet_round_trip [--count N] [--rounds N] [--idle SECONDS] [--server]
//
// Round trips: a program task sends N messages one after another and waits for each reply
// (PutMsg, WaitPort, GetMsg), timed each with the host's steady clock:
//   - "ports": to a task that waits in WaitPort and replies at once (ReplyMsg);
//   - "handler": to a started handler, ACTION_IS_FILESYSTEM packets through send_packet; not
//     mounted, the handler waits in Wait;
//   - "handler, mounted" (with --server): the same after a first packet mounted the export, so
//     the handler waits in WaitSelect on its NFS socket and its signals.
// The two modes alternate ROUNDS times on the same tasks, so that both see the same machine;
// the table gives the median and the 99th percentile over all of a mode's round trips, in us.
//
// Idle CPU: the CPU time (user + system) the process's threads other than this one take over
// SECONDS of wall time in which this thread only sleeps, read from /proc/self/task/*/stat,
// with a handler started (mounted with --server) and left alone after one packet; /proc counts
// in clock ticks (10 ms on most kernels), so 0 means less than one. The idle
// shell is build/corvane shell on a pseudo-terminal at its prompt, its whole process read from
// /proc/PID/stat over the same time; it runs with the default spin only (the spin is not a
// setting of the program), so its row shows only that column.
//
// --server uses the NFS server that runs already or starts one (root is needed); run it under
// the integration lock: flock /tmp/corvane-integration.lock build/bench/packet_round_trip --server
#include "bench_server.h"

#include "platform/dos.h"
#include "platform/dos_client.h"
#include "platform/exec.h"
#include "platform/host_dos.h"
#include "process/lifecycle.h"

#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int count = 20000;
    int rounds = 5;
    int idle_seconds = 5;
    bool server = false;
    std::string export_dir = "/dev/shm/corvane-bench/export"; // unless a server runs already
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        const bool has_value = i + 1 < argc;
        if (key == "--server") o.server = true;
        if (key == "--count" && has_value) o.count = std::max(1, std::atoi(argv[++i]));
        if (key == "--rounds" && has_value) o.rounds = std::max(1, std::atoi(argv[++i]));
        if (key == "--idle" && has_value) o.idle_seconds = std::max(1, std::atoi(argv[++i]));
    }
    return o;
}

struct Mode {
    const char* name;
    int64_t spin_us;
};
const Mode modes[] = {{"sleep", 0}, {"spin", WAIT_SPIN_US}};

double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, size_t(p * double(samples.size())))];
}

// N round trips of one kind, each timed in microseconds, appended to samples.
void time_round_trips(int count, const std::function<void()>& round_trip,
                      std::vector<double>& samples) {
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        round_trip();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

// A task that replies to every message at once, until one comes with no reply port.
class Echo {
  public:
    Echo() {
        process_ = CreateNewProc("echo", [this] {
            MsgPort* port = CreateMsgPort();
            port_ = port;
            for (;;) {
                WaitPort(port);
                Message* m = GetMsg(port);
                if (m->mn_ReplyPort == nullptr) break;
                ReplyMsg(m);
            }
            DeleteMsgPort(port);
        });
        while (port_.load() == nullptr)
            std::this_thread::yield();
        reply_ = CreateMsgPort();
        message_.mn_ReplyPort = reply_;
    }
    ~Echo() {
        Message stop{};
        PutMsg(port_, &stop);
        wait_for_process_end(process_);
        DeleteMsgPort(reply_);
    }
    void round_trip() {
        PutMsg(port_, &message_);
        WaitPort(reply_);
        GetMsg(reply_);
    }

  private:
    Process* process_ = nullptr;
    std::atomic<MsgPort*> port_{nullptr};
    MsgPort* reply_ = nullptr;
    Message message_{};
};

struct Row {
    std::string what;
    std::vector<double> samples[2]; // by mode
};

// Alternates the modes over the rounds, each round count round trips in each mode.
void measure(const Options& o, Row& row, const std::function<void()>& round_trip) {
    for (int round = 0; round < o.rounds; ++round) {
        for (size_t m = 0; m < 2; ++m) {
            set_wait_spin_us(modes[m].spin_us);
            round_trip(); // the first after a change of mode finds the other mode's sleeper
            time_round_trips(o.count, round_trip, row.samples[m]);
        }
    }
    set_wait_spin_us(WAIT_SPIN_US);
}

// user + system ticks of a /proc stat line (fields 14 and 15).
long stat_ticks(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

// CPU ticks of this process's threads but the calling one.
long other_threads_ticks() {
    const std::string self = std::to_string(syscall(SYS_gettid));
    long ticks = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task"))
        if (entry.path().filename() != self) ticks += stat_ticks(entry.path() / "stat");
    return ticks;
}

double ticks_to_ms(long ticks) {
    return double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The CPU milliseconds the other threads take while this one sleeps.
double idle_cpu_ms(int seconds) {
    const long before = other_threads_ticks();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return ticks_to_ms(other_threads_ticks() - before);
}

// build/corvane shell at its prompt on a pseudo-terminal: its CPU milliseconds over the time,
// negative when it could not be started.
double idle_shell_cpu_ms(const std::string& startup, int seconds) {
    const std::string program = std::string(CORVANE_BINARY_DIR) + "/corvane";
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return -1;
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "shell", startup.c_str(), nullptr);
        _exit(127);
    }
    // Its output is read all along, so that it never blocks on a full terminal.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char buffer[4096];
        while (!done && read(terminal, buffer, sizeof buffer) > 0) {
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1)); // its start-up is not idle time
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    const long before = stat_ticks(stat);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long after = stat_ticks(stat);
    int status = 0;
    const bool alive = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    done = true;
    close(terminal); // ends the reader's read
    reader.join();
    return alive ? ticks_to_ms(after - before) : -1;
}

StartedHandler start(const std::string& startup) {
    MountEntry entry;
    entry.device_name = "BENCH";
    entry.startup = startup;
    entry.handler = handler_main;
    return start_handler(entry);
}

} // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    std::optional<BenchServer> server;
    if (o.server) {
        server.emplace(o.export_dir);
        if (!server->export_dir()) {
            std::fprintf(stderr,
                         "packet_round_trip: the NFS server could not be started (root?)\n");
            return 77;
        }
        o.export_dir = *server->export_dir();
    }
    adopt_current_thread("bench");
    // Without --server nothing mounts: the export is only named.
    const std::string startup = "SERVER=" + server_host() + " EXPORT=" + o.export_dir;

    std::vector<Row> rows;
    {
        Echo echo;
        rows.push_back({"ports", {}});
        measure(o, rows.back(), [&] { echo.round_trip(); });
    }
    std::vector<Row> idle_rows;
    for (bool mounted : {false, true}) {
        if (mounted && !o.server) continue;
        StartedHandler handler = start(startup);
        if (handler.startup_reply.res1 != DOSTRUE) return 1;
        MsgPort* port = handler.node->dn_Task;
        const DosClient dos(port);
        InfoData info{};
        if (mounted && dos.Info(0, &info).res1 != DOSTRUE) return 1; // mounts
        const std::string what = mounted ? "handler, mounted" : "handler";
        rows.push_back({what, {}});
        measure(o, rows.back(), [&] { send_packet(port, ACTION_IS_FILESYSTEM, {}); });
        idle_rows.push_back({what, {}});
        for (size_t m = 0; m < 2; ++m) {
            set_wait_spin_us(modes[m].spin_us);
            send_packet(port, ACTION_IS_FILESYSTEM, {});
            idle_rows.back().samples[m].push_back(idle_cpu_ms(o.idle_seconds));
        }
        set_wait_spin_us(WAIT_SPIN_US);
        (void)dos.Die();
        finish_handler(handler);
    }

    std::printf("Round trip of a packet answered at once, %d x %d per mode, in us\n\n", o.rounds,
                o.count);
    std::printf(
        "| to | sleep median | sleep p99 | spin median | spin p99 |\n|---|---|---|---|---|\n");
    for (const Row& row : rows)
        std::printf("| %s | %.1f | %.1f | %.1f | %.1f |\n", row.what.c_str(),
                    percentile(row.samples[0], 0.5), percentile(row.samples[0], 0.99),
                    percentile(row.samples[1], 0.5), percentile(row.samples[1], 0.99));

    std::printf("\nCPU time while idle for %d s, in ms\n\n| idle | sleep | spin |\n|---|---|---|\n",
                o.idle_seconds);
    for (const Row& row : idle_rows)
        std::printf("| %s | %.0f | %.0f |\n", row.what.c_str(), row.samples[0][0],
                    row.samples[1][0]);
    const double shell = idle_shell_cpu_ms(startup, o.idle_seconds);
    if (shell < 0)
        std::printf("| shell | | (did not start) |\n");
    else
        std::printf("| shell | | %.0f |\n", shell);
    return 0;
}
