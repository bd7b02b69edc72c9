// CD: without an argument shows the current directory's full name ("Volume:path"); with a
// name makes that directory the current one. The name is found as every command finds names
// (Session::lock): "/" is the parent, "//" two up, ":" the volume's root.
#pragma once

#include "tools/command_table.h"

CommandResult command_cd(const CommandArgs& args, Session& session);
