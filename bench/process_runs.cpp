/*
 * Runs a program in a forked child, times it from before the fork until it has been waited for,
 * and turns the results into table text. When a call log is named, the child sets the preload
 * variables before it becomes the program, and the log is afterwards parsed into counts per
 * procedure. Failures travel as negative times, which the table functions turn into words or a
 * dash.
 */
#include "process_runs.h"

#include "bench_server.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

constexpr unsigned NFS_PROGRAM = 100003;

} // namespace

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Two parents are taken off the executable's path: /x/build/bench/tool gives /x/build.
std::filesystem::path build_dir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

Calls read_calls(const std::string& log, std::size_t& from) {
    Calls calls;
    std::ifstream in(log);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
        unsigned program = 0, procedure = 0;
        if (n >= from && std::sscanf(line.c_str(), "%u %u", &program, &procedure) == 2 &&
            program == NFS_PROGRAM)
            calls.by_procedure[procedure] += 1;
    }
    // Lines of other programs count too, so `from` is a position in the file and not a number of
    // NFS calls.
    from = n;
    return calls;
}

Calls read_calls(const std::string& log) {
    std::size_t from = 0;
    return read_calls(log, from);
}

const char* procedure_name(unsigned procedure) {
    static const char* const NAMES[] = {
        "NULL",    "GETATTR",     "SETATTR", "LOOKUP", "ACCESS",   "READLINK", "READ",   "WRITE",
        "CREATE",  "MKDIR",       "SYMLINK", "MKNOD",  "REMOVE",   "RMDIR",    "RENAME", "LINK",
        "READDIR", "READDIRPLUS", "FSSTAT",  "FSINFO", "PATHCONF", "COMMIT"};
    return procedure < sizeof NAMES / sizeof *NAMES ? NAMES[procedure] : "?";
}

std::string breakdown(const Calls& calls, const Calls& base, double per, int decimals) {
    std::string out;
    for (const auto& [procedure, n] : calls.by_procedure) {
        const auto at = base.by_procedure.find(procedure);
        // Converted before subtracting, since the counts are unsigned and `base` may hold more:
        // 1500 calls less 500 over 1000 give 1.00. A procedure found only in `base` is not listed.
        const double share =
            (double(n) - double(at == base.by_procedure.end() ? 0 : at->second)) / per;
        if (share < 0.005 && share > -0.005) continue;
        char item[48];
        std::snprintf(item, sizeof item, "%s%s %.*f", out.empty() ? "" : ", ",
                      procedure_name(procedure), decimals, share);
        out += item;
    }
    return out.empty() ? "none" : out;
}

// Changes the environment of the calling process itself, hence only after the fork.
void preload_call_count(const std::string& call_log) {
    if (call_log.empty()) return;
    setenv("LD_PRELOAD", (build_dir() / "bench/libcorvane_call_count.so").c_str(), 1);
    setenv("CORVANE_CALL_LOG", call_log.c_str(), 1);
}

double run_program(const char* caller, const std::vector<std::string>& argv,
                   const std::string& input, const std::string& call_log, const std::string& note) {
    const auto t = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        // _exit leaves the stdio buffers copied from the parent unflushed; the nonzero status
        // makes the run count as failed.
        if (in < 0 || out < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        preload_call_count(call_log);
        exec_program(argv);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    const double taken = seconds(t);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: %s exited with status %d%s\n", caller, argv[0].c_str(), status,
                     note.c_str());
        return -1;
    }
    return taken;
}

void keep_best(double& best, double t) {
    // Must come first: FAILED is negative as well, so the last test would let a later good time
    // replace it.
    if (best == FAILED) return;
    if (t < 0)
        best = FAILED;
    else if (best < 0 || t < best)
        best = t;
}

std::string figure(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", t);
    return t < 0 ? "failed" : text;
}

std::string ratio(double numerator, double denominator) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", numerator / denominator);
    // A numerator of 0 still gives "0.00", while a denominator of 0 gives "-".
    return numerator < 0 || denominator <= 0 ? "-" : text;
}
