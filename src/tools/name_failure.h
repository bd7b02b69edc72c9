// How a command tells that a name it was given led nowhere. The shell shows the DOS error
// itself afterwards, so a missing object reads:
//   Can't find nothere
//   Error 205: object not found
#pragma once

#include "tools/session.h"

#include <string_view>

// Writes "Can't find NAME" when error says there is no such object, directory or device (the
// other errors speak for themselves) and returns error, for the command to return.
LONG report_name_failure(Session& session, std::string_view name, LONG error);
