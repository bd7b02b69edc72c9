#include "real_server_fixture.h"

#include "net/nfs_client.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/exec.h"
#include "process/lifecycle.h"
#include "support/handler_log.h"
#include "support/test_folder.h"

#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The script sits in the source tree, three folders above this file.
std::string script_path() {
    return (fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "scripts" / "nfs-server")
        .lexically_normal()
        .string();
}

// Runs the command with sh -c; true on exit 0. Its standard output is added to *output.
bool run_shell(const std::string& command, std::string* output) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    if (child == 0) {
        // A server started from here must not inherit the handler's sockets.
        dup2(out[1], 1);
        close_range(3, ~0U, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, size_t(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) *output += text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace nfs_server {

bool run(const std::string& arguments, std::string* output) {
    return run_shell("exec " + script_path() + " " + arguments + " 2>&1", output);
}

pid_t pid() {
    std::string text;
    if (!run("pid", &text)) return 0;
    return static_cast<pid_t>(std::atol(text.c_str()));
}

} // namespace nfs_server

namespace {

// Whether every thread of the process is stopped by a signal. kill() returns before the stop
// has taken effect, and a thread still running could answer one more call.
bool all_threads_stopped(pid_t pid) {
    std::error_code error;
    for (const fs::directory_entry& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "stat");
        std::string stat{std::istreambuf_iterator<char>(in), {}};
        size_t end = stat.rfind(')');
        if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'T')
            return false;
    }
    return !error;
}

} // namespace

OwnServer::~OwnServer() {
    if (started_) {
        std::string output;
        if (!nfs_server::run("stop", &output)) ADD_FAILURE() << "nfs-server stop: " << output;
        // Its log stays for a test that failed.
        else if (!::testing::Test::HasFailure())
            fs::remove_all(run_dir_);
    }
    for (const auto& [name, value] : environment_)
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    if (home_ >= 0) {
        if (setns(home_, CLONE_NEWNET) != 0)
            ADD_FAILURE() << "back to the test's network namespace: " << std::strerror(errno);
        close(home_);
    }
}

std::string OwnServer::start(const std::string& export_dir, const fs::path& run_dir) {
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) return std::string("/proc/thread-self/ns/net: ") + std::strerror(errno);
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("no network namespace for the test's server: ") + std::strerror(errno);
    std::string output;
    if (!run_shell(std::string("ip link set lo up && ip addr add ") + ADDRESS + "/32 dev lo 2>&1",
                   &output))
        return "the test's network namespace: " + output;
    for (const char* name : {"CORVANE_NFS_HOST", "CORVANE_NFS_RUN"})
        environment_.emplace_back(name, env(name));
    setenv("CORVANE_NFS_HOST", ADDRESS, 1);
    setenv("CORVANE_NFS_RUN", run_dir.c_str(), 1);
    run_dir_ = run_dir;
    started_ = true;
    (void)nfs_server::run("stop"); // one an earlier run of the test left behind
    std::string personality = env("CORVANE_NFS_PERSONALITY");
    if (!personality.empty()) personality = "--personality " + personality + " ";
    if (!nfs_server::run("start " + personality + export_dir, &output))
        return "nfs-server start: " + output;
    return {};
}

StoppedServer::StoppedServer() {
    pid_t p = nfs_server::pid();
    if (p == 0 || kill(p, SIGSTOP) != 0) return;
    pid_ = p;
    if (!wait_until([p] { return all_threads_stopped(p); }, std::chrono::seconds(2))) resume();
}

void StoppedServer::resume() {
    if (pid_ != 0) kill(pid_, SIGCONT);
    pid_ = 0;
}

DownServer::DownServer(std::string export_dir) : export_(std::move(export_dir)) {
    std::string output;
    down_ = nfs_server::run("stop", &output);
    if (!down_) ADD_FAILURE() << "nfs-server stop: " << output;
}

bool DownServer::start() {
    if (!down_) return true;
    std::string output;
    down_ = !nfs_server::run("start " + export_, &output);
    if (down_) ADD_FAILURE() << "nfs-server start: " << output;
    return !down_;
}

double thread_cpu_seconds(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat{std::istreambuf_iterator<char>(in), {}};
    // The name in parentheses may hold blanks; the fields after it are state, ppid, ... with
    // utime and stime 12th and 13th.
    size_t end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end + 1));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12) ticks += std::atol(field.c_str());
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

void RealServerHandler::SetUp() {
    std::string marker = env("CORVANE_NFS_SKIP_MARKER");
    if (!marker.empty() && fs::exists(marker)) {
        std::ifstream in(marker);
        GTEST_SKIP() << "no NFS server: " << in.rdbuf();
    }
    server_ = env("CORVANE_NFS_SERVER");
    export_ = env("CORVANE_NFS_EXPORT");
    ASSERT_FALSE(server_.empty() || export_.empty()) << "run through ctest";

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_name_ = std::string("handler_") + info->name();
    for (char& c : dir_name_)
        if (c == '/') c = '_';
    folder_ = fresh_test_folder();
    if (disturbs_server()) {
        own_server_ = std::make_unique<OwnServer>();
        std::string why = own_server_->start(export_, export_ + ".servers/" + dir_name_);
        ASSERT_TRUE(why.empty()) << why;
        server_ = OwnServer::ADDRESS;
    }

    use_host_clock();
    set_nfs_backend(nullptr);
    adopt_current_thread("tester");

    tree_ = server_tree(server_, export_, dir_name_);
}

void RealServerHandler::TearDown() {
    bool ended = true;
    if (handler_.process && !process_has_ended(handler_.process)) {
        for (BPTR l : held_)
            (void)dos().UnLock(l);
        held_.clear();
        if (dos().Die().res1 != DOSTRUE) {
            // Orphaned, it ends by itself at its next orphan check unless something is still in
            // use; then it is left running rather than waited for without end.
            remove_device_node(handler_.node);
            ended = wait_until([this] { return process_has_ended(handler_.process); },
                               std::chrono::seconds(12));
            if (!ended) ADD_FAILURE() << "the handler refused to end and was left running";
        }
    }
    if (ended) {
        finish_handler(handler_);
        for (BSTR b : names_)
            FreeVec(BADDR(b));
        names_.clear();
    }
    if (HasFailure() && !folder_.empty()) {
        std::ifstream in(log_path());
        std::cout << "---- handler log ----\n" << in.rdbuf() << "---------------------\n";
    }
    tree_.reset();
    own_server_.reset();
    if (!folder_.empty()) fs::remove_all(folder_);
}

PacketResult RealServerHandler::start(const std::string& options) {
    MountEntry entry;
    entry.device_name = DEVICE;
    entry.startup =
        "SERVER=" + server_ + " EXPORT=" + export_ + " " + options + " LOG=" + log_path();
    entry.handler = [this] {
        handler_tid_.store(gettid());
        handler_main();
    };
    handler_ = start_handler(entry);
    return handler_.startup_reply;
}

PacketResult RealServerHandler::send(LONG type, std::initializer_list<SIPTR> args) {
    return send_packet(port(), type, args);
}

BSTR RealServerHandler::name(const std::string& text) {
    names_.push_back(make_bstr(text));
    return names_.back();
}

PacketResult RealServerHandler::locate(BPTR dir, const std::string& text) {
    PacketResult r = dos().Lock(dir, text);
    if (r.res1) held_.push_back(r.res1);
    return r;
}

BPTR RealServerHandler::lock(BPTR dir, const std::string& text) {
    PacketResult r = locate(dir, text);
    EXPECT_NE(r.res1, 0) << text << ": error " << r.res2;
    return r.res1;
}

BPTR RealServerHandler::keep(PacketResult r) {
    EXPECT_NE(r.res1, 0) << "error " << r.res2;
    if (r.res1) held_.push_back(r.res1);
    return r.res1;
}

void RealServerHandler::end_handler() {
    for (BPTR l : held_)
        EXPECT_EQ(dos().UnLock(l).res1, DOSTRUE);
    held_.clear();
    ASSERT_EQ(dos().Die().res1, DOSTRUE);
    finish_handler(handler_);
    std::vector<std::string> lines = log_messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "==== uscita (ACTION_DIE) ====");
}

std::string RealServerHandler::remote(const std::string& below) const {
    return below.empty() ? dir_name_ : dir_name_ + "/" + below;
}

fs::path RealServerHandler::local(const std::string& below) const {
    fs::path p = fs::path(export_) / dir_name_;
    return below.empty() ? p : p / below;
}

std::vector<std::string> RealServerHandler::log_messages() const {
    return log_file_messages(log_path());
}

bool RealServerHandler::log_has(const std::string& message) const {
    return log_file_has(log_path(), message);
}

size_t RealServerHandler::count_lines(const std::string& prefix) const {
    return log_file_count(log_path(), prefix);
}

bool RealServerHandler::wait_for_log(const std::string& prefix, std::chrono::milliseconds limit,
                                     size_t count) const {
    return wait_until([&] { return count_lines(prefix) >= count; }, limit);
}

unsigned long RealServerHandler::rpc_of(long type) const {
    unsigned long sum = 0;
    for (const std::string& line : log_messages()) {
        long t = 0;
        unsigned long rpc = 0;
        if (std::sscanf(line.c_str(), " %ld: rpc=%lu", &t, &rpc) == 2 && t == type) sum += rpc;
    }
    return sum;
}
