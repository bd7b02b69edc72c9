// The poll of change notification registrations on the loopback server: N registrations in
// message mode on the files of one directory, through the DOS client, with NOTIFYPOLL=1 (a
// pass on every two-second tick). For each N: the NFS calls of one pass, how long a pass keeps
// the handler at it, and the latency of an unrelated ACTION_READ (Seek to 0, Read 4 KiB, on a
// file opened beforehand, over and over) while a pass runs, beside the same with no
// registrations; the Seek, which needs no NFS call, shows how long a packet waits for the
// handler alone.
//
//   build/bench/notify_poll [--files N,N,...] [--periods N] [--export DIR]
//
// The handler runs on the host clock with its log off. Its calls are seen where they leave the
// process: this program supplies sendto, through which the handler's send() passes to the
// system, and records the time, program and procedure of every RPC call the handler's process
// writes (the handler's own send observer is in force inside the library and hides it from any
// other). A pass is a run of NFS calls other than READ with no gap of 250 ms in it (its calls
// follow each other by fractions of a millisecond; the period is two seconds), and spans from its
// first call to its last (the reply to the last comes one loopback round trip later). Calls and
// spans are taken from the passes wholly inside the phase with no traffic; a READ counts as during
// a pass when its Seek started between the first and the last call of one. It works in a folder of
// its own on the export of a server that runs already, or else starts the server on DIR (root is
// needed); it exits 77 when that cannot be done.
#include "bench_server.h"

#include "net/rpc_record_scanner.h"
#include "platform/dos.h"
#include "platform/dos_client.h"
#include "platform/exec.h"
#include "platform/host_dos.h"
#include "process/lifecycle.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t NFS_PROGRAM = 100003;
constexpr uint32_t NFS3_READ = 6;
constexpr auto PERIOD = std::chrono::seconds(2); // NOTIFYPOLL=1: every tick
constexpr auto PASS_GAP = std::chrono::milliseconds(250);
constexpr LONG READ_SIZE = 4096;

struct Options {
    std::vector<int> files = {1000, 100, 5000};
    int periods = 3;
    std::string export_dir = "/dev/shm/corvane-bench/export"; // unless a server runs already
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--files") {
            o.files.clear();
            for (const char* at = argv[i + 1]; *at;) {
                char* end = nullptr;
                const long n = std::strtol(at, &end, 10);
                if (end == at) break;
                if (n > 0) o.files.push_back(int(n));
                at = *end == ',' ? end + 1 : end;
            }
        }
        if (key == "--periods") o.periods = std::max(1, std::atoi(argv[i + 1]));
        if (key == "--export") o.export_dir = argv[i + 1];
    }
    return o;
}

// N empty files to watch and a small one to read.
void make_directory(const fs::path& dir, int files) {
    fresh_folder(dir);
    for (int i = 0; i < files; ++i)
        std::ofstream(dir / numbered("file", i)).flush();
    std::ofstream(dir / "probe") << std::string(2 * READ_SIZE, 'p');
}

struct SentCall {
    Clock::time_point at;
    uint32_t program = 0;
    uint32_t procedure = 0;
};

uint32_t big_endian(const uint8_t* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}

// Every RPC call sent by the thread it records for, with its time; read from any thread.
class CallRecorder : public RpcCallReader {
  public:
    // The mount's connections come before the NFS one, at times on the same descriptor
    // number; a new socket (a new inode) starts with a record marker.
    void on_sent(int fd, const void* data, size_t length) noexcept {
        struct stat st {};
        const ino_t socket = fstat(fd, &st) == 0 ? st.st_ino : 0;
        if (fd != fd_ || socket != socket_) scanner_.reset();
        fd_ = fd;
        socket_ = socket;
        scanner_.feed(data, length, this);
    }
    // xid, message type, RPC version, program, version, procedure.
    void on_call_opening(const uint8_t* opening, size_t length) noexcept override {
        if (length < 24) return;
        const std::lock_guard<std::mutex> hold(mutex_);
        calls_.push_back({Clock::now(), big_endian(opening + 12), big_endian(opening + 20)});
    }
    std::vector<SentCall> calls() const {
        const std::lock_guard<std::mutex> hold(mutex_);
        return calls_;
    }

  private:
    RpcRecordScanner scanner_;
    int fd_ = -1;
    ino_t socket_ = 0;
    mutable std::mutex mutex_;
    std::vector<SentCall> calls_;
};

// The recorder of the handler's process, on that process's thread only.
thread_local CallRecorder* recording = nullptr;

} // namespace

// Every send of the NFS client library reaches the system here (net/send_observer.cpp).
extern "C" ssize_t sendto(int fd, const void* buffer, size_t length, int flags,
                          const sockaddr* address, socklen_t address_length) {
    const ssize_t sent =
        ssize_t(syscall(SYS_sendto, fd, buffer, length, flags, address, address_length));
    if (sent > 0 && recording) recording->on_sent(fd, buffer, size_t(sent));
    return sent;
}

namespace {

struct Pass {
    Clock::time_point first, last;
    unsigned long calls = 0;
    std::map<uint32_t, unsigned long> by_procedure;
};

// The runs of the NFS calls that are not READs, in order.
std::vector<Pass> passes_of(const std::vector<SentCall>& calls) {
    std::vector<Pass> passes;
    for (const SentCall& call : calls) {
        if (call.program != NFS_PROGRAM || call.procedure == NFS3_READ) continue;
        if (passes.empty() || call.at - passes.back().last > PASS_GAP)
            passes.push_back(Pass{call.at, call.at, 0, {}});
        Pass& pass = passes.back();
        pass.last = call.at;
        pass.calls += 1;
        pass.by_procedure[call.procedure] += 1;
    }
    return passes;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct TimedRead {
    Clock::time_point start; // of the Seek
    Clock::duration seek, read;
};

// Seek to 0 and Read 4 KiB on fh, over and over until `until`; empty when one failed.
std::vector<TimedRead> read_until(const DosClient& dos, BPTR fh, Clock::time_point until) {
    std::vector<TimedRead> reads;
    char buffer[READ_SIZE];
    while (Clock::now() < until) {
        const auto start = Clock::now();
        if (dos.Seek(fh, 0, OFFSET_BEGINNING).res1 < 0) return {};
        const auto sought = Clock::now();
        if (dos.Read(fh, buffer, READ_SIZE).res1 != READ_SIZE) return {};
        reads.push_back({start, sought - start, Clock::now() - sought});
    }
    return reads;
}

struct Latency {
    double median = 0, p99 = 0, max = 0; // ms
};

Latency latency_of(const std::vector<TimedRead>& reads, Clock::duration TimedRead::*packet) {
    std::vector<Clock::duration> took;
    for (const TimedRead& read : reads)
        took.push_back(read.*packet);
    Latency l;
    if (took.empty()) return l;
    std::sort(took.begin(), took.end());
    l.median = ms(took[took.size() / 2]);
    l.p99 = ms(took[std::min(took.size() - 1, (took.size() * 99 + 99) / 100 - 1)]);
    l.max = ms(took.back());
    return l;
}

struct Figures {
    int files = 0;
    std::size_t quiet_passes = 0;
    double calls_per_pass = 0;
    std::map<uint32_t, unsigned long> by_procedure; // over the quiet passes
    double pass_ms_median = 0, pass_ms_max = 0;
    std::size_t busy_passes = 0;
    double busy_pass_ms_median = 0;
    std::vector<TimedRead> reads; // started during a pass; every one with no registrations
    double read_calls = 0;        // NFS READ calls per ACTION_READ over the phase of READs
    int messages = 0;             // notifications that came although nothing changed
};

const char* procedure_name(uint32_t procedure) {
    switch (procedure) {
    case 1: return "GETATTR";
    case 3: return "LOOKUP";
    case 4: return "ACCESS";
    case 6: return "READ";
    case 18: return "FSSTAT";
    default: return nullptr;
    }
}

std::string procedures(const std::map<uint32_t, unsigned long>& by_procedure, std::size_t passes) {
    std::string text;
    for (const auto& [procedure, calls] : by_procedure) {
        char part[48];
        const char* name = procedure_name(procedure);
        std::snprintf(part, sizeof part, "%s%s %.0f", text.empty() ? "" : ", ",
                      name ? name : ("proc " + std::to_string(procedure)).c_str(),
                      double(calls) / double(passes));
        text += part;
    }
    return text.empty() ? "-" : text;
}

// One handler with `files` registrations (none for 0): a quiet phase of `periods` poll periods,
// then as long a phase of READs. With no registrations only the READs count.
bool measure(const Options& o, const std::string& folder, int files, Figures& figures) {
    figures.files = files;
    make_directory(fs::path(o.export_dir) / folder, files);
    auto recorder = std::make_shared<CallRecorder>();
    MountEntry entry;
    entry.device_name = "BENCH";
    entry.startup = "SERVER=127.0.0.1 EXPORT=" + o.export_dir + " TIMEOUT=20 NOTIFYPOLL=1";
    entry.handler = [recorder] {
        recording = recorder.get();
        handler_main();
        recording = nullptr;
    };
    StartedHandler handler = start_handler(entry);
    if (handler.startup_reply.res1 != DOSTRUE) return false;
    const DosClient dos(handler.node->dn_Task);
    const PacketResult opened = dos.Open(0, "BENCH:" + folder + "/probe", MODE_OLDFILE);
    bool done = opened.res1 != 0;
    const BPTR fh = static_cast<BPTR>(opened.res1);

    MsgPort* port = CreateMsgPort();
    const auto count = std::size_t(files);
    std::vector<std::string> names(count);
    std::vector<NotifyRequest> requests(count);
    std::size_t started = 0;
    for (; done && started < count; ++started) {
        names[started] = "BENCH:" + folder + "/" + numbered("file", int(started));
        NotifyRequest& r = requests[started];
        r.nr_Name = reinterpret_cast<UBYTE*>(names[started].data());
        r.nr_Flags = NRF_SEND_MESSAGE;
        r.nr_Port = port;
        if (dos.StartNotify(&r).res1 != DOSTRUE) {
            std::fprintf(stderr, "notify_poll: StartNotify %zu failed\n", started);
            done = false;
            break;
        }
    }

    const auto period = std::chrono::duration_cast<Clock::duration>(PERIOD);
    const auto quiet_from = Clock::now();
    const auto quiet_to = quiet_from + o.periods * period;
    if (done && files > 0) std::this_thread::sleep_until(quiet_to);
    const auto busy_from = Clock::now();
    std::vector<TimedRead> reads;
    if (done) {
        reads = read_until(dos, fh, busy_from + o.periods * period);
        done = !reads.empty();
        if (!done) std::fprintf(stderr, "notify_poll: a Seek or Read failed\n");
    }
    const auto busy_to = Clock::now();
    // The passes are recorded to their end before they are cut to the phases.
    if (files > 0) std::this_thread::sleep_for(PERIOD);

    while (Message* m = GetMsg(port)) {
        ReplyMsg(m);
        ++figures.messages;
    }
    for (std::size_t i = 0; i < started; ++i)
        (void)dos.EndNotify(&requests[i]);
    if (fh != 0) (void)dos.Close(fh);
    if (dos.Die().res1 != DOSTRUE) {
        std::fprintf(stderr, "notify_poll: the handler refused to end\n");
        done = false;
    }
    finish_handler(handler);
    DeleteMsgPort(port);
    if (!done) return false;

    const std::vector<SentCall> calls = recorder->calls();
    unsigned long read_calls = 0;
    for (const SentCall& call : calls)
        if (call.program == NFS_PROGRAM && call.procedure == NFS3_READ && call.at >= busy_from &&
            call.at < busy_to)
            ++read_calls;
    figures.read_calls = double(read_calls) / double(reads.size());
    if (files == 0) {
        figures.reads = std::move(reads);
        return true;
    }
    std::vector<double> spans;
    unsigned long quiet_calls = 0;
    std::vector<Pass> busy;
    for (const Pass& pass : passes_of(calls)) {
        // Before the quiet phase the registrations' own calls run into the first passes.
        if (pass.first >= quiet_from && pass.last < quiet_to) {
            quiet_calls += pass.calls;
            spans.push_back(ms(pass.last - pass.first));
            for (const auto& [procedure, n] : pass.by_procedure)
                figures.by_procedure[procedure] += n;
        }
        if (pass.first >= quiet_from && pass.last >= busy_from && pass.first < busy_to)
            busy.push_back(pass);
    }
    figures.quiet_passes = spans.size();
    if (!spans.empty()) {
        std::sort(spans.begin(), spans.end());
        figures.calls_per_pass = double(quiet_calls) / double(spans.size());
        figures.pass_ms_median = spans[spans.size() / 2];
        figures.pass_ms_max = spans.back();
    }
    figures.busy_passes = busy.size();
    std::vector<double> busy_spans;
    for (const Pass& pass : busy)
        busy_spans.push_back(ms(pass.last - pass.first));
    if (!busy_spans.empty()) {
        std::sort(busy_spans.begin(), busy_spans.end());
        figures.busy_pass_ms_median = busy_spans[busy_spans.size() / 2];
    }
    for (const TimedRead& read : reads)
        for (const Pass& pass : busy)
            if (read.start >= pass.first && read.start <= pass.last) {
                figures.reads.push_back(read);
                break;
            }
    return true;
}

void print_reads(const std::string& what, const Figures& f) {
    const Latency seek = latency_of(f.reads, &TimedRead::seek);
    const Latency read = latency_of(f.reads, &TimedRead::read);
    char span[32] = "-";
    if (f.files) std::snprintf(span, sizeof span, "%.1f", f.busy_pass_ms_median);
    std::printf("| %s | %s | %zu | %.2f | %.3f / %.3f / %.3f | %.3f / %.3f / %.3f |\n",
                what.c_str(), span, f.reads.size(), f.read_calls, read.median, read.p99, read.max,
                seek.median, seek.p99, seek.max);
}

} // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    const BenchServer server(o.export_dir);
    if (!server.export_dir()) {
        std::fprintf(stderr, "notify_poll: the NFS server could not be started (root?)\n");
        return 77;
    }
    o.export_dir = *server.export_dir();
    adopt_current_thread("bench");
    const std::string folder = "corvane-notify-poll";

    std::vector<Figures> rows;
    for (int files : o.files) {
        Figures figures;
        if (!measure(o, folder, files, figures)) return 1;
        rows.push_back(std::move(figures));
    }
    Figures none;
    if (!measure(o, folder, 0, none)) return 1;
    fs::remove_all(fs::path(o.export_dir) / folder);

    std::printf("Registrations in message mode on the files of one directory, NOTIFYPOLL=1 (a "
                "pass on every 2 s tick), PAR=4, host clock, log off; %d periods with no "
                "traffic, then %d periods of READs\n\n",
                o.periods, o.periods);
    std::printf("| registrations | passes | NFS calls per pass | by procedure, per pass | pass, "
                "first call to last call: median / max (ms) | notifications |\n"
                "|---|---|---|---|---|---|\n");
    for (const Figures& f : rows)
        std::printf("| %d | %zu | %.1f | %s | %.1f / %.1f | %d |\n", f.files, f.quiet_passes,
                    f.calls_per_pass, procedures(f.by_procedure, f.quiet_passes).c_str(),
                    f.pass_ms_median, f.pass_ms_max, f.messages);
    std::printf("\nSeek to 0 (no NFS call) and ACTION_READ of 4 KiB, over and over on a file "
                "opened beforehand, each timed from the send of its packet to its answer\n\n");
    std::printf("| loops | pass span median (ms) | count | NFS READ calls per READ | READ median / "
                "p99 / max (ms) | Seek median / p99 / max (ms) |\n|---|---|---|---|---|---|\n");
    print_reads("no registrations, whole phase", none);
    for (const Figures& f : rows)
        print_reads("started during a pass, " + std::to_string(f.files) + " registrations (" +
                        std::to_string(f.busy_passes) + " passes)",
                    f);
    std::printf("\nNFS calls: every RPC call the handler's process writes to its sockets, seen "
                "in the sendto this program supplies. A pass is a run of NFS calls other than "
                "READ with no gap of 250 ms in it; the first table counts only those wholly inside "
                "the phase with no traffic, and a pass's span ends at its last call sent, one "
                "loopback round trip before its last completion.\n");
    return 0;
}
