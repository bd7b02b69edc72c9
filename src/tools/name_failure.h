// How a command tells which name it failed on. The shell shows the DOS error itself afterwards,
// so a failure reads:
//   Can't find nothere
//   Error 205: object not found
//   Can't open src: object is in use
//   Error 202: object is in use
#pragma once

#include "tools/session.h"

#include <string>
#include <string_view>

// Writes "Can't find NAME" when error says there is no such object, directory or device, else
// "Can't ACTION NAME: TEXT" ("open", "examine" ...), and returns error for the command to return.
LONG report_name_failure(Session& session, std::string_view action, std::string_view name,
                         LONG error);

// The part of name a failure to find it is about: the topmost of its directories that is missing
// ("nodir" for "nodir/sub/f"), else the name itself.
[[nodiscard]] std::string missing_part(Session& session, std::string_view name);

// Writes "No match for PATTERN", the warning of a command whose pattern matched no name.
void report_no_match(Session& session, std::string_view pattern);
