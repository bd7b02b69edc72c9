// A shell session on a handler that runs on the in-memory server: the test builds the tree,
// starts the shell, runs command lines and reads what they wrote.
#pragma once

#include "support/handler_fixture.h"
#include "tools/command_table.h"

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

class ShellFixture : public HandlerFixture {
  protected:
    // Starts the handler with the start-up string and a session on it.
    void start_shell(const std::string& startup = STARTUP) {
        ASSERT_EQ(start(startup).res1, DOSTRUE);
        session_.emplace(handler(), "NFS0", out_);
    }
    void TearDown() override {
        if (port() && session_) session_->locks().release_all(DosClient(port()));
        HandlerFixture::TearDown();
    }
    CommandResult run(std::string_view line) { return run_command_line(line, *session_); }
    std::string take_output() { return std::exchange(out_, {}).str(); }

    std::ostringstream out_;
    std::optional<Session> session_;
};
