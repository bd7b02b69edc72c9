/*
 * Lists directories in three steps: the command splits its arguments into DIR names and an
 * optional PAT, a Lister shows each name in turn, and finish closes with the total and the return
 * code. A directory is read whole by a walk, filtered, printed and added to shared totals; with
 * ALL the same routine then descends into the subdirectories. The first error ends the command, so
 * finish is reached only after every name went through.
 */
#include "tools/command_list.h"

#include "tools/directory_walk.h"
#include "tools/name_failure.h"
#include "tools/name_pattern.h"
#include "tools/shell_file.h"
#include "tools/terminal_text.h"

#include <optional>

namespace {

enum Option { DIR, PAT, ALL };

DateStamp today() {
    DateStamp now{};
    DateStampNow(&now);
    return now;
}

// What one List command has shown so far, for its TOTAL line.
struct Totals {
    // listed counts directories printed with a header and entries, so an empty or fully filtered
    // one does not help bring on the TOTAL line.
    uint32_t files = 0, directories = 0, listed = 0;
    uint64_t blocks = 0;
};

class Lister {
  public:
    Lister(Session& session, bool all, const NamePattern* pat)
        : session_(session), out_(session.out()), all_(all), pat_(pat) {}

    // One DIR argument (Latin-1; "" the current directory), its last component possibly a
    // pattern. shown is how the header names it.
    LONG list_argument(const std::string& given, const std::string& shown) {
        const std::string_view leaf = leaf_name(given);
        const NamePattern pattern(leaf);
        if (!pattern.valid())
            return report_name_failure(session_, "match", given, ERROR_BAD_TEMPLATE);
        if (pattern.has_wildcards()) {
            // Cutting off the leaf keeps the separator: "src/#?.c" has a leaf of 4 characters,
            // which leaves "src/", while a bare "#?.c" leaves "", the current directory.
            const std::string dir = given.substr(0, given.size() - leaf.size());
            return list_directory(dir, dir.empty() ? current_name() : amiga_to_terminal(dir),
                                  &pattern);
        }
        WalkedName walked;
        if (LONG error = walk_name(session_, given, walked)) return error;
        if (walked.object.is_directory) return show_directory(given, shown, walked, nullptr);
        // A file named on its own is shown whatever PAT says.
        out_ << format_list_entry(walked.object) << "\n"
             << format_list_summary(1, 0, walked.object.blocks) << "\n";
        return 0;
    }

    // The TOTAL line, when more than one directory was shown; RETURN_WARN when PAT or a
    // pattern in a name matched nothing.
    int finish(bool patterned, std::string_view pattern_text) {
        if (totals_.listed > 1)
            out_ << "TOTAL: "
                 << format_list_summary(totals_.files, totals_.directories, totals_.blocks) << "\n";
        if (patterned && totals_.files + totals_.directories == 0) {
            report_no_match(session_, pattern_text);
            return RETURN_WARN;
        }
        return RETURN_OK;
    }

  private:
    std::string current_name() const { return amiga_to_terminal(session_.current_dir_name()); }

    LONG list_directory(const std::string& name, const std::string& shown,
                        const NamePattern* pattern) {
        WalkedName walked;
        if (LONG error = walk_name(session_, name, walked)) return error;
        if (!walked.object.is_directory)
            return report_name_failure(session_, "list", name, ERROR_OBJECT_WRONG_TYPE);
        return show_directory(name, shown, walked, pattern);
    }

    // The pattern from the DIR argument and PAT must both match; a null one lets everything
    // through.
    bool shown(const ListedObject& entry, const NamePattern* pattern) const {
        return (!pattern || pattern->matches(entry.amiga_name)) &&
               (!pat_ || pat_->matches(entry.amiga_name));
    }

    LONG show_directory(const std::string& name, const std::string& header_name,
                        const WalkedName& walked, const NamePattern* pattern) {
        const bool filtered = pattern || pat_;
        std::vector<const ListedObject*> chosen;
        for (const ListedObject& entry : walked.entries)
            if (shown(entry, pattern)) chosen.push_back(&entry);
        // An unfiltered empty directory is announced, but one where a filter left nothing stays
        // silent, which keeps an ALL listing with a pattern down to the directories that have
        // matches.
        if (walked.entries.empty() && !filtered) {
            out_ << "Directory \"" << header_name << "\" is empty\n";
        } else if (!chosen.empty()) {
            out_ << "Directory \"" << header_name << "\" on " << format_list_day(today()) << "\n";
            uint32_t files = 0, directories = 0;
            uint64_t blocks = 0;
            for (const ListedObject* entry : chosen) {
                out_ << format_list_entry(*entry) << "\n";
                (entry->is_directory ? directories : files) += 1;
                blocks += entry->blocks;
            }
            out_ << format_list_summary(files, directories, blocks) << "\n";
            totals_.files += files;
            totals_.directories += directories;
            totals_.blocks += blocks;
            ++totals_.listed;
        }
        if (!all_) return 0;
        // Holds this directory on path_ while its subdirectories are visited, so that leads_back
        // can spot a link returning to it and the recursion ends.
        const WalkPath::Inside inside(path_, walked.object);
        // Goes over all entries, not just the chosen ones: with "#?.c" a directory "src" is not
        // shown itself, yet the files in it still get their chance to match.
        for (const ListedObject& entry : walked.entries) {
            if (!entry.is_directory || path_.leads_back(entry)) continue;
            if (LONG error = list_directory(name_inside(name, entry.amiga_name),
                                            name_inside(header_name, entry.name), pattern))
                return error;
        }
        return 0;
    }

    Session& session_;
    std::ostream& out_;
    bool all_;
    const NamePattern* pat_;
    Totals totals_;
    WalkPath path_;
};

} // namespace

CommandResult command_list(const CommandArgs& args, Session& session) {
    // Declared before the Lister, which keeps a bare pointer to it.
    std::optional<NamePattern> pat;
    if (const char* text = args.text(PAT)) {
        pat.emplace(text);
        if (!pat->valid()) return report_name_failure(session, "match", text, ERROR_BAD_TEMPLATE);
    }
    Lister lister(session, args.flag(ALL), pat ? &*pat : nullptr);
    std::vector<std::string> dirs = args.texts(DIR);
    const bool named = !dirs.empty();
    // An empty name stands for the current directory, so the loop below also runs once without a
    // DIR.
    if (!named) dirs.emplace_back();
    bool patterned = pat.has_value();
    std::string pattern_text = args.text_or(PAT, "");
    for (const std::string& dir : dirs) {
        if (NamePattern(leaf_name(dir)).has_wildcards()) {
            patterned = true;
            // The warning quotes one pattern only: the last DIR pattern given, or PAT's text when
            // no DIR has wildcards.
            pattern_text = dir;
        }
        const std::string shown = amiga_to_terminal(named ? dir : session.current_dir_name());
        if (LONG error = lister.list_argument(dir, shown)) return error;
    }
    return {lister.finish(patterned, pattern_text), 0};
}
