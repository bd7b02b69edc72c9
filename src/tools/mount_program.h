// corvane mount: starts a handler for the export and shows its volume under a mount point
// through FUSE (libfuse 3's path-based API, multi-threaded) until it is unmounted
// (fusermount3 -u, or Ctrl-C in the foreground). Then every file still open is ended, the
// handler gets its DIE and ends, and the program exits 0.
#pragma once

#include "tools/program_options.h"

// The program's return code. Without -f the program goes into the background once the volume is
// mounted; the command itself returns whether that worked.
int run_mount(const ProgramOptions& options);
