#include "tools/command_help.h"

#include <string>

namespace {

// Wide enough for the longest command's name and a blank.
constexpr size_t NAME_WIDTH = 9;

} // namespace

CommandResult command_help(const CommandArgs&, Session& session) {
    std::ostream& out = session.out();
    for (const Command& command : all_commands()) {
        std::string line = command.name;
        if (*command.arg_template)
            line.append(NAME_WIDTH - line.size(), ' ') += command.arg_template;
        out << line << "\n";
    }
    return 0;
}

CommandResult command_failat(const CommandArgs& args, Session& session) {
    const LONG* limit = args.number(0);
    if (limit == nullptr) {
        session.out() << "Fail limit: " << session.fail_limit() << "\n";
        return 0;
    }
    // A limit below 1 would stop at every command, even one that succeeded.
    if (*limit < 1) return ERROR_BAD_NUMBER;
    session.set_fail_limit(static_cast<int>(*limit));
    return 0;
}
