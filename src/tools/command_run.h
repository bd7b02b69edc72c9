// Run COMMAND/F: runs the rest of the line in the background of the same shell, on a CLI of its
// own, as AmigaDOS Run does; it prints "[CLI n]" and every line the command writes starts with
// that mark. Run returns once the command has started (a Watch once its registration is in
// place), so the next line can rely on it; a command that fails before that gives Run its
// return code. The shell ends what still runs before it ends the handler.
#pragma once

#include "tools/command_table.h"

CommandResult command_run(const CommandArgs& args, Session& session);
