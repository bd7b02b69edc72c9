#include "tools/script.h"

#include "tools/command_line.h"
#include "tools/command_table.h"

#include <algorithm>

namespace {

// A line after the handler has ended: nothing can run any more.
int report_not_run(Session& session, const std::string& line) {
    if (split_shell_line(line).name.empty()) return RETURN_OK;
    session.out() << "Not run: " << line << "\n";
    return RETURN_ERROR;
}

} // namespace

int run_script(Session& session, const LineSource& next_line) {
    // The line read after a template is shown behind it, as a terminal would have echoed it.
    session.set_input([&](std::string_view prompt) {
        session.out() << prompt;
        std::optional<std::string> line = next_line();
        session.out() << (line ? *line : "") << "\n";
        return line;
    });
    int code = RETURN_OK;
    while (!session.stop_requested()) {
        session.requesters().show_new(session.out());
        std::optional<std::string> line = next_line();
        if (!line) break;
        if (!session.handler_running()) {
            code = std::max(code, report_not_run(session, *line));
            continue;
        }
        const CommandResult result = run_command_line(*line, session);
        if (session.stop_requested()) {
            code = result.rc;
            break;
        }
        code = std::max(code, result.rc);
        if (result.rc >= session.fail_limit()) break;
    }
    session.set_input(nullptr);
    session.requesters().show_new(session.out());
    // Quit has tried to end the handler itself; a stop, the end of the input or Die end it here.
    if (session.stop_requested()) return code;
    if (LONG error = session.end_handler()) {
        print_dos_error(session.out(), error);
        code = std::max(code, RETURN_ERROR);
    }
    session.out().flush();
    return code;
}
