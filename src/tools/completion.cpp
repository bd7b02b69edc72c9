#include "tools/completion.h"

#include "tools/directory_walk.h"
#include "tools/terminal_text.h"

#include <algorithm>

namespace {

// A Latin-1 letter as its capital.
unsigned char fold(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
    if (c >= 0xE0 && c != 0xF7 && c != 0xFF) return static_cast<unsigned char>(c - 0x20);
    return c;
}

bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return fold(static_cast<unsigned char>(a)) == fold(static_cast<unsigned char>(b));
           });
}

} // namespace

std::vector<std::string> complete_volume_name(Session& session, std::string_view word) {
    const std::string name = terminal_to_amiga(word);
    const size_t cut =
        name.find_last_of(":/") == std::string::npos ? 0 : name.find_last_of(":/") + 1;
    const std::string dir = name.substr(0, cut);
    WalkedName walked;
    if (read_name(session, dir, walked) != 0 || !walked.object.is_directory) return {};
    std::vector<std::string> completions;
    for (const ListedObject& entry : walked.entries)
        if (starts_ignoring_case(entry.amiga_name, std::string_view(name).substr(cut)))
            completions.push_back(amiga_to_terminal(dir + entry.amiga_name) +
                                  (entry.is_directory ? "/" : ""));
    return completions;
}
