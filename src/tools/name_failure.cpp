#include "tools/name_failure.h"

#include "tools/directory_walk.h"
#include "tools/shell_file.h"
#include "tools/terminal_text.h"

LONG report_name_failure(Session& session, std::string_view action, std::string_view name,
                         LONG error) {
    std::ostream& out = session.out();
    if (error == ERROR_OBJECT_NOT_FOUND || error == ERROR_DIR_NOT_FOUND ||
        error == ERROR_DEVICE_NOT_MOUNTED) {
        out << "Can't find " << amiga_to_terminal(name) << "\n";
    } else {
        out << "Can't " << action << " " << amiga_to_terminal(name);
        if (const char* text = dos_error_text(error); *text) out << ": " << text;
        out << "\n";
    }
    return error;
}

void report_no_match(Session& session, std::string_view pattern) {
    session.out() << "No match for " << amiga_to_terminal(pattern) << "\n";
}

std::string missing_part(Session& session, std::string_view name) {
    // The directory part of a name, without its trailing slashes; empty at the top.
    auto directory_of = [](std::string_view path) {
        std::string_view dir = path.substr(0, path.size() - leaf_name(path).size());
        while (!dir.empty() && dir.back() == '/')
            dir.remove_suffix(1);
        return dir.empty() || dir.back() == ':' ? std::string_view() : dir;
    };
    // Up from the name's directory while what is there cannot be found: the topmost of those.
    std::string_view missing = name;
    ListedObject found;
    for (std::string_view dir = directory_of(name);
         !dir.empty() && examine_name(session, dir, found) != 0; dir = directory_of(dir))
        missing = dir;
    return std::string(missing);
}
