#include "tools/command_die.h"

LONG command_die(const CommandArgs& args, Session& session) {
    if (!args.empty()) return ERROR_TOO_MANY_ARGS;
    return session.end_handler();
}

LONG command_quit(const CommandArgs& args, Session& session) {
    if (!args.empty()) return ERROR_TOO_MANY_ARGS;
    LONG error = session.end_handler();
    session.request_stop();
    return error;
}
