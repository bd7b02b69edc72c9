// Commands without a terminal: from the program's arguments or from standard input, one line
// each. As an AmigaDOS script stops at its fail limit, the first command that fails ends the
// run; then, or at the end of the input, the handler is ended as Quit ends it.
#pragma once

#include "tools/session.h"

#include <functional>
#include <optional>
#include <string>

// The next command line, or nothing at the end of the input.
using LineSource = std::function<std::optional<std::string>()>;

// RETURN_OK when every command and the ending of the handler succeeded, else RETURN_ERROR.
int run_script(Session& session, const LineSource& next_line);
