// List [name]: the entries of a directory (the current one without a name) with their sizes,
// protection bits, dates and comments, and a summary; of a file, its own line.
#pragma once

#include "tools/command_table.h"

LONG command_list(const CommandArgs& args, Session& session);
