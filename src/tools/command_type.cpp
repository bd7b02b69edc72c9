#include "tools/command_type.h"

#include "tools/directory_walk.h"
#include "tools/name_failure.h"
#include "tools/shell_file.h"
#include "tools/terminal_text.h"

#include <vector>

namespace {

constexpr LONG TYPE_BUFFER = 65536;

LONG type_file(Session& session, const std::string& name, std::vector<char>& buffer) {
    LONG error = 0;
    std::unique_ptr<ShellFile> file = open_shell_file(session, name, ShellFile::Mode::read, error);
    if (!file) return report_name_failure(session, "open", name, error);
    for (;;) {
        LONG n = file->read(buffer.data(), TYPE_BUFFER);
        if (n < 0) return report_name_failure(session, "read", name, file->error());
        if (n == 0) break;
        session.out() << amiga_to_terminal(std::string_view(buffer.data(), size_t(n)));
        if (session.break_requested()) return ERROR_BREAK;
    }
    if (LONG error = file->close()) return report_name_failure(session, "close", name, error);
    return 0;
}

} // namespace

CommandResult command_type(const CommandArgs& args, Session& session) {
    std::vector<char> buffer(TYPE_BUFFER);
    CommandResult result;
    for (const std::string& given : args.texts(0)) {
        std::vector<std::string> names;
        if (LONG error = expand_name(session, given, names)) return error;
        if (names.empty()) {
            report_no_match(session, given);
            result.rc = RETURN_WARN;
        }
        for (const std::string& name : names)
            if (LONG error = type_file(session, name, buffer)) return error;
    }
    session.out().flush();
    return result;
}
