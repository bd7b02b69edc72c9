// The NFS contract (contract/nfs_contract.h) against libnfs and the run's ganesha: the tree is
// made on the export's disk, below a directory of the test's own.
#include "contract/nfs_contract.h"

#include "net/libnfs_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

class GaneshaContractServer final : public ContractServer {
  public:
    GaneshaContractServer(std::string server, std::string export_dir, const std::string& test)
        : server_(std::move(server)), export_(std::move(export_dir)), name_(test),
          top_(fs::path(export_) / test) {
        fs::remove_all(top_);
        fs::create_directory(top_);
        fs::permissions(top_, fs::perms::all);
    }
    ~GaneshaContractServer() override { fs::remove_all(top_); }

    void add_file(const std::string& path, const std::string& contents, uint32_t mode) override {
        std::ofstream(local(path), std::ios::binary) << contents;
        own(path, mode);
    }
    void add_dir(const std::string& path, uint32_t mode) override {
        fs::create_directories(local(path));
        own(path, mode);
    }
    void add_hardlink(const std::string& existing, const std::string& path) override {
        fs::create_hard_link(local(existing), local(path));
    }
    void set_owner(const std::string& path, uint32_t uid, uint32_t gid) override {
        EXPECT_EQ(::lchown(local(path).c_str(), uid, gid), 0) << path;
    }
    void set_mode(const std::string& path, uint32_t permission_bits) override {
        fs::permissions(local(path), fs::perms(permission_bits & 07777));
    }
    void remove(const std::string& path) override { fs::remove_all(local(path)); }
    std::vector<std::string> names(const std::string& dir) override {
        std::vector<std::string> out;
        for (const fs::directory_entry& e : fs::directory_iterator(local(dir)))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::unique_ptr<NfsContext> mount(int uid, int gid) override {
        auto c = std::make_unique<LibnfsContext>(nfs_init_context());
        c->set_version(3);
        c->set_uid(uid);
        c->set_gid(gid);
        c->set_timeout(10000);
        c->set_retrans(0);
        c->set_autoreconnect(0);
        int mounted = 1;
        if (c->mount_async(server_.c_str(), export_.c_str(), note, &mounted) != 0) return nullptr;
        serve(*c, [&] { return mounted != 1; });
        if (mounted != 0) return nullptr;
        return c;
    }
    std::string client_path(const std::string& path) const override {
        return "/" + name_ + (path == "/" ? "" : path);
    }
    bool serve(NfsContext& c, const std::function<bool()>& done) override {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            int revents = 0;
            if (int fd = c.get_fd(); fd >= 0) {
                int wanted = c.which_events();
                pollfd p{fd,
                         short((wanted & NFS_POLLIN_EVENT ? POLLIN : 0) |
                               (wanted & NFS_POLLOUT_EVENT ? POLLOUT : 0)),
                         0};
                if (poll(&p, 1, 100) > 0)
                    revents = (p.revents & (POLLIN | POLLHUP | POLLERR) ? NFS_POLLIN_EVENT : 0) |
                              (p.revents & POLLOUT ? NFS_POLLOUT_EVENT : 0);
            }
            if (c.service(revents) < 0) return done();
        }
        return true;
    }
    void cut_connection(NfsContext& c) override {
        // The library cannot tell this from a server that died; the server serves on.
        EXPECT_EQ(::shutdown(c.get_fd(), SHUT_RDWR), 0);
    }

  private:
    static void note(int status, NfsContext*, void*, void* private_data) {
        *static_cast<int*>(private_data) = status;
    }
    fs::path local(const std::string& path) const {
        return path == "/" ? top_ : top_ / path.substr(1);
    }
    void own(const std::string& path, uint32_t mode) {
        fs::permissions(local(path), fs::perms(mode & 07777));
        set_owner(path, UID, GID);
    }

    std::string server_, export_, name_;
    fs::path top_;
};

std::unique_ptr<ContractServer> ganesha(const std::string& test) {
    std::string marker = env("CORVANE_NFS_SKIP_MARKER");
    if (!marker.empty() && fs::exists(marker)) {
        std::ifstream in(marker);
        std::string why{std::istreambuf_iterator<char>(in), {}};
        if (!why.empty()) std::cerr << "no NFS server: " << why << "\n";
        return nullptr;
    }
    std::string server = env("CORVANE_NFS_SERVER"), export_dir = env("CORVANE_NFS_EXPORT");
    if (server.empty() || export_dir.empty()) {
        ADD_FAILURE() << "run through ctest";
        return nullptr;
    }
    return std::make_unique<GaneshaContractServer>(server, export_dir, test);
}

INSTANTIATE_TEST_SUITE_P(Ganesha, NfsContract,
                         ::testing::Values(ContractBackend{"ganesha_vfs", ganesha}),
                         contract_backend_name);

} // namespace
