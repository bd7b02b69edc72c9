// Commands without a terminal: from the program's arguments or from standard input, one line
// each. As an AmigaDOS script, the run stops at the first command whose return code reaches
// the fail limit (FailAt, 10 at first) and goes on past lower ones. Once Die has ended the
// handler, the lines left are reported as not run. At the end, or when the run stops, the
// handler is ended as Quit ends it.
#pragma once

#include "tools/session.h"

#include <functional>
#include <optional>
#include <string>

// The next command line, or nothing at the end of the input.
using LineSource = std::function<std::optional<std::string>()>;

// The highest return code a command gave, RETURN_ERROR when lines were not run after Die or the
// handler could not be ended, or Quit's code when Quit ended the run. "CMD ?" reads its
// arguments from the next line, shown after the template.
int run_script(Session& session, const LineSource& next_line);
