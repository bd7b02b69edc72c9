// The shell at a terminal: GNU readline for line editing and history, the device (and later the
// current directory) in the prompt, and requesters shown as soon as the handler opens them, also
// while the user is typing. Tab completes names (completion.h); "CMD ?" reads its arguments
// at the terminal after the template.
#pragma once

#include "tools/session.h"

// Reads and runs commands until Die or Quit ends the shell or the input ends (which quits).
// Quit's return code, else RETURN_OK, or RETURN_ERROR when the handler could not be ended at
// the end.
int run_interactive(Session& session);
