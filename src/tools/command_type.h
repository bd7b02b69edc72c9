// Type: shows the contents of one or more files, each a name on the volume or a host file
// ("HOST:/path"). The bytes are Latin-1 as the Amiga side reads them and reach the terminal as
// UTF-8.
#pragma once

#include "tools/command_table.h"

LONG command_type(const CommandArgs& args, Session& session);
