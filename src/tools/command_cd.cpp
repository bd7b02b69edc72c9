#include "tools/command_cd.h"

#include "tools/dos_block.h"
#include "tools/name_failure.h"
#include "tools/shell_path.h"
#include "tools/terminal_text.h"

namespace {

// 0 when lock is on a directory or the handler cannot tell (it does not examine), else why
// not. A file gives ERROR_OBJECT_WRONG_TYPE.
LONG directory_check(Session& session, BPTR lock) {
    DosBlock<FileInfoBlock> fib = alloc_dos_block<FileInfoBlock>();
    if (!fib) return ERROR_NO_FREE_STORE;
    PacketResult r = session.dos().Examine(lock, fib.get());
    if (r.res1 == DOSFALSE) return r.res2 == ERROR_ACTION_NOT_KNOWN ? 0 : static_cast<LONG>(r.res2);
    return fib->fib_DirEntryType > 0 ? 0 : ERROR_OBJECT_WRONG_TYPE;
}

} // namespace

LONG command_cd(const CommandArgs& args, Session& session) {
    if (args.size() > 1) return ERROR_TOO_MANY_ARGS;
    if (args.empty()) {
        session.out() << amiga_to_terminal(session.current_dir_name()) << "\n";
        return 0;
    }
    const std::string& name = args.front();
    NameLock found = session.lock(name);
    if (found.error) return report_name_failure(session, name, found.error);
    if (LONG error = directory_check(session, found.lock)) {
        session.unlock(found.lock);
        return error;
    }
    session.set_current_dir(found.lock, follow_name(session.current_path(), name));
    return 0;
}
