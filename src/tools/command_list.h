// List [DIR...] [PAT pattern] [ALL]: the entries of directories (the current one without a
// name) with their sizes, protection bits, dates and comments, and a summary each; of a file,
// its own line. A DIR whose last component is a pattern lists the matching entries of its
// directory, PAT keeps only the entries it matches, ALL lists every directory below as well,
// and more than one directory shown ends with a TOTAL line. A pattern that matched nothing is
// a warning.
#pragma once

#include "tools/command_table.h"

CommandResult command_list(const CommandArgs& args, Session& session);
