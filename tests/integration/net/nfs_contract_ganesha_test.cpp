// The NFS contract (contract/nfs_contract.h) against libnfs and the run's ganesha, in the
// personality CORVANE_NFS_PERSONALITY names (scripts/nfs-server; vfs unless set): the tree is
// made below a directory of the test's own, on the export's disk, or over NFS as root where the
// back end keeps nothing on disk (mem).
#include "contract/nfs_contract.h"

#include "net/libnfs_backend.h"

#include <nfsc/libnfs.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

std::string personality() {
    std::string p = env("CORVANE_NFS_PERSONALITY");
    return p.empty() ? "vfs" : p;
}

// The client side, whatever builds the tree.
class GaneshaContractServer : public ContractServer {
  public:
    GaneshaContractServer(std::string server, std::string export_dir, std::string test)
        : server_(std::move(server)), export_(std::move(export_dir)), name_(std::move(test)) {}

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

    uint32_t seen_uid(uint32_t uid) const override {
        const std::string p = personality();
        if (p == "all_squash" || (p == "root_squash" && uid == 0)) return 65534;
        return uid;
    }

  protected:
    static void note(int status, NfsContext*, void*, void* private_data) {
        *static_cast<int*>(private_data) = status;
    }

    std::string server_, export_, name_;
};

// The tree on the export's disk, behind the server's back.
class DiskContractServer final : public GaneshaContractServer {
  public:
    DiskContractServer(std::string server, std::string export_dir, const std::string& test)
        : GaneshaContractServer(std::move(server), std::move(export_dir), test),
          top_(fs::path(export_) / test) {
        fs::remove_all(top_);
        fs::create_directory(top_);
        fs::permissions(top_, fs::perms::all);
    }
    ~DiskContractServer() override { fs::remove_all(top_); }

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

  private:
    fs::path local(const std::string& path) const {
        return path == "/" ? top_ : top_ / path.substr(1);
    }
    void own(const std::string& path, uint32_t mode) {
        fs::permissions(local(path), fs::perms(mode & 07777));
        set_owner(path, UID, GID);
    }

    fs::path top_;
};

// The tree made by another client, as root, with the library's own calls that wait.
class OverNfsContractServer final : public GaneshaContractServer {
  public:
    OverNfsContractServer(std::string server, std::string export_dir, const std::string& test)
        : GaneshaContractServer(std::move(server), std::move(export_dir), test),
          root_(nfs_init_context()) {
        nfs_set_uid(root_, 0);
        nfs_set_gid(root_, 0);
        if (nfs_mount(root_, server_.c_str(), export_.c_str()) != 0) {
            ADD_FAILURE() << "mount as root: " << nfs_get_error(root_);
            return;
        }
        check(nfs_mkdir2(root_, at("/").c_str(), 0777), "mkdir /");
        check(nfs_chmod(root_, at("/").c_str(), 0777), "chmod /");
    }
    // What the test made stays in the server's memory, under a name of this run's own, until
    // the server ends.
    ~OverNfsContractServer() override { nfs_destroy_context(root_); }

    void add_file(const std::string& path, const std::string& contents, uint32_t mode) override {
        nfsfh* fh = nullptr;
        if (!check(nfs_creat(root_, at(path).c_str(), int(mode), &fh), "creat " + path)) return;
        if (!contents.empty())
            check(nfs_write(root_, fh, contents.size(), const_cast<char*>(contents.data())),
                  "write " + path);
        nfs_close(root_, fh);
        own(path, mode);
    }
    void add_dir(const std::string& path, uint32_t mode) override {
        check(nfs_mkdir2(root_, at(path).c_str(), int(mode)), "mkdir " + path);
        own(path, mode);
    }
    void add_hardlink(const std::string& existing, const std::string& path) override {
        check(nfs_link(root_, at(existing).c_str(), at(path).c_str()), "link " + path);
    }
    void set_owner(const std::string& path, uint32_t uid, uint32_t gid) override {
        check(nfs_lchown(root_, at(path).c_str(), int(uid), int(gid)), "chown " + path);
    }
    void set_mode(const std::string& path, uint32_t permission_bits) override {
        check(nfs_chmod(root_, at(path).c_str(), int(permission_bits & 07777)), "chmod " + path);
    }
    void remove(const std::string& path) override {
        nfs_stat_64 st{};
        if (nfs_lstat64(root_, at(path).c_str(), &st) != 0) return;
        if (S_ISDIR(st.nfs_mode))
            check(nfs_rmdir(root_, at(path).c_str()), "rmdir " + path); // empty ones only
        else
            check(nfs_unlink(root_, at(path).c_str()), "unlink " + path);
    }
    std::vector<std::string> names(const std::string& dir) override {
        std::vector<std::string> out;
        nfsdir* listing = nullptr;
        if (!check(nfs_opendir(root_, at(dir).c_str(), &listing), "opendir " + dir)) return out;
        while (nfsdirent* e = nfs_readdir(root_, listing))
            if (std::string(e->name) != "." && std::string(e->name) != "..")
                out.emplace_back(e->name);
        nfs_closedir(root_, listing);
        std::sort(out.begin(), out.end());
        return out;
    }

    // What the in-memory back end answers otherwise than a server on a disk.
    std::string cannot_hold(const std::string& test) const override {
        if (test.starts_with("RefusedCalls"))
            return "a name longer than 255 bytes is looked for: NFS3ERR_NOENT, not "
                   "NFS3ERR_NAMETOOLONG";
        if (test.starts_with("RenameFollows"))
            return "a rename never replaces its target: onto a file NFS3ERR_IO, onto a "
                   "directory or a directory onto a file NFS3ERR_EXIST";
        return {};
    }

  private:
    std::string at(const std::string& path) const { return client_path(path); }
    bool check(int result, const std::string& what) {
        if (result >= 0) return true;
        ADD_FAILURE() << what << ": " << nfs_get_error(root_);
        return false;
    }
    void own(const std::string& path, uint32_t mode) {
        set_mode(path, mode);
        set_owner(path, UID, GID);
    }

    nfs_context* root_;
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
    if (personality() == "mem") // a name of this run's own: nothing of an earlier run is removed
        return std::make_unique<OverNfsContractServer>(server, export_dir,
                                                       test + "_" + std::to_string(getpid()));
    return std::make_unique<DiskContractServer>(server, export_dir, test);
}

INSTANTIATE_TEST_SUITE_P(Ganesha, NfsContract,
                         ::testing::Values(ContractBackend{"ganesha_" + personality(), ganesha}),
                         contract_backend_name);

} // namespace
