#include "tools/command_table.h"

#include "tools/command_answer.h"
#include "tools/command_cd.h"
#include "tools/command_copy.h"
#include "tools/command_die.h"
#include "tools/command_dir.h"
#include "tools/command_info.h"
#include "tools/command_line.h"
#include "tools/command_list.h"
#include "tools/command_type.h"
#include "tools/command_version.h"
#include "tools/terminal_text.h"

#include <algorithm>
#include <iterator>

namespace {

// One entry per command, in alphabetical order.
constexpr Command COMMANDS[] = {
    {"Answer", command_answer},   // chooses a button of a requester
    {"CD", command_cd},           // shows or changes the current directory
    {"Copy", command_copy},       // copies a file, also between the volume and the host
    {"Die", command_die},         // ends the handler, and with it the shell
    {"Dir", command_dir},         // the names in a directory
    {"Info", command_info},       // the volume's size and state
    {"List", command_list},       // a directory's entries with their attributes
    {"Quit", command_quit},       // ends the shell, the handler first
    {"Type", command_type},       // shows a file's contents
    {"Version", command_version}, // the handler's version
};

char fold(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return fold(x) == fold(y); });
}

} // namespace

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

LONG run_command_line(std::string_view terminal_line, Session& session) {
    SplitLine split = split_command_line(terminal_to_amiga(terminal_line));
    LONG error = split.error;
    if (error == 0 && !split.words.empty()) {
        const std::string& name = split.words.front();
        if (const Command* command = find_command(name)) {
            session.clear_break();
            error = command->run(CommandArgs(split.words.begin() + 1, split.words.end()), session);
        } else {
            session.out() << amiga_to_terminal(name) << ": Unknown command\n";
            session.out().flush();
            return ERROR_OBJECT_NOT_FOUND;
        }
    }
    if (error && error != COMMAND_WARNED) print_dos_error(session.out(), error);
    session.out().flush();
    return error;
}
