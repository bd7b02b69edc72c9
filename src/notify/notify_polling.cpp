#include "notify/notify_polling.h"

#include "metadata/names.h"
#include "notify/notifications.h"
#include "notify/notify_delivery.h"
#include "objects/case_folding.h"
#include "objects/paths.h"

#include <optional>
#include <string>
#include <utility>

namespace {

bool server_pollable(const HandlerState& hs) {
    return !hs.unreachable && hs.connection_state == MOUNTED && hs.context && !hs.teardown;
}

// What a poll saw against the baseline: a change, an appearance or a disappearance is told;
// the first sight of an object only sets the baseline; a failed poll changes nothing and the
// next period tries again.
void judge_poll(HandlerState& hs, NotifyEntry& entry, int status, const nfs_stat_64* attrs) {
    if (status == 0) {
        if (!entry.snapshot_valid) return take_snapshot(entry, status, attrs);
        if (entry.exists && same_as_snapshot(entry, *attrs)) return;
        take_snapshot(entry, status, attrs);
        return deliver_notification(hs, entry);
    }
    if (status == -2) {
        if (!entry.snapshot_valid) return take_snapshot(entry, status, nullptr);
        if (!entry.exists) return;
        take_snapshot(entry, status, nullptr);
        return deliver_notification(hs, entry);
    }
}

void continue_pass(HandlerState& hs);
void on_poll_stat(int status, NfsContext*, void* data, void* private_data);

// The poll of an entry is over: its outcome is judged, and the pass goes on.
void end_poll(NotifyEntry* entry, int status, const nfs_stat_64* attrs) {
    HandlerState& hs = *entry->hs;
    entry->poll_in_flight = 0;
    hs.notify_polls_in_flight -= 1;
    if (entry->removed) {
        free_notify_if_idle(entry);
    } else {
        judge_poll(hs, *entry, status, attrs);
    }
    continue_pass(hs);
}

// A missing object's name may come in another case (CASE=INSENSITIVE): its directory's
// listing is searched for it, as a packet's resolution would find it; its parent is spelt as
// the server holds it since the registration.
bool may_come_in_other_case(const HandlerState& hs, const NotifyEntry& entry) {
    return !hs.config.case_sensitive && parent_path(entry.path).has_value();
}

void on_poll_listing(int status, NfsContext* context, void* data, void* private_data) {
    auto* entry = static_cast<NotifyEntry*>(private_data);
    if (status < 0 || entry->removed) return end_poll(entry, status < 0 ? status : -2, nullptr);
    HandlerState& hs = *entry->hs;
    auto* dir = static_cast<NfsDir*>(data);
    const std::string_view wanted = last_component(entry->path);
    std::optional<std::string> found;
    while (nfsdirent* e = context->readdir(dir)) {
        if (hs.config.uaemeta && is_metadata_name(e->name)) continue;
        if (names_equal_folded(wanted.data(), wanted.size(), e->name)) {
            found.emplace(e->name);
            break;
        }
    }
    context->closedir(dir);
    if (!found || !server_pollable(hs)) return end_poll(entry, -2, nullptr);
    // Watched under the server's spelling from now on; its attributes are the next look.
    entry->path = join_path(parent_path(entry->path).value_or("/"), *found);
    entry->poll_listed = 1;
    if (hs.context->stat64_walk_async(entry->path.c_str(), on_poll_stat, entry) != 0)
        end_poll(entry, -2, nullptr);
}

void on_poll_stat(int status, NfsContext*, void* data, void* private_data) {
    auto* entry = static_cast<NotifyEntry*>(private_data);
    HandlerState& hs = *entry->hs;
    const bool listed = std::exchange(entry->poll_listed, 0) != 0;
    if (status == -2 && !listed && !entry->removed && may_come_in_other_case(hs, *entry) &&
        server_pollable(hs)) {
        const std::optional<std::string> parent = parent_path(entry->path);
        if (hs.context->opendir_async(parent->c_str(), on_poll_listing, entry) == 0) return;
    }
    end_poll(entry, status, status == 0 ? static_cast<nfs_stat_64*>(data) : nullptr);
}

// Hands out stats, head first, until PAR are in flight or the list has been walked. A pass
// whose connection went away is given up; the baselines stay for the first pass after the
// remount.
void continue_pass(HandlerState& hs) {
    if (!server_pollable(hs)) {
        hs.notify_poll_next = nullptr;
        return;
    }
    while (hs.notify_poll_next && hs.notify_polls_in_flight < hs.config.par) {
        NotifyEntry* entry = hs.notify_poll_next;
        hs.notify_poll_next = entry->next;
        if (entry->poll_in_flight || entry->removed) continue;
        entry->poll_in_flight = 1;
        hs.notify_polls_in_flight += 1;
        if (hs.context->stat64_walk_async(entry->path.c_str(), on_poll_stat, entry) != 0) {
            entry->poll_in_flight = 0;
            hs.notify_polls_in_flight -= 1;
        }
        // A completion inside the call has gone on with the pass itself.
        if (!server_pollable(hs)) return;
    }
}

} // namespace

bool notify_poll_due(const HandlerState& hs) {
    const LONG poll = hs.config.notify_poll;
    return poll > 0 && hs.notifications && !hs.unreachable &&
           hs.ticks % ULONG((poll + 1) / 2) == 0 && hs.connection_state == MOUNTED && hs.context;
}

void poll_notifications(HandlerState& hs) {
    if (hs.notify_poll_next) return;
    hs.notify_poll_next = hs.notifications;
    continue_pass(hs);
}
