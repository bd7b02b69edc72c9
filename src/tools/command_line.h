// Taking a shell line apart the way the AmigaDOS shell does before a command sees it: the
// command's name is the first word, and everything after it, up to a ';' outside quotes that
// begins a comment, is the argument line the command reads with its template. Blanks separate
// words; a word that begins with a double quote runs to the closing quote and may hold blanks
// and the escapes *" ** *N *E.
#pragma once

#include "platform/types.h"

#include <string>
#include <string_view>

struct ShellLine {
    std::string name;      // the command's name, quotes removed; empty for a blank line
    std::string arguments; // the rest as typed, the comment left out
    LONG error = 0;        // ERROR_UNMATCHED_QUOTES when a quote is left open
};

// A quote inside an unquoted word is an ordinary character; a closing quote ends its word even
// when no blank follows. A '*' before any other character inside quotes is kept as it is.
ShellLine split_shell_line(std::string_view line);

// Whether an argument line asks for the command's template: a lone "?" as its last word.
bool asks_for_template(std::string_view arguments);
