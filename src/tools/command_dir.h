// Dir [DIR] [ALL]: the names in a directory (the current one without a name), directories
// first, then files two to a line, each sorted; with ALL, every directory's contents below
// its line, indented.
#pragma once

#include "tools/command_table.h"

CommandResult command_dir(const CommandArgs& args, Session& session);
