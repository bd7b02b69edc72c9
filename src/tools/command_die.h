// Die and Quit: give back the shell's locks and end the handler. Die leaves the shell running
// when the handler refuses (something still uses the volume); Quit [RC] ends the shell either
// way, with return code RC (0 without one, at least 10 when the handler refused).
#pragma once

#include "tools/command_table.h"

CommandResult command_die(const CommandArgs& args, Session& session);
CommandResult command_quit(const CommandArgs& args, Session& session);
