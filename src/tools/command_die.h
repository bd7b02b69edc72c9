// Die and Quit: give back the shell's locks and end the handler. Die leaves the shell running
// when the handler refuses (something still uses the volume); Quit ends the shell either way.
#pragma once

#include "tools/command_table.h"

LONG command_die(const CommandArgs& args, Session& session);
LONG command_quit(const CommandArgs& args, Session& session);
