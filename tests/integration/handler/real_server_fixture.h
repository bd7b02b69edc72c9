// A handler on the host clock and the real libnfs backend, against the integration server
// (scripts/nfs-server), driven through the host dos layer. The handler mounts the export itself;
// each test works in a directory of its own below it, made on the export's disk, and reaches it
// by name ("<dir>/Alpha"). Real time passes here: waits poll for an event with a deadline.
//
// The tests run in parallel. A fixture that says it disturbs the server (stops, restarts or floods
// it) gets a server of its own on the same export (OwnServer), so no test sees another one's
// outage.
#pragma once

#include "integration/support/server_tree.h"

#include "platform/dos_client.h"
#include "platform/host_dos.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Polls the condition every 10 ms until it holds or the time is up; its last value.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// The server through scripts/nfs-server.
namespace nfs_server {
// ganesha's pid, or 0 when it does not run.
pid_t pid();
// Runs "scripts/nfs-server <arguments>"; true on exit 0. Its output is added to *output.
bool run(const std::string& arguments, std::string* output = nullptr);
} // namespace nfs_server

// A server of the test's own, for a test that stops, restarts or floods its server: the calling
// thread moves into a network namespace of its own (the threads it starts later follow it), and
// scripts/nfs-server serves the run's export there, on ADDRESS, with its files in a run
// directory of the test's. While it lives the environment names it (CORVANE_NFS_HOST,
// CORVANE_NFS_RUN), so nfs_server::run and pid reach it; it is stopped and the thread goes back
// to its namespace when it ends. So such a test runs beside all the others.
class OwnServer {
  public:
    static constexpr const char* ADDRESS = "198.18.9.1";

    OwnServer() = default;
    ~OwnServer();
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    // Empty once the server answers, else why it does not.
    std::string start(const std::string& export_dir, const std::filesystem::path& run_dir);

  private:
    int home_ = -1; // the thread's network namespace before
    std::filesystem::path run_dir_;
    bool started_ = false;
    std::vector<std::pair<std::string, std::string>> environment_; // as it was
};

// Stops the server with SIGSTOP for as long as it lives, or until resume(); the server then
// gets SIGCONT whatever way the test leaves its scope.
class StoppedServer {
  public:
    StoppedServer();
    ~StoppedServer() { resume(); }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    bool stopped() const { return pid_ != 0; }
    void resume();

  private:
    pid_t pid_ = 0;
};

// Ends the server with "stop" for as long as it lives, or until start(); it is started again on
// the same export whatever way the test leaves its scope.
class DownServer {
  public:
    explicit DownServer(std::string export_dir);
    ~DownServer() { start(); }
    DownServer(const DownServer&) = delete;
    DownServer& operator=(const DownServer&) = delete;
    bool down() const { return down_; }
    // True when the server answers again.
    bool start();

  private:
    std::string export_;
    bool down_ = false;
};

// User and system CPU time a thread of this process has used, in seconds; -1 when the thread
// is not known.
double thread_cpu_seconds(pid_t tid);

class RealServerHandler : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Tests that stop or end the server say so, and get a server of their own (OwnServer); so
    // do tests that race another client against the handler and need the server's whole
    // attention.
    virtual bool disturbs_server() const { return false; }

    // Starts the handler on the export with the log in the test's folder; options are added to
    // the start-up string (TIMEOUT=2 unless given).
    PacketResult start(const std::string& options = "TIMEOUT=2");

    MsgPort* port() const { return handler_.node ? handler_.node->dn_Task : nullptr; }
    StartedHandler& handler() { return handler_; }
    // The host thread of the handler process, known once it has started.
    pid_t handler_tid() const { return handler_tid_.load(); }

    // The calls a program makes on the handler's port.
    DosClient dos() const { return DosClient(port()); }
    // A packet as given, for what no program call sends.
    PacketResult send(LONG type, std::initializer_list<SIPTR> args = {});
    // A name for a packet sent by hand, kept until the handler has ended.
    BSTR name(const std::string& text);
    // Lock; a lock it gets is freed before the handler ends.
    PacketResult locate(BPTR dir, const std::string& text);
    // A lock the test expects to get; freed before the handler ends.
    BPTR lock(BPTR dir, const std::string& text);
    BPTR keep(PacketResult r);

    // Frees the locks, expects ACTION_DIE accepted and the log ended by it.
    void end_handler();

    // The test's directory: as a name for the handler, on the export's disk, and as another
    // client makes and sees it whatever the server's personality (the one way for the tests
    // that run on the in-memory back end too).
    std::string remote(const std::string& below = "") const;
    std::filesystem::path local(const std::string& below = "") const;
    ServerTree& tree() { return *tree_; }
    const std::string& server() const { return server_; }
    const std::string& export_dir() const { return export_; }

    std::vector<std::string> log_messages() const; // without the time stamps
    // The RPCs the per-request lines of the log give packets of this type.
    unsigned long rpc_of(long type) const;
    bool log_has(const std::string& message) const;
    size_t count_lines(const std::string& prefix) const;
    // Waits until count lines begin with the prefix.
    bool wait_for_log(const std::string& prefix, std::chrono::milliseconds limit,
                      size_t count = 1) const;
    std::string log_path() const { return (folder_ / "handler.log").string(); }

    static constexpr const char* DEVICE = "NFS0";

  private:
    std::string server_;
    std::string export_;
    std::string dir_name_;
    std::unique_ptr<ServerTree> tree_;
    std::filesystem::path folder_;
    std::unique_ptr<OwnServer> own_server_;
    StartedHandler handler_;
    std::atomic<pid_t> handler_tid_{0};
    std::vector<BPTR> held_;
    std::vector<BSTR> names_;
};
