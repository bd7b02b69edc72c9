#include "tools/command_table.h"

#include "tools/command_answer.h"
#include "tools/command_attributes.h"
#include "tools/command_cd.h"
#include "tools/command_copy.h"
#include "tools/command_die.h"
#include "tools/command_dir.h"
#include "tools/command_help.h"
#include "tools/command_info.h"
#include "tools/command_line.h"
#include "tools/command_list.h"
#include "tools/command_namespace.h"
#include "tools/command_run.h"
#include "tools/command_type.h"
#include "tools/command_version.h"
#include "tools/command_wait.h"
#include "tools/command_watch.h"
#include "tools/terminal_text.h"

#include <algorithm>
#include <iterator>

namespace {

// One entry per command, in alphabetical order; the templates are AmigaDOS's own, trimmed to
// what the shell does.
constexpr Command COMMANDS[] = {
    {"Answer", "BUTTON/N/A", command_answer},            // chooses a button of a requester
    {"CD", "DIR", command_cd},                           // shows or changes the current directory
    {"Copy", "FROM/A,TO/A,ALL/S,QUIET/S", command_copy}, // copies files, also to and from the host
    {"Delete", "FILE/M/A,ALL/S,QUIET/S,FORCE/S", command_delete}, // deletes files and trees
    {"Die", "", command_die},                         // ends the handler, and with it the shell
    {"Dir", "DIR,ALL/S", command_dir},                // the names in a directory
    {"FailAt", "LIMIT/N", command_failat},            // the return code that stops a script
    {"Filenote", "FILE/A,COMMENT", command_filenote}, // sets a comment
    {"Help", "", command_help},                       // every command with its template
    {"Info", "DEVICE", command_info},                 // the volume's size and state
    {"List", "DIR/M,P=PAT/K,ALL/S", command_list},    // entries with their attributes
    {"MakeDir", "NAME/M/A", command_makedir},         // makes directories
    {"MakeLink", "FROM/A,TO/A,HARD/S,SOFT/S", command_makelink}, // a hard or soft link
    {"Protect", "FILE/A,FLAGS,ADD/S,SUB/S", command_protect},    // sets the protection
    {"Quit", "RC/N", command_quit},                   // ends the shell, the handler first
    {"Rename", "FROM/A,TO/A", command_rename},        // renames, or moves into a directory
    {"Run", "COMMAND/F", command_run},                // runs a command line in the background
    {"SetDate", "FILE/A,DATE,TIME", command_setdate}, // sets the date
    {"Type", "FROM/A/M", command_type},               // shows files' contents
    {"Version", "NAME", command_version},             // the handler's version
    {"Wait", "/N,SEC=SECS/S,MIN=MINS/S", command_wait, true}, // waits seconds or minutes
    {"Watch", "NAME/A,SECONDS/K/N", command_watch, true},     // tells each change of an object
};

char fold(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return fold(x) == fold(y); });
}

// The argument line, asked for again after the template when the line given asks for it.
// At the end of the input that line is empty, as ReadArgs reads it without a console.
std::string argument_line(const Command& command, std::string arguments, Session& session) {
    if (!asks_for_template(arguments)) return arguments;
    session.out().flush();
    std::optional<std::string> again = session.read_line(std::string(command.arg_template) + ": ");
    return again ? terminal_to_amiga(*again) : std::string();
}

CommandResult run_command(const Command& command, std::string arguments, Session& session) {
    const CommandArgs args(command.arg_template,
                           argument_line(command, std::move(arguments), session));
    if (args.error()) return args.error();
    if (!command.reports_start) session.command_started();
    return command.run(args, session);
}

} // namespace

std::span<const Command> all_commands() {
    return COMMANDS;
}

const Command* find_command(std::string_view name) {
    auto found = std::find_if(std::begin(COMMANDS), std::end(COMMANDS),
                              [name](const Command& c) { return same_name(c.name, name); });
    return found == std::end(COMMANDS) ? nullptr : found;
}

void print_dos_error(std::ostream& out, LONG code) {
    if (code == ERROR_BREAK) {
        out << dos_error_text(code) << "\n";
        return;
    }
    out << "Error " << code;
    const char* text = dos_error_text(code);
    if (*text) out << ": " << text;
    out << "\n";
}

CommandResult run_command_line(std::string_view terminal_line, Session& session) {
    ShellLine line = split_shell_line(terminal_to_amiga(terminal_line));
    CommandResult result = line.error;
    if (line.error == 0 && !line.name.empty()) {
        if (const Command* command = find_command(line.name)) {
            session.clear_break();
            result = run_command(*command, std::move(line.arguments), session);
        } else {
            session.out() << amiga_to_terminal(line.name) << ": Unknown command\n";
            session.out().flush();
            return ERROR_OBJECT_NOT_FOUND;
        }
    }
    if (result.error) print_dos_error(session.out(), result.error);
    session.out().flush();
    return result;
}
