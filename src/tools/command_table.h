// The shell's commands by name, and the running of one command line. Each command declares its
// AmigaDOS template; the shell reads the command's arguments with ReadArgs on that template and
// hands the command the parsed options. A command writes its output to session.out() and
// returns its return code with the DOS error that made it fail, which the shell then shows.
#pragma once

#include "tools/command_args.h"
#include "tools/session.h"

#include <ostream>
#include <span>
#include <string>
#include <string_view>

// The return codes of AmigaDOS commands and scripts, which the program also exits with.
constexpr int RETURN_OK = 0;
constexpr int RETURN_WARN = 5;
constexpr int RETURN_ERROR = 10;
constexpr int RETURN_FAIL = 20;

// How a command ended. A DOS error alone is an error (RETURN_ERROR); no error is RETURN_OK.
struct CommandResult {
    CommandResult(LONG dos_error = 0)
        : rc(dos_error ? RETURN_ERROR : RETURN_OK), error(dos_error) {}
    CommandResult(int return_code, LONG dos_error) : rc(return_code), error(dos_error) {}
    int rc;
    LONG error;
};

using CommandFunction = CommandResult (*)(const CommandArgs& args, Session& session);

struct Command {
    const char* name;
    const char* arg_template; // as CMD ? shows it; "" for a command without arguments
    CommandFunction run;
    // Run in the background, the command says itself when it has started
    // (Session::command_started); any other counts as started once its arguments are read.
    bool reports_start = false;
};

// Every command, in alphabetical order.
std::span<const Command> all_commands();

// The command of that name, found without regard to ASCII case; nullptr when there is none.
const Command* find_command(std::string_view name);

// Runs one line typed at the terminal (UTF-8): converts it for the volume, finds the command,
// reads its arguments with its template and shows a failure. "CMD ?" shows the template followed
// by ": " and reads the arguments from the session's input instead. An unknown command fails
// with ERROR_OBJECT_NOT_FOUND. A blank or comment line does nothing.
CommandResult run_command_line(std::string_view terminal_line, Session& session);

// "Error 205: object not found".
void print_dos_error(std::ostream& out, LONG code);
