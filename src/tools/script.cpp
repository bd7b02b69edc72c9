#include "tools/script.h"

#include "tools/command_table.h"

#include <algorithm>

int run_script(Session& session, const LineSource& next_line) {
    int code = RETURN_OK;
    while (!session.stop_requested()) {
        session.requesters().show_new(session.out());
        std::optional<std::string> line = next_line();
        if (!line) break;
        const LONG error = run_command_line(*line, session);
        if (error == COMMAND_WARNED) {
            code = std::max(code, RETURN_WARN);
        } else if (error != 0) {
            code = RETURN_ERROR;
            break;
        }
    }
    session.requesters().show_new(session.out());
    // Die and Quit have tried to end the handler themselves; a failure or the end of the input
    // quits here.
    if (session.stop_requested()) return code;
    if (LONG error = session.end_handler()) {
        print_dos_error(session.out(), error);
        code = RETURN_ERROR;
    }
    session.out().flush();
    return code;
}
