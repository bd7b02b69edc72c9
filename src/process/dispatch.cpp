/*
 * Routes one DosPacket by its dp_Type to the function that carries it out, and answers on the spot
 * the types that need only local state. The main loop calls it for packets it takes from the
 * packet port, and lifecycle.cpp also installs it as the run_packet hook. A case either replies to
 * the packet or hands it on, never both, because a replied packet belongs to its sender again.
 */
#include "process/dispatch.h"

#include "connection/mount.h"
#include "core/log.h"
#include "core/reply.h"
#include "notify/notifications.h"
#include "objects/attributes.h"
#include "objects/directory_reading.h"
#include "objects/locks.h"
#include "objects/namespace_changes.h"
#include "objects/open_files.h"
#include "objects/transfers.h"
#include "objects/volume_info.h"
#include "process/packet_trace.h"

namespace {

// With polling off (notify_poll 0) the refusal comes before ensure_mounted, so such a request
// cannot start a mount. When ensure_mounted returns false this returns without a reply: the packet
// is no longer this function's to answer.
void add_notify_packet(HandlerState& hs, DosPacket* p) {
    if (hs.config.notify_poll == 0) return reply_failure(hs, p, ERROR_ACTION_NOT_KNOWN);
    if (!ensure_mounted(hs, p)) return;
    add_notify(hs, p);
}

// Answered alike whether or not the request was registered.
void remove_notify_packet(HandlerState& hs, DosPacket* p) {
    // dp_Arg1 is a plain address here, not a BPTR, so it is cast without BADDR.
    remove_notify(hs, reinterpret_cast<NotifyRequest*>(p->dp_Arg1));
    reply_packet(hs, p, DOSTRUE, 0);
}

// info is a BPTR: BADDR shifts it left by two, so 0x1000 means address 0x4000.
void info_packet(HandlerState& hs, DosPacket* p, SIPTR info) {
    start_info(hs, p, BADDR<InfoData>(info));
}

} // namespace

void dispatch_packet(HandlerState& hs, DosPacket* p) {
    // Traced before the switch, since a case may reply and p must not be read after that.
    trace_packet(hs, p);
    switch (p->dp_Type) {
    case ACTION_CURRENT_VOLUME:
        // The answer is a BPTR, or 0 while there is no volume node, for example when
        // create_volume_node failed.
        return reply_packet(hs, p, hs.volume_node ? MKBADDR(hs.volume_node) : 0, 0);
    case ACTION_LOCATE_OBJECT: return start_locate_object(hs, p);
    case ACTION_FREE_LOCK: return start_free_lock(hs, p);
    case ACTION_DELETE_OBJECT: return start_delete_object(hs, p);
    case ACTION_RENAME_OBJECT: return start_rename_object(hs, p);
    case ACTION_COPY_DIR: return start_copy_dir(hs, p);
    case ACTION_SET_PROTECT: return start_set_protect(hs, p);
    case ACTION_CREATE_DIR: return start_create_dir(hs, p);
    case ACTION_EXAMINE_OBJECT: return start_examine_object(hs, p);
    case ACTION_EXAMINE_NEXT: return start_examine_next(hs, p);
    case ACTION_DISK_INFO: return info_packet(hs, p, p->dp_Arg1);
    // Arg1 holds the lock in this packet, so the InfoData pointer comes second.
    case ACTION_INFO: return info_packet(hs, p, p->dp_Arg2);
    case ACTION_FLUSH: return start_flush(hs, p);
    case ACTION_SET_COMMENT: return start_set_comment(hs, p);
    case ACTION_PARENT: return start_parent(hs, p);
    case ACTION_SET_DATE: return start_set_date(hs, p);
    case ACTION_SAME_LOCK: return start_same_lock(hs, p);
    // in_turn gets the start function as a pointer and so controls when it is called; a direct
    // call here would bypass that.
    case ACTION_READ: return in_turn(hs, p, start_read);
    case ACTION_WRITE: return in_turn(hs, p, start_write);
    case ACTION_FINDUPDATE: return start_find_update(hs, p);
    case ACTION_FINDINPUT: return start_find_input(hs, p);
    case ACTION_FINDOUTPUT: return start_find_output(hs, p);
    case ACTION_END: return in_turn(hs, p, start_end);
    case ACTION_SEEK: return in_turn(hs, p, start_seek);
    case ACTION_MAKE_LINK: return start_make_link(hs, p);
    case ACTION_SET_FILE_SIZE: return in_turn(hs, p, start_set_file_size);
    case ACTION_FH_FROM_LOCK: return start_fh_from_lock(hs, p);
    case ACTION_IS_FILESYSTEM: return reply_packet(hs, p, DOSTRUE, 0);
    case ACTION_CHANGE_MODE: return reply_packet(hs, p, DOSTRUE, 0);
    case ACTION_COPY_DIR_FH: return in_turn(hs, p, start_copy_dir_fh);
    case ACTION_PARENT_FH: return in_turn(hs, p, start_parent_fh);
    case ACTION_EXAMINE_FH: return in_turn(hs, p, start_examine_fh);
    case ACTION_ADD_NOTIFY: return add_notify_packet(hs, p);
    case ACTION_REMOVE_NOTIFY: return remove_notify_packet(hs, p);
    case ACTION_SEEK64: return in_turn(hs, p, start_seek64);
    case ACTION_SET_FILE_SIZE64: return in_turn(hs, p, start_set_file_size64);
    // Shares its function with the 32-bit packet; only dp_Type still tells the two apart.
    case ACTION_EXAMINE_OBJECT64: return start_examine_object(hs, p);
    case ACTION_EXAMINE_NEXT64: return start_examine_next(hs, p);
    case ACTION_EXAMINE_FH64: return in_turn(hs, p, start_examine_fh);
    // Unknown types need an answer too, or their sender would wait forever.
    default: return reply_failure(hs, p, ERROR_ACTION_NOT_KNOWN);
    }
}
