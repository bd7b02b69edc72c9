// Splitting a shell line into its words the way AmigaDOS reads command arguments: blanks
// separate words; a word that begins with a double quote runs to the closing quote and may hold
// blanks and the escapes *" ** *N *E; a ';' outside quotes begins a comment.
#pragma once

#include "platform/types.h"

#include <string>
#include <string_view>
#include <vector>

struct SplitLine {
    std::vector<std::string> words; // the command's name first; empty for a blank line
    LONG error = 0;                 // ERROR_UNMATCHED_QUOTES when a quote is left open
};

// A quote inside an unquoted word is an ordinary character; a closing quote ends its word even
// when no blank follows. A '*' before any other character inside quotes is kept as it is.
SplitLine split_command_line(std::string_view line);
