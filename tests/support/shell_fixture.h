// A shell session on a handler that runs on the in-memory server: the test builds the tree,
// starts the shell, runs command lines and reads what they wrote.
#pragma once

#include "support/handler_fixture.h"
#include "tools/background.h"
#include "tools/command_table.h"
#include "tools/script.h"

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

class ShellFixture : public HandlerFixture {
  protected:
    // Starts the handler with the start-up string and a session on it.
    void start_shell(const std::string& startup = STARTUP) {
        ASSERT_EQ(start(startup).res1, DOSTRUE);
        session_.emplace(handler(), "NFS0", out_);
    }
    void TearDown() override {
        if (session_) session_->background().end_all();
        if (port() && session_) session_->locks().release_all(DosClient(port()));
        HandlerFixture::TearDown();
    }
    CommandResult run(std::string_view line) { return run_command_line(line, *session_); }
    // Runs lines as a script does; the output is left in out_.
    int script(std::vector<std::string> lines) {
        size_t next = 0;
        return run_script(*session_, [&]() -> std::optional<std::string> {
            if (next == lines.size()) return std::nullopt;
            return lines[next++];
        });
    }
    // What the shell and its background commands wrote; a background line is there whole or
    // not at all.
    std::string take_output() {
        std::string text;
        session_->output().with_sink([&](std::ostream&) { text = std::exchange(out_, {}).str(); });
        return text;
    }
    // Returns once the handler and every background command wait with nothing left to do
    // (or the command has ended), so that what they had to say has been written.
    void settle_all() {
        const auto commands_idle = [&] {
            for (Task* task : session_->background().running_tasks())
                if (!task_is_idle(task)) return false;
            return true;
        };
        // The commands again after the handler: one may have woken it before it was seen idle.
        for (;;) {
            settle();
            if (commands_idle() && task_is_idle(handler_task()) && commands_idle()) return;
            std::this_thread::yield();
        }
    }

    std::ostringstream out_;
    std::optional<Session> session_;
};
