#include "tools/command_copy.h"

#include "tools/name_failure.h"
#include "tools/progress_bar.h"
#include "tools/shell_file.h"
#include "tools/terminal_text.h"

#include <unistd.h>

#include <iostream>
#include <vector>

namespace {

// One packet's worth: the handler's largest transfer, so a copy moves at the server's pace.
constexpr LONG COPY_BUFFER = 1 << 20;

bool same_word(const std::string& word, const char* keyword) {
    if (word.size() != std::char_traits<char>::length(keyword)) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
    return true;
}

// The progress shows only on the terminal the shell itself writes to.
bool at_terminal(Session& session) {
    return &session.out() == &std::cout && isatty(STDOUT_FILENO);
}

// Where the copy goes: into the target when it is a directory (on the volume the handler says
// so, a host path says so with its trailing '/'), else the target itself.
std::string inside(const std::string& dir, std::string_view leaf) {
    const char last = dir.empty() ? ':' : dir.back();
    return dir + (last == ':' || last == '/' ? "" : "/") + std::string(leaf);
}

// Opening for replacing empties the file: never the source itself, whatever its spelling.
std::unique_ptr<ShellFile> replace(Session& session, ShellFile& source, const std::string& name,
                                   LONG& error) {
    if (source.is_same_object(name)) {
        error = ERROR_OBJECT_IN_USE;
        return nullptr;
    }
    return open_shell_file(session, name, ShellFile::Mode::replace, error);
}

// name becomes the name the target file was opened under.
std::unique_ptr<ShellFile> open_target(Session& session, ShellFile& source,
                                       const std::string& target, std::string_view source_leaf,
                                       std::string& name, LONG& error) {
    const bool host = is_host_name(target);
    name = host && leaf_name(target).empty() ? inside(target, source_leaf) : target;
    std::unique_ptr<ShellFile> file = replace(session, source, name, error);
    if (!file && !host && error == ERROR_OBJECT_WRONG_TYPE) {
        name = inside(target, source_leaf);
        file = replace(session, source, name, error);
    }
    return file;
}

// Moves every byte, asking for a break after each buffer: 0, or the error that stopped it.
LONG copy_contents(Session& session, ShellFile& source, ShellFile& target) {
    std::vector<char> buffer(COPY_BUFFER);
    ProgressBar progress(session.out(), source.size(), at_terminal(session));
    int64_t done = 0;
    for (;;) {
        LONG n = source.read(buffer.data(), COPY_BUFFER);
        if (n < 0) return source.error();
        if (n == 0) return 0;
        if (!target.write(buffer.data(), n)) return target.error();
        done += n;
        progress.update(done);
        if (session.break_requested()) return ERROR_BREAK;
    }
}

// A target the copy could not finish is taken away, so no half file passes for a copy; when
// that fails too, the user hears where it was left.
void discard_target(Session& session, ShellFile& target, const std::string& name) {
    const LONG error = target.discard();
    if (error == 0) return;
    session.out() << "Copy: the incomplete " << amiga_to_terminal(name) << " was left "
                  << (is_host_name(name) ? "on the host" : "on the volume") << ": "
                  << dos_error_text(error) << "\n";
}

} // namespace

LONG command_copy(const CommandArgs& args, Session& session) {
    std::vector<std::string> names;
    for (const std::string& word : args)
        if (!same_word(word, "TO")) names.push_back(word);
    if (names.size() < 2) return ERROR_REQUIRED_ARG_MISSING;
    if (names.size() > 2) return ERROR_TOO_MANY_ARGS;
    const std::string& from = names[0];
    const std::string& to = names[1];

    // The source is opened (a directory is refused there) before the target is touched.
    LONG error = 0;
    std::unique_ptr<ShellFile> source =
        open_shell_file(session, from, ShellFile::Mode::read, error);
    if (!source) return report_name_failure(session, from, error);
    std::string target_name;
    std::unique_ptr<ShellFile> target =
        open_target(session, *source, to, leaf_name(from), target_name, error);
    if (!target) return report_name_failure(session, to, error);

    if (LONG failed = copy_contents(session, *source, *target)) {
        source->close();
        discard_target(session, *target, target_name);
        return failed;
    }
    if (LONG closing = target->close()) return closing;
    return source->close();
}
