#include "tools/command_list.h"

#include "tools/directory_walk.h"
#include "tools/terminal_text.h"

namespace {

// The directory as the header names it: as typed, or the current directory's name.
std::string shown_name(const CommandArgs& args, Session& session) {
    return amiga_to_terminal(args.empty() ? session.current_dir_name() : args.front());
}

DateStamp today() {
    DateStamp now{};
    DateStampNow(&now);
    return now;
}

} // namespace

LONG command_list(const CommandArgs& args, Session& session) {
    if (args.size() > 1) return ERROR_TOO_MANY_ARGS;
    WalkedName walked;
    if (LONG error = walk_name(session, args.empty() ? "" : args.front(), walked)) return error;
    std::ostream& out = session.out();
    if (!walked.object.is_directory) {
        out << format_list_entry(walked.object) << "\n"
            << format_list_summary(1, 0, walked.object.blocks) << "\n";
        return 0;
    }
    const std::string name = shown_name(args, session);
    if (walked.entries.empty()) {
        out << "Directory \"" << name << "\" is empty\n";
        return 0;
    }
    out << "Directory \"" << name << "\" on " << format_list_day(today()) << "\n";
    uint32_t files = 0, directories = 0;
    uint64_t blocks = 0;
    for (const ListedObject& entry : walked.entries) {
        out << format_list_entry(entry) << "\n";
        (entry.is_directory ? directories : files) += 1;
        blocks += entry.blocks;
    }
    out << format_list_summary(files, directories, blocks) << "\n";
    return 0;
}
