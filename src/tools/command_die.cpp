/*
 * Both commands end the handler through the session; Quit then stops the shell too.
 */
#include "tools/command_die.h"

#include <algorithm>

CommandResult command_die(const CommandArgs&, Session& session) {
    return session.end_handler();
}

CommandResult command_quit(const CommandArgs& args, Session& session) {
    const LONG* rc = args.number(0);
    LONG error = session.end_handler();
    session.request_stop();
    const int code = rc ? static_cast<int>(*rc) : RETURN_OK;
    // On a refusal RC 5 becomes RETURN_ERROR, while RC 20 stays 20.
    return {error ? std::max(code, RETURN_ERROR) : code, error};
}
