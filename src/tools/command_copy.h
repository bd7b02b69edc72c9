// Copy FROM [TO] TO [ALL] [QUIET]: copies one file, on the volume or on the host
// ("HOST:/tmp/a.bin"), to a new or replaced file on either side. A target that is a directory on
// the volume, or a host path ending in "/", receives the file under its own name. A FROM whose
// last component is a pattern ("#?.txt") copies every matching file into the target directory,
// and with ALL the matching directories with everything below them; a directory given with ALL
// has its contents copied into the target, which is made when missing. Each file of such a copy
// is named as it is copied, unless QUIET; a pattern that matches nothing is a warning. The source
// is opened first, so a directory is refused (ERROR_OBJECT_WRONG_TYPE) before the target is
// touched, and a target that is the source under any spelling is never emptied
// (ERROR_OBJECT_IN_USE). Long copies show their progress when the shell runs at a terminal.
#pragma once

#include "tools/command_table.h"

CommandResult command_copy(const CommandArgs& args, Session& session);
