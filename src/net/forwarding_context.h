// A context over another whose configuration, error and event calls pass to the one beneath
// unchanged: a context that adds to the calls derives from it and overrides only what it does
// itself.
#pragma once

#include "net/nfs_client.h"

#include <memory>
#include <utility>

class ForwardingContext : public NfsContext {
  public:
    explicit ForwardingContext(std::unique_ptr<NfsContext> inner) : inner_(std::move(inner)) {}

    void set_version(int version) override { inner_->set_version(version); }
    void set_uid(int uid) override { inner_->set_uid(uid); }
    void set_gid(int gid) override { inner_->set_gid(gid); }
    void set_timeout(int milliseconds) override { inner_->set_timeout(milliseconds); }
    void set_retrans(int retrans) override { inner_->set_retrans(retrans); }
    void set_readmax(uint64_t bytes) override { inner_->set_readmax(bytes); }
    void set_writemax(uint64_t bytes) override { inner_->set_writemax(bytes); }
    void set_autoreconnect(int retries) override { inner_->set_autoreconnect(retries); }
    void set_call_counter(NfsCallCounter counter, void* private_data) override {
        inner_->set_call_counter(counter, private_data);
    }
    uint64_t get_readmax() override { return inner_->get_readmax(); }
    uint64_t get_writemax() override { return inner_->get_writemax(); }
    const char* get_error() override { return inner_->get_error(); }
    int get_fd() override { return inner_->get_fd(); }
    int which_events() override { return inner_->which_events(); }
    int service(int revents) override { return inner_->service(revents); }
    const char* no_delay_error() override { return inner_->no_delay_error(); }

  protected:
    std::unique_ptr<NfsContext> inner_;
};
