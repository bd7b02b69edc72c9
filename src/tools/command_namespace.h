// The commands that change the volume's tree, with AmigaDOS's templates:
//   MakeDir NAME/M/A                     a new directory of each name
//   Delete FILE/M/A,ALL/S,QUIET/S,FORCE/S
//       each file or empty directory (FILE may be a pattern); ALL removes a directory with
//       everything below, deepest first; each name deleted is shown ("x  Deleted") unless QUIET;
//       FORCE clears the delete protection first
//   Rename FROM/A,TO/A                   FROM gets the name TO, or moves into TO when that is a
//                                        directory
// A failure names the object; Delete tells each and goes on with the rest.
#pragma once

#include "tools/command_table.h"

CommandResult command_makedir(const CommandArgs& args, Session& session);
CommandResult command_delete(const CommandArgs& args, Session& session);
CommandResult command_rename(const CommandArgs& args, Session& session);
