// What the benchmarks share: the loopback NFS server they measure against, and the handler's
// per-request log lines that count the NFS calls of each packet.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

// The export of the server that runs already (so that other runs on it go on), or else
// default_export with the server started on it through scripts/nfs-server; nothing when it
// cannot be started (no root): the benchmark then exits 77.
std::optional<std::string> bench_export(const std::string& default_export);

// The handler's per-request lines ("   %4ld: rpc=%lu t=%lums") from line `from` of the log on:
// the NFS calls of each packet type, and how many packets of each type there were. `from`
// moves past what was read.
struct PacketCalls {
    unsigned long packets = 0;
    unsigned long calls = 0;
};
std::map<long, PacketCalls> calls_by_type(const std::string& log, std::size_t& from);
