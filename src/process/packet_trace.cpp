#include "process/packet_trace.h"

#include "core/log.h"
#include "objects/locks.h"

#include <string>

namespace {

// The name argument of the packets that carry one: Arg2 for some, Arg3 for others.
SIPTR name_argument(const DosPacket* p) {
    switch (p->dp_Type) {
    case ACTION_LOCATE_OBJECT:
    case ACTION_DELETE_OBJECT:
    case ACTION_RENAME_OBJECT:
    case ACTION_CREATE_DIR: return p->dp_Arg2;
    case ACTION_SET_PROTECT:
    case ACTION_SET_COMMENT:
    case ACTION_SET_DATE:
    case ACTION_FINDUPDATE:
    case ACTION_FINDINPUT:
    case ACTION_FINDOUTPUT: return p->dp_Arg3;
    default: return 0;
    }
}

bool traces_lock_path(LONG type) {
    switch (type) {
    case ACTION_LOCATE_OBJECT:
    case ACTION_FREE_LOCK:
    case ACTION_COPY_DIR:
    case ACTION_EXAMINE_OBJECT:
    case ACTION_EXAMINE_NEXT:
    case ACTION_PARENT: return true;
    default: return false;
    }
}

} // namespace

void trace_packet(HandlerState& hs, const DosPacket* p) {
    if (!logging_on(hs)) return;
    const char* lock_path = "-";
    if (traces_lock_path(p->dp_Type) && p->dp_Arg1 != 0)
        if (LockEntry* lock = find_lock(hs, p->dp_Arg1)) lock_path = lock->path.c_str();
    std::string name(bstr_view(name_argument(p)));
    log_line(hs, "<- %4ld a1=%08lx(%s) a2=%08lx a3=%08lx name=\"%s\" da '%.30s'", long(p->dp_Type),
             (unsigned long)p->dp_Arg1, lock_path, (unsigned long)p->dp_Arg2,
             (unsigned long)p->dp_Arg3, name.c_str(), sender_name(p->dp_Port).c_str());
}
