#include "tools/command_answer.h"

CommandResult command_answer(const CommandArgs& args, Session& session) {
    return session.requesters().answer(*args.number(0));
}
