// A handler process on the virtual clock and the in-memory NFS server, driven through the host
// dos layer the way programs drive it: the test starts it from a mount entry, makes the calls
// programs make (or sends packets of its own), advances time tick by tick and reads the log the
// handler wrote. The server is "127.0.0.1" exporting "/export" (see STARTUP).
#pragma once

#include "platform/clock.h"
#include "platform/dos_client.h"
#include "platform/host_dos.h"
#include "support/fake_nfs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

class HandlerFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a handler for the device with the start-up string; the log goes to log_path()
    // when the string names it with LOG=$LOG.
    PacketResult start(const std::string& startup, const std::string& device = "NFS0");
    PacketResult start(MountEntry entry);

    MsgPort* port() const { return handler_.node ? handler_.node->dn_Task : nullptr; }
    Task* handler_task() const { return &handler_.process->pr_Task; }
    DeviceNode* node() const { return handler_.node; }
    StartedHandler& handler() { return handler_; }

    // The calls a program makes on the handler's port.
    DosClient dos() const { return DosClient(port()); }
    // A packet as given, for what no program call sends (malformed arguments, unknown types).
    PacketResult send(LONG type, std::initializer_list<SIPTR> args = {});

    // Advances the clock by whole ticks; each returns once the handler has done the tick's
    // duties and waits again.
    void tick(int count = 1);
    // Returns once the handler is blocked in its wait with nothing left to do.
    void settle();

    // Sends ACTION_DIE, expects it accepted and waits for the process to end.
    void die();
    // Waits for the handler process to end by itself (an orphan exit).
    void wait_for_exit();

    // The log's lines without their time stamps (the first 12 characters).
    std::vector<std::string> log_messages() const;
    bool log_has(const std::string& message) const;
    // How many log messages begin with prefix.
    size_t count_lines(const std::string& prefix) const;
    std::string log_path() const { return (dir_ / "handler.log").string(); }
    std::filesystem::path dir() const { return dir_; }

    // The start-up string that reaches the fake server, with the log in the test's folder.
    static constexpr const char* STARTUP = "SERVER=127.0.0.1 EXPORT=/export LOG=$LOG";

    FakeNfsServer& nfs() { return nfs_; }
    // The file-handle cache beneath the handler's contexts (see FakeNfsBackend), for a test
    // before start() or for a fixture in its SetUp.
    void use_handle_cache(bool on = true) { backend_.set_handle_cache(on); }

    VirtualClock* clock_ = nullptr;
    // Whether the handler runs a tick; settle() then also waits for it to be armed.
    bool expect_tick_ = true;

  private:
    FakeNfsServer nfs_;
    FakeNfsBackend backend_{nfs_};
    std::filesystem::path dir_;
    StartedHandler handler_;
};
