#include "tools/command_answer.h"

#include <charconv>

LONG command_answer(const CommandArgs& args, Session& session) {
    if (args.empty()) return ERROR_REQUIRED_ARG_MISSING;
    if (args.size() > 1) return ERROR_TOO_MANY_ARGS;
    const std::string& text = args.front();
    LONG button = 0;
    auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), button);
    if (status != std::errc() || end != text.data() + text.size()) return ERROR_BAD_NUMBER;
    const LONG error = session.requesters().answer(button);
    if (error == ERROR_OBJECT_NOT_FOUND) {
        session.out() << "No requester is open\n";
        return COMMAND_WARNED;
    }
    return error;
}
