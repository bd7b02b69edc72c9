// The commands Run starts, as AmigaDOS Run starts a new CLI: each runs on a process of its own
// (its own signals, reply ports and breaks) with a session of its own on the shell's handler
// and output, every line it writes marked with its CLI number ("[CLI 2] "). The shell ends them
// (Ctrl-C, then waits) before it ends the handler, so that their locks and notifications do not
// keep the handler from ending.
#pragma once

#include "tools/command_table.h"

#include <memory>
#include <string>
#include <vector>

class BackgroundCommands {
  public:
    BackgroundCommands();
    // Ends what is still running (end_all).
    ~BackgroundCommands();
    BackgroundCommands(const BackgroundCommands&) = delete;
    BackgroundCommands& operator=(const BackgroundCommands&) = delete;

    // Writes "[CLI n]", starts the command line (Latin-1) on a new process and returns once the
    // command has started (Session::command_started): 0. A command that ended before it
    // started gives its return code, its error already shown in its own lines; a break of the
    // wait gives ERROR_BREAK and leaves the command running.
    CommandResult start(Session& shell, const std::string& line);
    // Ctrl-C to every command still running, then waits for each to end.
    void end_all();
    // The tasks of the commands whose processes have not ended, oldest first.
    std::vector<Task*> running_tasks() const;

  private:
    struct Job;
    // Forgets the commands that have ended.
    void reap();
    std::vector<std::unique_ptr<Job>> jobs_;
};
