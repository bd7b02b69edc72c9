// corvane: starts a handler for one NFS export and gives a shell on its volume, at a terminal or
// running the commands it is given.
#include "process/lifecycle.h"
#include "tools/break_signals.h"
#include "tools/command_table.h"
#include "tools/interactive.h"
#include "tools/mount_program.h"
#include "tools/program_options.h"
#include "tools/script.h"
#include "tools/terminal_text.h"

#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace {

LineSource line_source(const ProgramOptions& options) {
    if (!options.commands_given)
        return []() -> std::optional<std::string> {
            std::string line;
            if (!std::getline(std::cin, line)) return std::nullopt;
            return line;
        };
    return
        [&commands = options.commands, next = size_t(0)]() mutable -> std::optional<std::string> {
            if (next == commands.size()) return std::nullopt;
            return commands[next++];
        };
}

} // namespace

int main(int argc, char** argv) {
    ParsedProgramOptions parsed = parse_program_options(argc, argv);
    if (!parsed.options) {
        std::cerr << "corvane: " << parsed.error << "\n" << PROGRAM_USAGE;
        return RETURN_FAIL;
    }
    const ProgramOptions& options = *parsed.options;
    if (options.mode == ProgramMode::help) {
        std::cout << PROGRAM_USAGE;
        return RETURN_OK;
    }
    if (options.mode == ProgramMode::mount) return run_mount(options);

    adopt_current_thread("corvane shell");
    const std::string device = terminal_to_amiga(options.device_name);
    MountEntry entry;
    entry.device_name = device;
    entry.startup = options.startup;
    entry.handler = handler_main;
    StartedHandler handler;
    {
        BreakSignalsHeld held;
        handler = start_handler(entry);
    }
    if (handler.startup_reply.res1 == DOSFALSE) {
        print_dos_error(std::cout, static_cast<LONG>(handler.startup_reply.res2));
        return RETURN_FAIL;
    }

    install_break_signals(FindTask(nullptr));
    Session session(handler, device, std::cout);
    session.requesters().set_auto_answer(options.answer);
    const bool at_terminal = options.mode == ProgramMode::shell && isatty(STDIN_FILENO);
    const int code =
        at_terminal ? run_interactive(session) : run_script(session, line_source(options));
    std::cout.flush();
    // A handler that refused to end still runs on its own thread; leaving through the static
    // destructors would take the platform's state away from under it.
    if (session.handler_running()) std::_Exit(code);
    return code;
}
