#include "tools/command_copy.h"

#include "tools/directory_walk.h"
#include "tools/name_failure.h"
#include "tools/name_pattern.h"
#include "tools/progress_bar.h"
#include "tools/shell_file.h"
#include "tools/terminal_text.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <vector>

namespace {

LONG copy_tree(Session& session, const std::string& from, const WalkedName& walked,
               const std::string& to, bool quiet, WalkPath& path);

// At least the handler's largest transfer, so a copy moves at the server's pace.
constexpr LONG MIN_COPY_BUFFER = 1 << 20;
constexpr LONG LARGEST_TRANSFER = 1 << 20; // what the client library and servers go up to

// PAR transfers per packet, as BUF lets AmigaDOS Copy choose, so that the handler has PAR calls
// in flight even at its largest transfer size instead of one call and an idle round trip.
LONG copy_buffer_size(const HandlerConfig& options) {
    const LONG transfer = std::min(std::max(options.rsize, options.wsize), LARGEST_TRANSFER);
    return std::max(MIN_COPY_BUFFER, std::max<LONG>(1, options.par) * transfer);
}

enum Option { FROM, TO, ALL, QUIET };

// The progress shows only on the terminal the shell itself writes to.
bool at_terminal(Session& session) {
    return session.writes_to(std::cout) && isatty(STDOUT_FILENO);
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

std::unique_ptr<ShellFile> open_target(Session& session, ShellFile& source,
                                       const std::string& target, std::string_view source_leaf,
                                       std::string& name, LONG& error) {
    // Where the copy goes: into the target when it is a directory (on the volume the handler
    // says so, a host path says so with its trailing '/'), else the target itself.
    const bool host = is_host_name(target);
    name = host && leaf_name(target).empty() ? name_inside(target, source_leaf) : target;
    std::unique_ptr<ShellFile> file = replace(session, source, name, error);
    if (!file && !host && error == ERROR_OBJECT_WRONG_TYPE) {
        name = name_inside(target, source_leaf);
        file = replace(session, source, name, error);
    }
    if (!file && (error == ERROR_OBJECT_NOT_FOUND || error == ERROR_DIR_NOT_FOUND) && !host)
        report_name_failure(session, "open", missing_part(session, name), error);
    else if (!file)
        report_name_failure(session, "open", name, error);
    return file;
}

// Moves every byte, asking for a break after each buffer: 0, or the error that stopped it
// (a failed read or write already told by name).
LONG copy_contents(Session& session, ShellFile& source, const std::string& from, ShellFile& target,
                   const std::string& to, bool quiet) {
    const LONG size = copy_buffer_size(session.handler_options());
    std::vector<char> buffer(static_cast<size_t>(size));
    // The size is the progress bar's alone: without one, nothing asks for it.
    const bool shown = !quiet && at_terminal(session);
    ProgressBar progress(session.out(), shown ? source.size() : -1, shown);
    int64_t done = 0;
    for (;;) {
        LONG n = source.read(buffer.data(), size);
        if (n < 0) return report_name_failure(session, "read", from, source.error());
        if (n == 0) break;
        if (!target.write(buffer.data(), n))
            return report_name_failure(session, "write", to, target.error());
        done += n;
        progress.update(done);
        if (session.break_requested()) return ERROR_BREAK;
    }
    progress.finish();
    return 0;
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

// Copies the file from to the file or directory to.
LONG copy_file(Session& session, const std::string& from, const std::string& to, bool quiet) {
    // The source is opened (a directory is refused there) before the target is touched.
    LONG error = 0;
    std::unique_ptr<ShellFile> source =
        open_shell_file(session, from, ShellFile::Mode::read, error);
    if (!source) return report_name_failure(session, "open", from, error);
    std::string target_name;
    std::unique_ptr<ShellFile> target =
        open_target(session, *source, to, leaf_name(from), target_name, error);
    if (!target) return error;
    if (LONG failed = copy_contents(session, *source, from, *target, target_name, quiet)) {
        source->close();
        discard_target(session, *target, target_name);
        return failed;
    }
    // A close that fails leaves no more whole a copy than a write that fails.
    if (LONG closing = target->close()) {
        source->close();
        const LONG reported = report_name_failure(session, "write", target_name, closing);
        discard_target(session, *target, target_name);
        return reported;
    }
    return source->close();
}

// Copies each of names into the directory to, and with all the directories among them with
// everything below; a directory without all, or one on path (a link back up), is passed over.
LONG copy_into(Session& session, const std::vector<std::string>& names, const std::string& to,
               bool all, bool quiet, WalkPath& path) {
    for (const std::string& name : names) {
        if (session.break_requested()) return ERROR_BREAK;
        WalkedName walked;
        if (LONG error = walk_name(session, name, walked)) return error;
        const std::string target = name_inside(to, leaf_name(name));
        if (!walked.object.is_directory) {
            if (LONG error = copy_file(session, name, target, quiet)) return error;
            if (!quiet) session.out() << amiga_to_terminal(name) << "..copied\n";
        } else if (all && !path.leads_back(walked.object)) {
            if (LONG error = copy_tree(session, name, walked, target, quiet, path)) return error;
        }
    }
    return 0;
}

// Makes the directory to and copies what the directory from holds into it.
LONG copy_tree(Session& session, const std::string& from, const WalkedName& walked,
               const std::string& to, bool quiet, WalkPath& path) {
    if (LONG error = make_shell_dir(session, to))
        return report_name_failure(session, "create", to, error);
    std::vector<std::string> names;
    for (const ListedObject& entry : walked.entries)
        names.push_back(name_inside(from, entry.amiga_name));
    const WalkPath::Inside inside(path, walked.object);
    return copy_into(session, names, to, true, quiet, path);
}

} // namespace

CommandResult command_copy(const CommandArgs& args, Session& session) {
    const std::string from = args.text(FROM);
    const std::string to = args.text(TO);
    const bool quiet = args.flag(QUIET);
    std::vector<std::string> names;
    WalkPath path;
    if (LONG error = expand_name(session, from, names)) return error;
    if (names.empty()) {
        report_no_match(session, from);
        return {RETURN_WARN, 0};
    }
    const bool pattern = NamePattern(leaf_name(from)).has_wildcards();
    // A host file is copied on its own: the shell reads no host directories.
    if (is_host_name(from) || (!pattern && !args.flag(ALL)))
        return copy_file(session, from, to, quiet);
    if (!pattern) {
        // One directory given with ALL: its contents go into the target.
        WalkedName walked;
        if (LONG error = walk_name(session, from, walked)) return error;
        if (walked.object.is_directory) return copy_tree(session, from, walked, to, quiet, path);
    }
    return copy_into(session, names, to, args.flag(ALL), quiet, path);
}
