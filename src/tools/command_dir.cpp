#include "tools/command_dir.h"

#include "tools/directory_walk.h"
#include "tools/name_failure.h"

namespace {

// The lines of the directory name (Latin-1); with all, its subdirectories' below each, but for
// those on path, whose lines are already being made.
LONG dir_lines(Session& session, const std::string& name, bool all, WalkPath& path,
               std::vector<std::string>& lines) {
    WalkedName walked;
    if (LONG error = walk_name(session, name, walked)) return error;
    if (!walked.object.is_directory)
        return report_name_failure(session, "list", name, ERROR_OBJECT_WRONG_TYPE);
    LONG failed = 0;
    DirContents below;
    const WalkPath::Inside inside(path, walked.object);
    if (all)
        below = [&](const ListedObject& dir) {
            std::vector<std::string> inner;
            if (!failed && !path.leads_back(dir))
                failed = dir_lines(session, name_inside(name, dir.amiga_name), true, path, inner);
            return inner;
        };
    lines = format_dir_lines(std::move(walked.entries), below);
    return failed;
}

} // namespace

CommandResult command_dir(const CommandArgs& args, Session& session) {
    std::vector<std::string> lines;
    WalkPath path;
    LONG error = dir_lines(session, args.text_or(0, ""), args.flag(1), path, lines);
    for (const std::string& line : lines)
        session.out() << line << "\n";
    return error;
}
