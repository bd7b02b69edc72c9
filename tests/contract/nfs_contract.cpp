#include "contract/nfs_contract.h"

#include <cstring>

void NfsContract::SetUp() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = std::string("contract_") + info->name();
    for (char& ch : test)
        if (ch == '/') ch = '_';
    server_ = GetParam().make(test);
    if (!server_) GTEST_SKIP() << "no server for " << GetParam().name;
    if (std::string why = server_->cannot_hold(info->name()); !why.empty())
        GTEST_SKIP() << GetParam().name << ": " << why;
}

void NfsContract::TearDown() {
    context_.reset();
    server_.reset();
}

NfsContext& NfsContract::context() {
    if (!context_) context_ = server_->mount();
    EXPECT_TRUE(context_) << "the mount failed";
    return *context_;
}

ContractReply NfsContract::run(const std::function<int(ContractReply*)>& start) {
    return run(context(), start);
}

ContractReply NfsContract::run(NfsContext& c, const std::function<int(ContractReply*)>& start) {
    ContractReply reply;
    EXPECT_EQ(start(&reply), 0) << c.get_error();
    EXPECT_TRUE(server_->serve(c, [&] { return reply.calls > 0; })) << "no answer";
    EXPECT_EQ(reply.calls, 1);
    return reply;
}

void NfsContract::on_reply(int status, NfsContext*, void* data, void* private_data) {
    auto* r = static_cast<ContractReply*>(private_data);
    r->calls += 1;
    r->status = status;
    if (status < 0)
        r->text = data ? static_cast<const char*>(data) : "";
    else
        r->result = data;
}

void NfsContract::on_stat(int status, NfsContext* c, void* data, void* private_data) {
    on_reply(status, c, data, private_data);
    if (status == 0)
        std::memcpy(&static_cast<ContractReply*>(private_data)->st, data, sizeof(nfs_stat_64));
}

void configure_as_handler(NfsContext& c, int uid, int gid) {
    c.set_version(3);
    c.set_uid(uid);
    c.set_gid(gid);
    c.set_timeout(10000);
    c.set_retrans(0);
    c.set_autoreconnect(0);
}

std::string contract_backend_name(const ::testing::TestParamInfo<ContractBackend>& info) {
    return info.param.name;
}
