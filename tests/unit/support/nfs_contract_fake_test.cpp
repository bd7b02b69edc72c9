// The NFS contract (contract/nfs_contract.h) against the fake server, with and without the
// handle cache over its contexts.
#include "contract/nfs_contract.h"
#include "support/fake_nfs.h"

#include "platform/clock.h"

namespace {

class FakeContractServer final : public ContractServer {
  public:
    explicit FakeContractServer(bool cached) {
        use_virtual_clock();
        fake_.set_default_owner(UID, GID);
        fake_.add_dir(TOP, 0777);
        backend_.set_handle_cache(cached);
    }
    ~FakeContractServer() override { use_host_clock(); }

    void add_file(const std::string& path, const std::string& contents, uint32_t mode) override {
        fake_.add_file(TOP + path, contents, mode);
    }
    void add_dir(const std::string& path, uint32_t mode) override {
        fake_.add_dir(TOP + path, mode);
    }
    void add_hardlink(const std::string& existing, const std::string& path) override {
        fake_.add_hardlink(TOP + existing, TOP + path);
    }
    void set_owner(const std::string& path, uint32_t uid, uint32_t gid) override {
        fake_.set_owner(TOP + path, uid, gid);
    }
    void set_mode(const std::string& path, uint32_t permission_bits) override {
        fake_.set_mode(TOP + path, permission_bits);
    }
    void remove(const std::string& path) override { fake_.remove(TOP + path); }
    std::vector<std::string> names(const std::string& dir) override {
        std::vector<std::string> listed = fake_.list(dir == "/" ? TOP : TOP + dir);
        std::sort(listed.begin(), listed.end());
        return listed;
    }
    std::unique_ptr<NfsContext> mount(int uid, int gid) override {
        std::unique_ptr<NfsContext> c = backend_.init_context();
        if (!c) return c;
        configure_as_handler(*c, uid, gid);
        int mounted = 1;
        if (c->mount_async("127.0.0.1", "/export", note, &mounted) != 0) return nullptr;
        serve(*c, [&] { return mounted != 1; });
        return mounted == 0 ? std::move(c) : nullptr;
    }
    std::string client_path(const std::string& path) const override {
        return path == "/" ? TOP : TOP + path;
    }
    bool serve(NfsContext& context, const std::function<bool()>& done) override {
        while (!done()) {
            if (fake_.outstanding() == 0) return false;
            context.service(NFS_POLLIN_EVENT);
        }
        return true;
    }
    void cut_connection(NfsContext&) override { fake_.drop_connection(); }

  private:
    static void note(int status, NfsContext*, void*, void* private_data) {
        *static_cast<int*>(private_data) = status;
    }
    inline static const std::string TOP = "/top";
    FakeNfsServer fake_;
    FakeNfsBackend backend_{fake_};
};

INSTANTIATE_TEST_SUITE_P(
    Fake, NfsContract,
    ::testing::Values(ContractBackend{"fake",
                                      [](const std::string&) {
                                          return std::make_unique<FakeContractServer>(false);
                                      }},
                      ContractBackend{"fake_cached",
                                      [](const std::string&) {
                                          return std::make_unique<FakeContractServer>(true);
                                      }}),
    contract_backend_name);

} // namespace
