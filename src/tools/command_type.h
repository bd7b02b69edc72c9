// Type FROM/A/M: shows the contents of one or more files, each a name on the volume (its last
// component may be a pattern: "Type #?.txt") or a host file ("HOST:/path"). The bytes are
// Latin-1 as the Amiga side reads them and reach the terminal as UTF-8. A pattern that matches
// nothing is a warning; the first file that cannot be read ends the command.
#pragma once

#include "tools/command_table.h"

CommandResult command_type(const CommandArgs& args, Session& session);
