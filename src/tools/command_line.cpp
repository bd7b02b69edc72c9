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

// From an opening quote at line[i]: the index just past its closing quote, the word decoded
// into word; npos when the quote is never closed.
std::size_t quoted_word(std::string_view line, std::size_t i, std::string* word) {
    for (++i; i < line.size(); ++i) {
        if (line[i] == '"') return i + 1;
        char decoded = line[i] == '*' && i + 1 < line.size() ? quoted_escape(line[i + 1]) : 0;
        if (decoded) ++i;
        if (word) *word += decoded ? decoded : line[i];
    }
    return std::string_view::npos;
}

// Where the comment begins (a ';' outside quotes), or the line's end; npos for an open quote.
std::size_t comment_start(std::string_view line, std::size_t i) {
    while (i < line.size() && line[i] != ';') {
        if (line[i] == '"' && !(i > 0 && !blank(line[i - 1]))) {
            i = quoted_word(line, i, nullptr);
            if (i == std::string_view::npos) return i;
        } else {
            ++i;
        }
    }
    return i;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

ShellLine split_shell_line(std::string_view line) {
    ShellLine split;
    std::size_t i = 0;
    while (i < line.size() && blank(line[i]))
        ++i;
    if (i == line.size() || line[i] == ';') return split;
    if (line[i] == '"') {
        i = quoted_word(line, i, &split.name);
        if (i == std::string_view::npos) return {"", "", ERROR_UNMATCHED_QUOTES};
    } else {
        while (i < line.size() && !blank(line[i]) && line[i] != ';')
            split.name += line[i++];
    }
    const std::size_t end = comment_start(line, i);
    if (end == std::string_view::npos) return {"", "", ERROR_UNMATCHED_QUOTES};
    split.arguments = trimmed(line.substr(i, end - i));
    return split;
}

bool asks_for_template(std::string_view arguments) {
    arguments = trimmed(arguments);
    return arguments == "?" || (arguments.size() >= 2 && arguments.back() == '?' &&
                                blank(arguments[arguments.size() - 2]));
}
