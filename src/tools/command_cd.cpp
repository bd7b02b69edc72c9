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

CommandResult command_cd(const CommandArgs& args, Session& session) {
    const char* name = args.text(0);
    if (name == nullptr) {
        session.out() << amiga_to_terminal(session.current_dir_name()) << "\n";
        return 0;
    }
    NameLock found = session.lock(name);
    if (found.error) return report_name_failure(session, "access", name, found.error);
    if (LONG error = directory_check(session, found.lock)) {
        session.unlock(found.lock);
        return report_name_failure(session, "change to", name, error);
    }
    session.set_current_dir(found.lock, follow_name(session.current_path(), name));
    return 0;
}
