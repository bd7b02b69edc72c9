#include "tools/command_attributes.h"

#include "tools/attribute_args.h"
#include "tools/directory_walk.h"
#include "tools/name_failure.h"
#include "tools/terminal_text.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// What one command does to one name: 0 or the DOS error of its packet.
using Change = std::function<LONG(BPTR dir, const std::string& name)>;

// Runs change on every name FILE stands for (a pattern gives each match).
CommandResult change_each(Session& session, const char* given, const char* action,
                          const Change& change) {
    std::vector<std::string> names;
    if (LONG error = expand_name(session, given, names)) return error;
    if (names.empty()) {
        report_no_match(session, given);
        return {RETURN_WARN, 0};
    }
    for (const std::string& name : names) {
        BPTR dir = 0;
        LONG error = session.base_of(name, dir);
        if (error == 0) error = change(dir, name);
        if (error) return report_name_failure(session, action, name, error);
    }
    return 0;
}

LONG packet_error(const PacketResult& r) {
    return r.res1 == DOSFALSE ? static_cast<LONG>(r.res2) : 0;
}

enum ProtectOption { PROTECT_FILE, PROTECT_FLAGS, PROTECT_ADD, PROTECT_SUB };
enum NoteOption { NOTE_FILE, NOTE_COMMENT };
enum DateOption { DATE_FILE, DATE_DATE, DATE_TIME };
enum LinkOption { LINK_FROM, LINK_TO, LINK_HARD, LINK_SOFT };

} // namespace

CommandResult command_protect(const CommandArgs& args, Session& session) {
    const std::string flags = args.text_or(PROTECT_FLAGS, "");
    if (args.flag(PROTECT_ADD) && args.flag(PROTECT_SUB)) return ERROR_TOO_MANY_ARGS;
    const FlagChange change = args.flag(PROTECT_ADD)   ? FlagChange::ADD
                              : args.flag(PROTECT_SUB) ? FlagChange::SUB
                                                       : FlagChange::SET;
    if (!protect_word(flags, change, 0)) {
        session.out() << "Protect: invalid flags " << amiga_to_terminal(flags) << "\n";
        return {RETURN_ERROR, 0};
    }
    const bool relative =
        change != FlagChange::SET || flags.starts_with('+') || flags.starts_with('-');
    return change_each(session, args.text(PROTECT_FILE), "protect",
                       [&](BPTR dir, const std::string& name) -> LONG {
                           ListedObject current;
                           if (relative)
                               if (LONG error = examine_name(session, name, current)) return error;
                           const ULONG word =
                               *protect_word(flags, change, ULONG(current.protection));
                           return packet_error(session.dos().SetProtection(dir, name, LONG(word)));
                       });
}

CommandResult command_filenote(const CommandArgs& args, Session& session) {
    const std::string comment = args.text_or(NOTE_COMMENT, "");
    const CommandResult result =
        change_each(session, args.text(NOTE_FILE), "set the comment of",
                    [&](BPTR dir, const std::string& name) {
                        return packet_error(session.dos().SetComment(dir, name, comment));
                    });
    // The handler keeps comments in its metadata files only.
    if (result.error == ERROR_ACTION_NOT_KNOWN)
        session.out() << "Filenote: comments need UAEMETA (the volume runs without it)\n";
    return result;
}

CommandResult command_setdate(const CommandArgs& args, Session& session) {
    DateStamp now{};
    DateStampNow(&now);
    std::optional<DateStamp> stamp =
        set_date_stamp(args.text(DATE_DATE), args.text(DATE_TIME), now);
    if (!stamp) {
        session.out() << "SetDate: invalid date or time\n";
        return {RETURN_ERROR, 0};
    }
    return change_each(session, args.text(DATE_FILE), "set the date of",
                       [&](BPTR dir, const std::string& name) {
                           return packet_error(session.dos().SetFileDate(dir, name, &*stamp));
                       });
}

CommandResult command_makelink(const CommandArgs& args, Session& session) {
    const std::string from = args.text(LINK_FROM);
    const std::string to = args.text(LINK_TO);
    if (args.flag(LINK_HARD) && args.flag(LINK_SOFT)) return ERROR_TOO_MANY_ARGS;
    BPTR dir = 0;
    if (LONG error = session.base_of(from, dir))
        return report_name_failure(session, "make the link", from, error);
    LONG error = 0;
    if (args.flag(LINK_SOFT)) {
        error = packet_error(session.dos().MakeSoftLink(dir, from, to.c_str()));
    } else {
        NameLock target = session.lock(to);
        if (target.error) return report_name_failure(session, "link to", to, target.error);
        error = packet_error(session.dos().MakeLink(dir, from, target.lock));
        session.unlock(target.lock);
    }
    if (error) return report_name_failure(session, "make the link", from, error);
    return 0;
}
