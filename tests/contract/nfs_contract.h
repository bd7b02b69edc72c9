// What the handler relies on in the NFS seam's answers, held against every backend: the fake
// server (tests/unit/support/nfs_contract_fake_test.cpp) and libnfs against ganesha
// (tests/integration/net/nfs_contract_ganesha_test.cpp) run the same cases
// (tests/contract/nfs_contract_test.cpp). Where the two part, the fake is wrong.
//
// A ContractServer builds the tree on the server's side, never through the client: paths are
// below the test's own directory, "/" its top, and what it makes belongs to the contract's
// identity (ContractServer::UID, GID) unless set_owner says otherwise.
#pragma once

#include "net/nfs_client.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ContractServer {
  public:
    static constexpr int UID = 65534;
    static constexpr int GID = 65534;

    virtual ~ContractServer() = default;

    virtual void add_file(const std::string& path, const std::string& contents = "",
                          uint32_t mode = 0644) = 0;
    virtual void add_dir(const std::string& path, uint32_t mode = 0755) = 0;
    virtual void add_hardlink(const std::string& existing, const std::string& path) = 0;
    virtual void set_owner(const std::string& path, uint32_t uid, uint32_t gid) = 0;
    virtual void set_mode(const std::string& path, uint32_t permission_bits) = 0;
    // Another client's removal, of the name and all below it.
    virtual void remove(const std::string& path) = 0;
    // The directory's names, sorted, without "." and "..".
    virtual std::vector<std::string> names(const std::string& dir) = 0;

    // A context with this identity, configured as the handler configures one (no reconnection,
    // no retransmission), mounted on the export; nullptr when the mount failed.
    virtual std::unique_ptr<NfsContext> mount(int uid = UID, int gid = GID) = 0;
    // The path a client gives for a path below the test's directory.
    virtual std::string client_path(const std::string& path) const = 0;
    // Services the context until done() holds; false when it does not within the deadline
    // (the fake: when nothing is left to answer).
    virtual bool serve(NfsContext& context, const std::function<bool()>& done) = 0;
    // The connection goes as when the server dies, without disturbing the server for others.
    virtual void cut_connection(NfsContext& context) = 0;
    // The uid the server takes a caller's uid for: itself, or the anonymous 65534 where the
    // export squashes it.
    virtual uint32_t seen_uid(uint32_t uid) const { return uid; }
    // Why the case cannot hold against this server (its personality), or nothing when it can.
    virtual std::string cannot_hold(const std::string& test) const {
        (void)test;
        return {};
    }
};

struct ContractBackend {
    std::string name;
    // Makes the server side of one test, in a directory of its own named after the test.
    std::function<std::unique_ptr<ContractServer>(const std::string& test)> make;
};

inline void PrintTo(const ContractBackend& backend, std::ostream* out) {
    *out << backend.name;
}

// What one call's callback reported.
struct ContractReply {
    int calls = 0;
    int status = 1; // 1: not called back
    std::string text;
    void* result = nullptr; // an NfsFile* or NfsDir*, which outlive the callback
    nfs_stat_64 st{};
};

class NfsContract : public ::testing::TestWithParam<ContractBackend> {
  public:
    // Callbacks that fill a ContractReply (on_stat: with the stat record too).
    static void on_reply(int status, NfsContext*, void* data, void* private_data);
    static void on_stat(int status, NfsContext*, void* data, void* private_data);

  protected:
    void SetUp() override;
    void TearDown() override;

    ContractServer& server() { return *server_; }
    // The test's context, mounted as the contract's identity.
    NfsContext& context();
    // Starts one call with start(reply) and serves it to its answer.
    ContractReply run(const std::function<int(ContractReply*)>& start);
    ContractReply run(NfsContext& context, const std::function<int(ContractReply*)>& start);
    std::string at(const std::string& path) const { return server_->client_path(path); }

  private:
    std::unique_ptr<ContractServer> server_;
    std::unique_ptr<NfsContext> context_;
};

// Configures a context as the handler configures one: NFSv3, the identity, a time-out, no
// retransmission and no reconnection.
void configure_as_handler(NfsContext& context, int uid, int gid);

// The name gtest gives each backend's cases.
std::string contract_backend_name(const ::testing::TestParamInfo<ContractBackend>& info);
