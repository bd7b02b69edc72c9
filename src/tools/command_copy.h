// Copy FROM [TO] TO: copies one file, on the volume or on the host ("HOST:/tmp/a.bin"), to a new
// or replaced file on either side. A target that is a directory on the volume, or a host path
// ending in "/", receives the file under its own name. The source is opened first, so a
// directory is refused (ERROR_OBJECT_WRONG_TYPE) before the target is touched, and a target that
// is the source under any spelling is never emptied (ERROR_OBJECT_IN_USE). Long copies show
// their progress when the shell runs at a terminal.
#pragma once

#include "tools/command_table.h"

LONG command_copy(const CommandArgs& args, Session& session);
