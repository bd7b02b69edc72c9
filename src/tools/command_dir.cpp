#include "tools/command_dir.h"

#include "tools/directory_walk.h"

LONG command_dir(const CommandArgs& args, Session& session) {
    if (args.size() > 1) return ERROR_TOO_MANY_ARGS;
    WalkedName walked;
    if (LONG error = walk_name(session, args.empty() ? "" : args.front(), walked)) return error;
    if (!walked.object.is_directory) return ERROR_OBJECT_WRONG_TYPE;
    for (const std::string& line : format_dir_lines(std::move(walked.entries)))
        session.out() << line << "\n";
    return 0;
}
