#include "tools/command_type.h"

#include "tools/name_failure.h"
#include "tools/shell_file.h"
#include "tools/terminal_text.h"

#include <vector>

namespace {

constexpr LONG TYPE_BUFFER = 65536;

} // namespace

LONG command_type(const CommandArgs& args, Session& session) {
    if (args.empty()) return ERROR_REQUIRED_ARG_MISSING;
    std::vector<char> buffer(TYPE_BUFFER);
    for (const std::string& name : args) {
        LONG error = 0;
        std::unique_ptr<ShellFile> file =
            open_shell_file(session, name, ShellFile::Mode::read, error);
        if (!file) return report_name_failure(session, name, error);
        for (;;) {
            LONG n = file->read(buffer.data(), TYPE_BUFFER);
            if (n < 0) return file->error();
            if (n == 0) break;
            session.out() << amiga_to_terminal(std::string_view(buffer.data(), size_t(n)));
            if (session.break_requested()) return ERROR_BREAK;
        }
        if (LONG error = file->close()) return error;
    }
    session.out().flush();
    return 0;
}
