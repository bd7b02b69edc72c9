// The NFS contract (contract/nfs_contract.h) against libnfs and the run's ganesha, in the
// personality CORVANE_NFS_PERSONALITY names (scripts/nfs-server; vfs unless set): the tree is
// made below a directory of the test's own, on the export's disk, or over NFS as root where the
// back end keeps nothing on disk (mem).
#include "contract/nfs_contract.h"

#include "integration/support/server_tree.h"
#include "integration/support/service_until.h"
#include "net/libnfs_backend.h"

#include <nfsc/libnfs.h>

#include <sys/socket.h>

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

// Contexts on the real library; the tree made behind the server's back
// (integration/support/server_tree.h).
class GaneshaContractServer final : public ContractServer {
  public:
    GaneshaContractServer(std::string server, std::string export_dir, const std::string& test,
                          bool cached)
        : server_(std::move(server)), export_(std::move(export_dir)), name_(test), cached_(cached),
          tree_(server_tree(server_, export_, test)) {}

    void add_file(const std::string& path, const std::string& contents, uint32_t mode) override {
        tree_->write_file(rel(path), contents, mode);
        tree_->set_owner(rel(path), UID, GID);
    }
    void add_dir(const std::string& path, uint32_t mode) override {
        tree_->make_dirs(rel(path), mode);
        tree_->set_owner(rel(path), UID, GID);
    }
    void add_hardlink(const std::string& existing, const std::string& path) override {
        tree_->link(rel(existing), rel(path));
    }
    void set_owner(const std::string& path, uint32_t uid, uint32_t gid) override {
        tree_->set_owner(rel(path), uid, gid);
    }
    void set_mode(const std::string& path, uint32_t permission_bits) override {
        tree_->set_mode(rel(path), permission_bits);
    }
    void remove(const std::string& path) override { tree_->remove_all(rel(path)); }
    std::vector<std::string> names(const std::string& dir) override {
        return tree_->names(rel(dir));
    }

    // The library's context alone, or (cached) with the handle cache over it, as the product
    // makes its contexts.
    std::unique_ptr<NfsContext> mount(int uid, int gid) override {
        std::unique_ptr<NfsContext> c = cached_
                                            ? LibnfsBackend().init_context()
                                            : std::make_unique<LibnfsContext>(nfs_init_context());
        if (!c) return c;
        configure_as_handler(*c, uid, gid);
        int mounted = 1;
        if (c->mount_async(server_.c_str(), export_.c_str(), note, &mounted) != 0) return nullptr;
        serve(*c, [&] { return mounted != 1; });
        if (mounted != 0) return nullptr;
        return c;
    }
    std::string client_path(const std::string& path) const override {
        return "/" + name_ + (path == "/" ? "" : path);
    }
    // The deadline only tells a hang: beside the other tests, which run in parallel with
    // servers of their own on the same disk, the server once took more than ten seconds to
    // answer a call in the handle of a directory just removed.
    bool serve(NfsContext& c, const std::function<bool()>& done) override {
        return service_until(c, done, std::chrono::seconds(30));
    }
    void cut_connection(NfsContext& c) override {
        // The library cannot tell this from a server that died; the server serves on.
        EXPECT_EQ(::shutdown(c.get_fd(), SHUT_RDWR), 0);
    }

    uint32_t seen_uid(uint32_t uid) const override {
        const std::string p = server_personality();
        if (p == "all_squash" || (p == "root_squash" && uid == 0)) return 65534;
        return uid;
    }

    // What the in-memory back end answers otherwise than a server on a disk.
    std::string cannot_hold(const std::string& test) const override {
        if (server_personality() != "mem") return {};
        if (test.starts_with("RefusedCalls"))
            return "a name longer than 255 bytes is looked for: NFS3ERR_NOENT, not "
                   "NFS3ERR_NAMETOOLONG";
        if (test.starts_with("RenameFollows"))
            return "a rename never replaces its target: onto a file NFS3ERR_IO, onto a "
                   "directory or a directory onto a file NFS3ERR_EXIST";
        return {};
    }

  private:
    static void note(int status, NfsContext*, void*, void* private_data) {
        *static_cast<int*>(private_data) = status;
    }
    static std::string rel(const std::string& path) { return path.substr(1); }

    std::string server_, export_, name_;
    bool cached_;
    std::unique_ptr<ServerTree> tree_;
};

std::unique_ptr<ContractServer> ganesha(const std::string& test, bool cached) {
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
    return std::make_unique<GaneshaContractServer>(server, export_dir, test, cached);
}

INSTANTIATE_TEST_SUITE_P(
    Ganesha, NfsContract,
    ::testing::Values(ContractBackend{"ganesha_" + server_personality(),
                                      [](const std::string& test) { return ganesha(test, false); }},
                      ContractBackend{"ganesha_" + server_personality() + "_cached",
                                      [](const std::string& test) { return ganesha(test, true); }}),
    contract_backend_name);

} // namespace
