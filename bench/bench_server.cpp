/*
 * Drives the server script through a shell, prepares directories on the local file system and
 * parses the handler's log. A BenchServer has to outlive the work done on its export, since its
 * destructor may stop the server. The log reader keeps no state of its own: the caller holds the
 * line position between calls.
 */
#include "bench_server.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

const std::string SCRIPT = std::string(CORVANE_SOURCE_DIR) + "/scripts/nfs-server";

// "running: pid N, export DIR, ..." when a server runs.
std::string running_export() {
    std::string status;
    if (FILE* out = popen((SCRIPT + " status 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, out))
            status += buffer;
        if (pclose(out) != 0) return "";
    }
    const std::string from = "export ";
    const std::size_t at = status.find(from);
    if (at == std::string::npos) return "";
    // With "export /srv/a, x" at offset 15, the path starts at 22 and the comma is at 28, so 28 -
    // 15 - 7 = 6 characters are taken.
    return status.substr(at + from.size(), status.find(',', at) - at - from.size());
}

} // namespace

std::string server_host() {
    const char* host = std::getenv("CORVANE_NFS_HOST");
    return host && *host ? host : "127.0.0.1";
}

BenchServer::BenchServer(const std::string& default_export) {
    if (std::string running = running_export(); !running.empty()) {
        // started_ stays false here, so the destructor leaves this server running.
        export_ = running;
        return;
    }
    if (std::system((SCRIPT + " start " + default_export + " >/dev/null 2>&1").c_str()) != 0)
        return;
    export_ = default_export;
    started_ = true;
}

BenchServer::~BenchServer() {
    if (started_) (void)std::system((SCRIPT + " stop >/dev/null 2>&1").c_str());
}

void fresh_folder(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);
}

void make_listing_directory(const std::filesystem::path& dir, int entries, bool sidecars) {
    namespace fs = std::filesystem;
    // The marker records neither entries nor sidecars, so each combination needs a dir name of its
    // own. It is written last, so an interrupted fill is redone.
    const fs::path done = dir.string() + ".made";
    if (fs::exists(done)) return;
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int i = 0; i < entries; ++i) {
        const std::string name = numbered("file", i);
        std::ofstream(dir / name).flush();
        if (sidecars && i % 10 == 0)
            std::ofstream(dir / (name + ".uaem"))
                << "-s--rwed 2024-03-05 14:07:09.50 sidecar of " << name << "\n";
    }
    std::ofstream(done).flush();
}

void exec_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be flushed twice.
    _exit(127);
}

std::string numbered(const char* prefix, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%05d", prefix, i);
    return name;
}

std::map<long, PacketCalls> calls_by_type(const std::string& log, std::size_t& from) {
    std::map<long, PacketCalls> calls;
    std::ifstream in(log);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
        if (n < from) continue;
        long type = 0;
        unsigned long rpc = 0;
        if (line.size() > 12 && std::sscanf(line.c_str() + 12, " %ld: rpc=%lu", &type, &rpc) == 2) {
            calls[type].packets += 1;
            calls[type].calls += rpc;
        }
    }
    from = n;
    return calls;
}
