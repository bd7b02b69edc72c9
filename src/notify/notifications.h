// Change notification. NFS tells no client of changes, so each registration keeps the attributes
// its object had when last seen and is polled on the server (notify_polling.h); the handler's own
// changes are told at once through the change hook. A registration lives from the answer to its
// ACTION_ADD_NOTIFY until ACTION_REMOVE_NOTIFY or the handler's end, and its record then until
// no poll and no message of it is out any more.
#pragma once

#include "core/handler_state.h"

#include <cstdint>
#include <string>

struct NotifyEntry {
    NotifyEntry* next = nullptr;
    HandlerState* hs = nullptr;
    NotifyRequest* request = nullptr; // the program's
    std::string path;                 // the server path watched
    // The attributes last seen, compared whole: mtime and ctime to the nanosecond, and the size.
    WORD snapshot_valid = 0;
    WORD exists = 0;
    int64_t mtime = 0;
    int64_t mtime_nsec = 0;
    int64_t ctime = 0;
    int64_t ctime_nsec = 0;
    uint64_t size = 0;
    WORD poll_in_flight = 0;
    WORD poll_listed = 0;     // this poll's stat follows a search of the listing for the name
    WORD removed = 0;         // unlinked from the list; freed once idle
    WORD deliver_pending = 0; // a change came while NRF_WAIT_REPLY held the message back
    LONG messages_out = 0;
};

// ACTION_ADD_NOTIFY, once the packet has passed the mount gate: the object of the request's name
// is looked up and watched from its attributes, or for its appearance when it does not exist.
void add_notify(HandlerState& hs, DosPacket* packet);

// Whether attrs agree with the entry's baseline on all five of its attributes.
[[nodiscard]] bool same_as_snapshot(const NotifyEntry& entry, const nfs_stat_64& attrs);

// The metadata files' write-back alone moved the directory at dir from before to after: a
// watcher whose baseline is before takes after, so that its next poll tells nothing of files
// no program sees. A baseline that is not before (another change came first) stays, and the
// poll tells that change.
void notify_metadata_files_changed(HandlerState& hs, const std::string& dir,
                                   const nfs_stat_64& before, const nfs_stat_64& after);

// Ends the first registration of request, if there is one (ACTION_REMOVE_NOTIFY, the exit).
void remove_notify(HandlerState& hs, NotifyRequest* request);

// Ends every registration, as the handler's exit does.
void remove_all_notifications(HandlerState& hs);

// The baseline from a stat's status (0 or -2) and, for 0, its attributes.
void take_snapshot(NotifyEntry& entry, int status, const nfs_stat_64* attrs);

// Frees a removed entry once nothing of it is out.
void free_notify_if_idle(NotifyEntry* entry);

// The change hook: the registrations of path and of its directory are told.
void notify_changed_path(HandlerState& hs, const std::string& path);
