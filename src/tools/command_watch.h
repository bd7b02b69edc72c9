// Watch NAME [SECONDS n]: asks the handler to tell each change of a file or directory (change
// notification by message) and prints one line for each message, with the local time it came:
//   12:01:08 d changed
// NAME is found as every command finds names (from the current directory, or with a volume
// part from the root), and need not exist yet: its appearing is a change too. Watch runs until
// Ctrl-C (then ***Break) or for n seconds, and then ends the registration. Run it with Run to
// go on working meanwhile. A registration the handler refuses is reported on the name.
#pragma once

#include "tools/command_table.h"

CommandResult command_watch(const CommandArgs& args, Session& session);
