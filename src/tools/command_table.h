// The shell's commands by name, and the running of one command line. A command is a function of
// its arguments (Latin-1, the command's name left out) and the session; it writes its output to
// session.out() and returns 0 or the DOS error that made it fail, which the shell then shows.
#pragma once

#include "tools/session.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The return codes of AmigaDOS commands and scripts, which the program also exits with.
constexpr int RETURN_OK = 0;
constexpr int RETURN_ERROR = 10;
constexpr int RETURN_FAIL = 20;
constexpr int RETURN_WARN = 5;

// What a command returns for a warning it has told the user itself: nothing failed, but there
// was nothing to act on. The shell prints no error line for it; a script goes on, and ends
// with RETURN_WARN.
constexpr LONG COMMAND_WARNED = -1;

using CommandArgs = std::vector<std::string>;
using CommandFunction = LONG (*)(const CommandArgs& args, Session& session);

struct Command {
    const char* name;
    CommandFunction run;
};

// The command of that name, found without regard to ASCII case; nullptr when there is none.
const Command* find_command(std::string_view name);

// Runs one line typed at the terminal (UTF-8): converts it for the volume, splits it, runs the
// command and shows its failure. Returns 0, or the DOS error the line failed with (an unknown
// command fails with ERROR_OBJECT_NOT_FOUND). A blank or comment line does nothing.
LONG run_command_line(std::string_view terminal_line, Session& session);

// "Error 205: object not found".
void print_dos_error(std::ostream& out, LONG code);
