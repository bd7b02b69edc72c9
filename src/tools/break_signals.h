// Ctrl-C and Ctrl-\ at the terminal, as the Amiga's console gives them: SIGINT marks a break
// (SIGBREAKF_CTRL_C) on the shell's task, which the running command sees between its steps
// and the prompt turns into a new prompt; SIGQUIT marks the break too and asks the shell to
// leave, so the handler still runs its exit sequence.
#pragma once

#include "platform/exec.h"

#include <csignal>

// Keeps SIGINT and SIGQUIT from the calling thread while it lives; threads started meanwhile
// (the handler's) inherit that and never take them.
class BreakSignalsHeld {
  public:
    BreakSignalsHeld();
    ~BreakSignalsHeld();
    BreakSignalsHeld(const BreakSignalsHeld&) = delete;
    BreakSignalsHeld& operator=(const BreakSignalsHeld&) = delete;

  private:
    sigset_t previous_;
};

// From now on SIGINT and SIGQUIT signal shell.
void install_break_signals(Task* shell);
// Whether SIGQUIT has come since the handlers were installed.
bool quit_signalled();
