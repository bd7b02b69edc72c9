// What the benchmarks share: the NFS server they measure against, the folders they work
// in, and the handler's per-request log lines that count the NFS calls of each packet.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The address of the server the benchmarks measure against: CORVANE_NFS_HOST, as for
// scripts/nfs-server (127.0.0.1 without it; bench/latency-link's server is at another).
std::string server_host();

// The server a benchmark measures against: the one that runs already (so that other runs on it
// go on), or else one started on default_export through scripts/nfs-server and stopped again when
// this ends. No export when it cannot be started (no root): the benchmark then exits 77.
class BenchServer {
  public:
    explicit BenchServer(const std::string& default_export);
    ~BenchServer();
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    const std::optional<std::string>& export_dir() const { return export_; }

  private:
    std::optional<std::string> export_;
    bool started_ = false;
};

// The folder of a run, made afresh: empty, and writable by the handler's identity (nobody).
void fresh_folder(const std::filesystem::path& dir);

// N empty files file00000 ... in dir, and a sidecar beside every tenth when asked; made once
// (a marker beside dir tells it was), so that a large directory costs its making only once.
void make_listing_directory(const std::filesystem::path& dir, int entries, bool sidecars);

// In a child after fork: becomes the program of argv (found on PATH), or ends with 127.
[[noreturn]] void exec_program(const std::vector<std::string>& argv);

// prefix and i in five digits: "file00042".
std::string numbered(const char* prefix, int i);

// The handler's per-request lines ("   %4ld: rpc=%lu t=%lums") from line `from` of the log on:
// the NFS calls of each packet type, and how many packets of each type there were. `from`
// moves past what was read.
struct PacketCalls {
    unsigned long packets = 0;
    unsigned long calls = 0;
};
std::map<long, PacketCalls> calls_by_type(const std::string& log, std::size_t& from);
