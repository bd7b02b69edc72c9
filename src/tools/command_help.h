// Help: every command with its template, one a line. FailAt [LIMIT]: sets the return code from
// which a script stops, or shows it ("Fail limit: 10").
#pragma once

#include "tools/command_table.h"

CommandResult command_help(const CommandArgs& args, Session& session);
CommandResult command_failat(const CommandArgs& args, Session& session);
