// The commands that change attributes and make links, with AmigaDOS's templates:
//   Protect FILE/A,FLAGS,ADD/S,SUB/S    the protection (hsparwed; +h and -w as ADD and SUB)
//   Filenote FILE/A,COMMENT             the comment (none: no comment)
//   SetDate FILE/A,DATE,TIME            the date (none: now), in the volume's local time
//   MakeLink FROM/A,TO/A,HARD/S,SOFT/S  a link FROM onto TO, hard unless SOFT
// FILE may be a pattern. Each is silent when it succeeds.
#pragma once

#include "tools/command_table.h"

CommandResult command_protect(const CommandArgs& args, Session& session);
CommandResult command_filenote(const CommandArgs& args, Session& session);
CommandResult command_setdate(const CommandArgs& args, Session& session);
CommandResult command_makelink(const CommandArgs& args, Session& session);
