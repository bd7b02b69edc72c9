// What the benchmarks that time whole processes share: running a program to its end, with its
// RPC calls recorded by the preloaded libcorvane_call_count.so, reading that call log back by
// NFS procedure, and the best times and figures of their tables.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The seconds from `since` to now.
double seconds(std::chrono::steady_clock::time_point since);

// Where the other programs are: corvane beside bench/, the rest in bench/ with this one.
std::filesystem::path build_dir();

// The calls recorded by the preloaded library, by procedure of the NFS program.
struct Calls {
    std::map<unsigned, unsigned long> by_procedure;
    unsigned long total() const {
        unsigned long sum = 0;
        for (const auto& [procedure, n] : by_procedure)
            sum += n;
        return sum;
    }
};

// The NFS calls of the call log from line `from` on; `from` moves past them. None when the
// process made none and so wrote no log.
Calls read_calls(const std::string& log, std::size_t& from);
// The NFS calls of the whole call log.
Calls read_calls(const std::string& log);

// The NFS version 3 name of a procedure, "?" for one past COMMIT.
const char* procedure_name(unsigned procedure);

// "LOOKUP 2.00, READ 1.00": each procedure's calls over `per`, less those of `base`, with
// `decimals` digits after the point; "none" when no procedure is left.
std::string breakdown(const Calls& calls, const Calls& base, double per, int decimals);

// In a child after fork: the program it becomes records its RPC calls in `call_log` (nothing
// when it is empty).
void preload_call_count(const std::string& call_log);

// A program run to its end: standard input from `input`, standard output to /dev/null, with
// the call log preloaded when `call_log` is given; its time, negative when it failed. A failure
// is told on standard error as "CALLER: PROGRAM exited with status N", `note` after it.
double run_program(const char* caller, const std::vector<std::string>& argv,
                   const std::string& input, const std::string& call_log,
                   const std::string& note = "");

constexpr double FAILED = -2; // a run of the figure failed: no figure

// Keeps the least time; -1 before the first, FAILED for good once a run failed.
void keep_best(double& best, double t);

// A time in the tables: "0.123", or "failed".
std::string figure(double t);

// numerator / denominator in the tables: "1.23", or "-" when either has no figure.
std::string ratio(double numerator, double denominator);
