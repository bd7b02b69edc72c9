/*
 * Hands the command line to the session's background runner, whose result becomes Run's own.
 */
#include "tools/command_run.h"

#include "tools/background.h"

CommandResult command_run(const CommandArgs& args, Session& session) {
    const char* line = args.text(0);
    if (line == nullptr) return ERROR_REQUIRED_ARG_MISSING;
    return session.background().start(session, line);
}
