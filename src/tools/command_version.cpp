#include "tools/command_version.h"

#include "core/version.h"

LONG command_version(const CommandArgs& args, Session& session) {
    if (!args.empty()) return ERROR_TOO_MANY_ARGS;
    session.out() << corvane::version_text() << "\n";
    return 0;
}
