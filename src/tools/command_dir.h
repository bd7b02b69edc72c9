// Dir [name]: the names in a directory (the current one without a name), directories first,
// then files two to a line, each sorted.
#pragma once

#include "tools/command_table.h"

LONG command_dir(const CommandArgs& args, Session& session);
