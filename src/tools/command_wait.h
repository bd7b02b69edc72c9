// Wait [N] [SEC|MIN]: waits N seconds (1 without N), or N minutes with MIN, on the platform's
// clock; Ctrl-C breaks it.
#pragma once

#include "tools/command_table.h"

CommandResult command_wait(const CommandArgs& args, Session& session);
