#include "tools/command_namespace.h"

#include "tools/directory_walk.h"
#include "tools/name_failure.h"
#include "tools/shell_file.h"
#include "tools/terminal_text.h"

#include <string>
#include <vector>

namespace {

LONG packet_error(const PacketResult& r) {
    return r.res1 == DOSFALSE ? static_cast<LONG>(r.res2) : 0;
}

enum DeleteOption { DELETE_FILE, DELETE_ALL, DELETE_QUIET, DELETE_FORCE };

// One Delete command: every failure is told and the rest still tried, so that one refusal
// (a protected file, a path through a link the handler will not delete beyond) leaves no more
// behind than it must. A break stops it.
class Deleter {
  public:
    Deleter(Session& session, const CommandArgs& args)
        : session_(session), all_(args.flag(DELETE_ALL)), quiet_(args.flag(DELETE_QUIET)),
          force_(args.flag(DELETE_FORCE)) {}

    void delete_name(const std::string& name) {
        if (!all_) return delete_one(name, nullptr);
        const NameLock found = session_.lock(name);
        if (found.error) return fail(name, found.error);
        WalkedName walked;
        LONG error = read_lock(session_, found.lock, walked);
        if (error == 0 && walked.object.is_directory) delete_entries(found.lock, name, walked);
        session_.unlock(found.lock);
        if (error) return fail(name, error);
        if (!stopped()) delete_one(name, &walked.object);
    }

    bool stopped() const { return error_ == ERROR_BREAK; }
    LONG error() const { return error_; }

  private:
    // What the directory held by lock (named name) holds, deepest first, each deleted through
    // the lock of the directory that holds it: while the walk goes on, another client's move of
    // a directory on the way never turns the deletes onto what it put under the old name (the
    // handler refuses a lock whose name now leads elsewhere). A directory on the walk's own path
    // (a link back up) is not entered: deleting it removes the link.
    void delete_entries(BPTR lock, const std::string& name, const WalkedName& walked) {
        const WalkPath::Inside inside(path_, walked.object);
        const DosClient dos = session_.dos();
        for (const ListedObject& entry : walked.entries) {
            if (stopped()) return;
            const std::string inner = name_inside(name, entry.amiga_name);
            if (!entry.is_directory || path_.leads_back(entry)) {
                delete_in(lock, entry.amiga_name, inner, &entry);
                continue;
            }
            const PacketResult sub = dos.Lock(lock, entry.amiga_name, SHARED_LOCK);
            if (sub.res1 == 0) {
                fail(inner, static_cast<LONG>(sub.res2));
                continue;
            }
            const BPTR below_lock = static_cast<BPTR>(sub.res1);
            WalkedName below;
            const LONG error = read_lock(session_, below_lock, below);
            if (error == 0 && below.object.is_directory && !path_.leads_back(below.object))
                delete_entries(below_lock, inner, below);
            dos.UnLock(below_lock);
            if (error) {
                fail(inner, error);
                continue;
            }
            if (!stopped()) delete_in(lock, entry.amiga_name, inner, &below.object);
        }
    }

    // examined: the object as a walk saw it, else nothing (FORCE then examines it).
    void delete_one(const std::string& name, const ListedObject* examined) {
        BPTR dir = 0;
        if (LONG error = session_.base_of(name, dir)) return fail(name, error);
        delete_in(dir, name, name, examined);
    }

    // Deletes name relative to dir; shown: how the messages name it.
    void delete_in(BPTR dir, const std::string& name, const std::string& shown,
                   const ListedObject* examined) {
        if (session_.break_requested()) {
            error_ = ERROR_BREAK;
            return;
        }
        if (force_)
            if (LONG error = clear_delete_protection(dir, name, examined))
                return fail(shown, error);
        if (LONG error = packet_error(session_.dos().DeleteFile(dir, name)))
            return fail(shown, error);
        if (!quiet_) session_.out() << amiga_to_terminal(shown) << "  Deleted\n";
    }

    LONG clear_delete_protection(BPTR dir, const std::string& name, const ListedObject* examined) {
        ListedObject object;
        if (examined)
            object = *examined;
        else if (LONG error = examine_name(session_, name, object))
            return error;
        if ((object.protection & FIBF_DELETE) == 0) return 0;
        return packet_error(
            session_.dos().SetProtection(dir, name, object.protection & ~FIBF_DELETE));
    }

    void fail(const std::string& name, LONG error) {
        report_name_failure(session_, "delete", name, error);
        if (error_ == 0) error_ = error;
    }

    Session& session_;
    const bool all_, quiet_, force_;
    WalkPath path_;
    LONG error_ = 0;
};

} // namespace

CommandResult command_makedir(const CommandArgs& args, Session& session) {
    for (const std::string& name : args.texts(0)) {
        BPTR dir = 0;
        LONG error = session.base_of(name, dir);
        if (error == 0) {
            PacketResult made = session.dos().CreateDir(dir, name);
            error = made.res1 ? session.unlock(static_cast<BPTR>(made.res1))
                              : static_cast<LONG>(made.res2);
        }
        if (error) return report_name_failure(session, "create", name, error);
    }
    return 0;
}

CommandResult command_delete(const CommandArgs& args, Session& session) {
    Deleter deleter(session, args);
    bool matched_nothing = false;
    for (const std::string& given : args.texts(DELETE_FILE)) {
        std::vector<std::string> names;
        if (LONG error = expand_name(session, given, names)) return error;
        if (names.empty()) {
            report_no_match(session, given);
            matched_nothing = true;
        }
        for (const std::string& name : names) {
            deleter.delete_name(name);
            if (deleter.stopped()) return ERROR_BREAK;
        }
    }
    if (deleter.error()) return deleter.error();
    return {matched_nothing ? RETURN_WARN : RETURN_OK, 0};
}

CommandResult command_rename(const CommandArgs& args, Session& session) {
    const std::string from = args.text(0);
    std::string to = args.text(1);
    // Into TO when it is a directory, unless it is FROM itself spelled otherwise (a rename of
    // the name's case only).
    ListedObject source, target;
    if (examine_name(session, to, target) == 0 && target.is_directory &&
        (examine_name(session, from, source) != 0 || source.key != target.key))
        to = name_inside(to, leaf_name(from));
    BPTR from_dir = 0, to_dir = 0;
    LONG error = session.base_of(from, from_dir);
    if (error == 0) error = session.base_of(to, to_dir);
    if (error == 0) error = packet_error(session.dos().Rename(from_dir, from, to_dir, to));
    if (error == 0) return 0;
    // Not found with the source there: what is missing is on the new name's side.
    ListedObject there;
    const bool missing = error == ERROR_OBJECT_NOT_FOUND || error == ERROR_DIR_NOT_FOUND;
    if (missing && examine_name(session, from, there) == 0)
        return report_name_failure(session, "rename", missing_part(session, to), error);
    return report_name_failure(session, "rename", from, error);
}
