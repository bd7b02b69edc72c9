// Version [NAME]: shows the handler's version text; NAME, when given, is the shell's device or
// volume ("NFS0:"), the only one whose version the shell knows.
#pragma once

#include "tools/command_table.h"

CommandResult command_version(const CommandArgs& args, Session& session);
