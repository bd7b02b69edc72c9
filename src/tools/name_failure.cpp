#include "tools/name_failure.h"

#include "tools/terminal_text.h"

LONG report_name_failure(Session& session, std::string_view name, LONG error) {
    if (error == ERROR_OBJECT_NOT_FOUND || error == ERROR_DIR_NOT_FOUND ||
        error == ERROR_DEVICE_NOT_MOUNTED)
        session.out() << "Can't find " << amiga_to_terminal(name) << "\n";
    return error;
}
