#include "process/shutdown.h"

#include "core/log.h"
#include "core/reply.h"
#include "notify/notifications.h"
#include "notify/notify_delivery.h"
#include "objects/locks.h"
#include "objects/open_files.h"

bool volume_in_use(const HandlerState& hs) {
    return hs.lock_count != 0 || hs.open_file_count != 0 || hs.notify_count != 0 ||
           hs.notify_messages_out != 0;
}

bool handle_end_request(HandlerState& hs, DosPacket* packet) {
    const bool die = packet->dp_Type == ACTION_DIE;
    log_line(hs, "<- %4ld %s (locks=%ld files=%ld notify=%ld)", long(packet->dp_Type),
             die ? "ACTION_DIE" : "ACTION_SHUTDOWN", long(hs.lock_count), long(hs.open_file_count),
             long(hs.notify_count));
    // A program may reply its last message just before it sends the request, after this turn
    // collected the replies: what has come back counts.
    if (hs.notify_port) collect_notify_replies(hs);
    if (!volume_in_use(hs)) return true;

    log_line(hs, "   %s rifiutato: locks=%ld files=%ld", die ? "DIE" : "SHUTDOWN",
             long(hs.lock_count), long(hs.open_file_count));
    for (LockEntry* lock = hs.locks; lock; lock = lock->next)
        log_line(hs, "     lock %08lx %s  da '%s'", (unsigned long)MKBADDR(&lock->lock),
                 lock->path.c_str(), lock->owner_name);
    for (OpenFile* file = hs.open_files; file; file = file->next)
        log_line(hs, "     file %s", file->path.c_str());
    for (NotifyEntry* entry = hs.notifications; entry; entry = entry->next)
        log_line(hs, "     notify %s", entry->path.c_str());
    reply_packet(hs, packet, DOSFALSE, ERROR_OBJECT_IN_USE);
    return false;
}

void check_orphan(HandlerState& hs) {
    DosList* list = AttemptLockDosList(LDF_DEVICES | LDF_READ);
    // Someone holds the list: try again in five ticks. Some system versions answer 1, not 0.
    if (list == nullptr || list == reinterpret_cast<DosList*>(1)) return;
    bool present = false;
    for (DosList* e = NextDosEntry(list, LDF_DEVICES); e; e = NextDosEntry(e, LDF_DEVICES))
        if (e == hs.device_node) present = true;
    UnLockDosList(LDF_DEVICES | LDF_READ);
    if (present) return;

    if (hs.orphan_report_pending) {
        log_line(hs, "!! orfano: DeviceNode %s: rimosso senza ACTION_DIE (locks=%ld files=%ld)",
                 hs.device_name, long(hs.lock_count), long(hs.open_file_count));
        hs.orphan_report_pending = 0;
    }
    if (!volume_in_use(hs)) hs.quit_requested = 1;
}
