#include "notify/notifications.h"

#include "core/log.h"
#include "core/reply.h"
#include "notify/notify_delivery.h"
#include "objects/case_resolution.h"
#include "objects/object_request.h"
#include "objects/paths.h"

#include <new>

namespace {

NotifyRequest* packet_request(const DosPacket* packet) {
    return reinterpret_cast<NotifyRequest*>(packet->dp_Arg1);
}

// A missing object is no error: the registration waits for it to appear, at the path a create
// of it would make (the spelling of the directories that exist).
void on_add_notify_stat(ObjectRequestPtr request, int status, const nfs_stat_64* attrs) {
    HandlerState& hs = *request->hs;
    if (status != 0 && status != -2) return fail_request(std::move(request), DOSFALSE, status);
    auto* entry = new (std::nothrow) NotifyEntry{};
    if (entry == nullptr)
        return complete_request(std::move(request), DOSFALSE, ERROR_NO_FREE_STORE);
    entry->hs = &hs;
    entry->request = packet_request(request->packet);
    entry->path = status == 0 ? std::move(request->path) : path_for_new_object(*request);
    take_snapshot(*entry, status, status == 0 ? attrs : nullptr);
    entry->next = hs.notifications;
    hs.notifications = entry;
    hs.notify_count += 1;
    log_line(hs, "   notify aggiunto: %s", entry->path.c_str());
    complete_request(std::move(request), DOSTRUE, 0);
    if (entry->request->nr_Flags & NRF_NOTIFY_INITIAL) deliver_notification(hs, *entry);
}

} // namespace

void add_notify(HandlerState& hs, DosPacket* packet) {
    const NotifyRequest* nr = packet_request(packet);
    const UBYTE* name = nr ? (nr->nr_FullName ? nr->nr_FullName : nr->nr_Name) : nullptr;
    if (name == nullptr) return reply_failure(hs, packet, ERROR_REQUIRED_ARG_MISSING);
    LONG error = 0;
    std::optional<std::string> path =
        build_server_path(hs, nullptr, reinterpret_cast<const char*>(name), error);
    if (!path) return reply_failure(hs, packet, error);
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    request->path = std::move(*path);
    if (resolve_exact_first(request, on_add_notify_stat) != 0)
        complete_request(std::move(request), DOSFALSE, ERROR_NO_DISK);
}

void remove_notify(HandlerState& hs, NotifyRequest* request) {
    NotifyEntry** link = &hs.notifications;
    while (*link && (*link)->request != request)
        link = &(*link)->next;
    NotifyEntry* entry = *link;
    if (entry == nullptr) return;
    // A poll pass handing out stats goes on behind the entry.
    if (hs.notify_poll_next == entry) hs.notify_poll_next = entry->next;
    *link = entry->next;
    entry->next = nullptr;
    hs.notify_count -= 1;
    entry->removed = 1;
    log_line(hs, "   notify rimosso: %s", entry->path.c_str());
    free_notify_if_idle(entry);
}

void remove_all_notifications(HandlerState& hs) {
    while (hs.notifications)
        remove_notify(hs, hs.notifications->request);
}

void take_snapshot(NotifyEntry& entry, int status, const nfs_stat_64* attrs) {
    entry.exists = status == 0;
    entry.mtime = attrs ? int64_t(attrs->nfs_mtime) : 0;
    entry.mtime_nsec = attrs ? int64_t(attrs->nfs_mtime_nsec) : 0;
    entry.ctime = attrs ? int64_t(attrs->nfs_ctime) : 0;
    entry.ctime_nsec = attrs ? int64_t(attrs->nfs_ctime_nsec) : 0;
    entry.size = attrs ? attrs->nfs_size : 0;
    entry.snapshot_valid = 1;
}

bool same_as_snapshot(const NotifyEntry& entry, const nfs_stat_64& attrs) {
    return int64_t(attrs.nfs_mtime) == entry.mtime &&
           int64_t(attrs.nfs_mtime_nsec) == entry.mtime_nsec &&
           int64_t(attrs.nfs_ctime) == entry.ctime &&
           int64_t(attrs.nfs_ctime_nsec) == entry.ctime_nsec && attrs.nfs_size == entry.size;
}

void free_notify_if_idle(NotifyEntry* entry) {
    if (entry->removed && !entry->poll_in_flight && entry->messages_out == 0) delete entry;
}

void notify_metadata_files_changed(HandlerState& hs, const std::string& dir,
                                   const nfs_stat_64& before, const nfs_stat_64& after) {
    for (NotifyEntry* entry = hs.notifications; entry; entry = entry->next) {
        if (entry->removed || entry->path != dir || !entry->snapshot_valid || !entry->exists)
            continue;
        if (same_as_snapshot(*entry, before)) take_snapshot(*entry, 0, &after);
    }
}

// The baselines stay as they are, so the next poll sees the same change and tells it again.
void notify_changed_path(HandlerState& hs, const std::string& path) {
    const std::optional<std::string> parent = parent_path(path);
    for (NotifyEntry* entry = hs.notifications; entry; entry = entry->next)
        if (!entry->removed && (entry->path == path || (parent && entry->path == *parent)))
            deliver_notification(hs, *entry);
}
