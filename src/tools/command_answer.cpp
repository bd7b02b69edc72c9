#include "tools/command_answer.h"

CommandResult command_answer(const CommandArgs& args, Session& session) {
    const LONG error = session.requesters().answer(*args.number(0));
    if (error == ERROR_OBJECT_NOT_FOUND) {
        session.out() << "No requester is open\n";
        return CommandResult(RETURN_WARN, 0);
    }
    return error;
}
