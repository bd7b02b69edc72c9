#include "tools/name_failure.h"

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
