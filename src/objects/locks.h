// Locks: the handler's record behind every FileLock it gives out, the list of them, and the
// packets that make, copy, compare and free locks. A lock holds a server path and the
// attributes read when it was made, never a server handle (apart from an open listing), so it
// survives remounts. No lock conflicts are enforced: any number of shared and exclusive locks
// may exist on one object, and fl_Access is only reported back.
//
// The list (hs.locks, newest first, counted in hs.lock_count) is what makes the volume "in
// use": ACTION_DIE and ACTION_SHUTDOWN are refused while it is not empty, and the refusal
// lists every lock with its path and owner.
#pragma once

#include "core/handler_state.h"
#include "objects/object_request.h"

#include <string>
#include <unordered_set>

struct DirMetaCache;

// Names of handed-out entries a lock keeps to resume a walk by; past them it counts.
constexpr size_t LISTING_NAMES_KEPT = 1024;

// How far the walk through a lock's listing has come. It outlives the listing when that is
// closed under the walk (the connection went, the server refused a page), so that the listing
// opened again goes on after what was handed out: an entry whose name was handed out is not
// shown again, and past the names kept the first `unnamed` entries of other names are
// skipped, which holds while the directory did not change. Forgotten when the walk ends.
struct ListingPosition {
    std::unordered_set<std::string> names; // at most LISTING_NAMES_KEPT
    size_t unnamed = 0;                    // handed out beyond the names kept
    size_t unnamed_to_skip = 0;            // of the listing now open
};

// A lock's walk through its directory: the open listing, made on the context of the moment and
// owned by the lock, the directory's Amiga attributes loaded beside it, and how far the walk
// has come.
struct LockListing {
    NfsDir* cursor = nullptr;
    DirMetaCache* metadata = nullptr;
    ListingPosition position;
};

struct LockEntry {
    FileLock lock; // what dos.library sees; the packet's lock argument is its BPTR
    LockEntry* next;
    std::string path; // server path of the object
    nfs_stat_64 attrs;
    // The server's handle of the object, from when the lock was made or first checked (empty
    // while the connection did not know it): a path that names another object now no longer
    // leads to the lock's.
    std::string fh;
    WORD moved_told = 0; // that it does has been logged
    LockListing listing;
    char owner_name[24];
};

// The handler's own lock behind a packet's lock argument; nullptr for 0 and for anything that
// is not one of ours, which is never dereferenced.
LockEntry* find_lock(HandlerState& hs, BPTR lock);

// A new lock on path with a copy of attrs, at the head of the list; its owner is the task
// behind the packet's reply port (empty when there is none). Its object's handle is fh, or
// without one what the connection knows for path. nullptr when out of memory.
[[nodiscard]] LockEntry* make_lock(HandlerState& hs, std::string path, const nfs_stat_64& attrs,
                                   LONG access, const DosPacket* packet,
                                   const std::string* fh = nullptr);

// The lock a path built relative to it is anchored at: bptr, when path is the lock's path or
// below it and the lock is not the root's; else 0.
[[nodiscard]] BPTR anchor_of(const LockEntry* lock, BPTR bptr, std::string_view path);
// Whether the lock's path names another object now than the lock's own (another client moved
// the locked object away and put something else under its name): the connection's handle for
// the path, as it learnt it last, is not the lock's (nor, for a lock made before the handle was
// known, its file id). Logged once per lock. False where the connection knows nothing of the
// path, for the root, and for a lock that is not the handler's.
[[nodiscard]] bool lock_moved_away(HandlerState& hs, BPTR lock);

// Takes the lock out of the list, closes its open listing and frees it.
void free_lock(HandlerState& hs, LockEntry* lock);

// Closes the lock's open listing; the walk keeps its position, to go on in the listing opened
// next.
void close_listing(HandlerState& hs, LockEntry& lock);
// Ends the walk through the lock: closes its listing and forgets how far it had come, so the
// next ACTION_EXAMINE_NEXT starts at the first entry.
void end_listing(HandlerState& hs, LockEntry& lock);
// Closes every lock's listing; they belong to the context and must go before it does. The walks
// keep their positions and go on in listings of the next connection.
void close_all_listings(HandlerState& hs);

// Frees every lock; the exit sequence's.
void free_all_locks(HandlerState& hs);

// The access a new lock gets for the packet that makes it: ACTION_LOCATE_OBJECT keeps
// EXCLUSIVE_LOCK and makes every other mode SHARED_LOCK, ACTION_CREATE_DIR is exclusive,
// everything else shared.
[[nodiscard]] LONG lock_access_for(const DosPacket* packet);

// The way to a new lock from a server path (after the mount gate): resolves the path, exact
// spelling first, then answers the packet with the lock on what was found. anchor: the lock
// path was built relative to (ObjectRequest::anchor_lock).
void locate_path(HandlerState& hs, DosPacket* packet, std::string path, BPTR anchor = 0);

// The resolution's end for every packet that answers with a new lock: on success the lock is
// made on the resolved path (the root's attributes are kept for answering without the server)
// and its BPTR answered; otherwise the status's DOS error.
void lock_on_resolved(ObjectRequestPtr request, int status, const nfs_stat_64* attrs);

// The packets. A lock argument that is not the handler's is answered ERROR_INVALID_LOCK,
// except by ACTION_FREE_LOCK, which ignores it, and ACTION_SAME_LOCK, which answers DOSFALSE
// with secondary result 0.
void start_locate_object(HandlerState& hs, DosPacket* packet);
void start_free_lock(HandlerState& hs, DosPacket* packet);
void start_copy_dir(HandlerState& hs, DosPacket* packet);
void start_parent(HandlerState& hs, DosPacket* packet);
void start_same_lock(HandlerState& hs, DosPacket* packet);
