#include "tools/command_line.h"

#include "platform/dos_errors.h"

namespace {

constexpr char ESCAPE = 0x1B;

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// What "*c" stands for inside quotes; 0 when the '*' is an ordinary character.
char quoted_escape(char c) {
    switch (c) {
    case '"': return '"';
    case '*': return '*';
    case 'N':
    case 'n': return '\n';
    case 'E':
    case 'e': return ESCAPE;
    default: return 0;
    }
}

} // namespace

SplitLine split_command_line(std::string_view line) {
    SplitLine split;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && blank(line[i]))
            ++i;
        if (i == line.size() || line[i] == ';') return split;
        std::string word;
        if (line[i] == '"') {
            for (++i;; ++i) {
                if (i == line.size()) {
                    split.words.clear();
                    split.error = ERROR_UNMATCHED_QUOTES;
                    return split;
                }
                if (line[i] == '"') break;
                char decoded =
                    line[i] == '*' && i + 1 < line.size() ? quoted_escape(line[i + 1]) : 0;
                if (decoded) {
                    word += decoded;
                    ++i;
                } else {
                    word += line[i];
                }
            }
            ++i;
        } else {
            while (i < line.size() && !blank(line[i]) && line[i] != ';')
                word += line[i++];
        }
        split.words.push_back(std::move(word));
    }
}
