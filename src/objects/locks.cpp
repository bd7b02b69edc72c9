#include "objects/locks.h"

#include "objects/case_folding.h"

#include "connection/mount.h"
#include "connection/reachability.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/reply.h"
#include "metadata/lookup_cache.h"
#include "objects/case_folding.h"
#include "objects/case_resolution.h"
#include "objects/paths.h"

#include <cstring>
#include <new>

namespace {

// The task behind the packet's reply port, as the packet trace names it.
void copy_owner_name(LockEntry& entry, const DosPacket* packet) {
    if (packet == nullptr) return;
    const std::string name = sender_name(packet->dp_Port);
    if (name == "?") return;
    std::strncpy(entry.owner_name, name.c_str(), sizeof entry.owner_name - 1);
}

bool is_root(const LockEntry& lock) {
    return lock.path == "/";
}

// A server that ignores case may give one object two spellings; two names of one object
// (hard links) still differ.
bool same_object(const LockEntry* a, const LockEntry* b) {
    if (a == nullptr && b == nullptr) return true;
    if (a == nullptr) return is_root(*b);
    if (b == nullptr) return is_root(*a);
    if (a->path == b->path) return true;
    return a->attrs.nfs_dev == b->attrs.nfs_dev && a->attrs.nfs_ino == b->attrs.nfs_ino &&
           texts_equal_folded(a->path, b->path);
}

// Answers the packet with a new lock, or with ERROR_NO_FREE_STORE.
void answer_new_lock(HandlerState& hs, DosPacket* packet, std::string path,
                     const nfs_stat_64& attrs, LONG access, const std::string* fh = nullptr) {
    LockEntry* lock = make_lock(hs, std::move(path), attrs, access, packet, fh);
    if (lock == nullptr) return reply_failure(hs, packet, ERROR_NO_FREE_STORE);
    reply_packet(hs, packet, MKBADDR(&lock->lock), 0);
}

} // namespace

LockEntry* find_lock(HandlerState& hs, BPTR lock) {
    if (lock == 0) return nullptr;
    for (LockEntry* entry = hs.locks; entry; entry = entry->next)
        if (MKBADDR(&entry->lock) == lock) return entry;
    return nullptr;
}

LockEntry* make_lock(HandlerState& hs, std::string path, const nfs_stat_64& attrs, LONG access,
                     const DosPacket* packet, const std::string* fh) {
    auto* entry = new (std::nothrow) LockEntry{};
    if (entry == nullptr) return nullptr;
    entry->lock.fl_Key = static_cast<LONG>(static_cast<ULONG>(attrs.nfs_ino));
    entry->lock.fl_Access = access;
    entry->lock.fl_Task = hs.packet_port;
    entry->lock.fl_Volume = hs.volume_node ? MKBADDR(hs.volume_node) : 0;
    entry->path = std::move(path);
    entry->attrs = attrs;
    if (fh) {
        entry->fh = *fh;
    } else {
        std::string known;
        uint64_t fileid = 0;
        if (hs.context && hs.context->known_object(entry->path.c_str(), known, fileid) &&
            fileid == attrs.nfs_ino)
            entry->fh = std::move(known);
    }
    copy_owner_name(*entry, packet);
    entry->next = hs.locks;
    hs.locks = entry;
    hs.lock_count += 1;
    return entry;
}

BPTR anchor_of(const LockEntry* lock, BPTR bptr, std::string_view path) {
    if (lock == nullptr || is_root(*lock) || !path_within(path, lock->path)) return 0;
    return bptr;
}

bool lock_moved_away(HandlerState& hs, BPTR bptr) {
    LockEntry* lock = find_lock(hs, bptr);
    if (lock == nullptr || is_root(*lock) || !hs.context) return false;
    std::string fh;
    uint64_t fileid = 0;
    if (!hs.context->known_object(lock->path.c_str(), fh, fileid)) return false;
    if (lock->fh.empty()) {
        // Made before the connection knew the handle: the file id says whether the name still
        // leads to the locked object, whose handle is kept from now on.
        if (fileid == lock->attrs.nfs_ino) {
            lock->fh = std::move(fh);
            return false;
        }
    } else if (fh == lock->fh) {
        return false;
    }
    if (!lock->moved_told) {
        lock->moved_told = 1;
        log_line(hs, "!! lock %s: il nome ora indica un altro oggetto, il lock non lo segue",
                 lock->path.c_str());
    }
    return true;
}

void free_lock(HandlerState& hs, LockEntry* lock) {
    for (LockEntry** link = &hs.locks; *link; link = &(*link)->next) {
        if (*link != lock) continue;
        *link = lock->next;
        hs.lock_count -= 1;
        break;
    }
    end_listing(hs, *lock);
    delete lock;
}

void close_listing(HandlerState& hs, LockEntry& lock) {
    if (lock.listing.cursor && hs.context) hs.context->closedir(lock.listing.cursor);
    lock.listing.cursor = nullptr;
    dir_meta_release(lock.listing.metadata);
    lock.listing.metadata = nullptr;
}

void end_listing(HandlerState& hs, LockEntry& lock) {
    close_listing(hs, lock);
    lock.listing.position = ListingPosition{};
}

void close_all_listings(HandlerState& hs) {
    for (LockEntry* lock = hs.locks; lock; lock = lock->next)
        close_listing(hs, *lock);
}

void free_all_locks(HandlerState& hs) {
    while (hs.locks)
        free_lock(hs, hs.locks);
}

LONG lock_access_for(const DosPacket* packet) {
    if (packet->dp_Type == ACTION_LOCATE_OBJECT)
        return static_cast<LONG>(packet->dp_Arg3) == EXCLUSIVE_LOCK ? EXCLUSIVE_LOCK : SHARED_LOCK;
    if (packet->dp_Type == ACTION_CREATE_DIR) return EXCLUSIVE_LOCK;
    return SHARED_LOCK;
}

void locate_path(HandlerState& hs, DosPacket* packet, std::string path, BPTR anchor) {
    log_line(hs, "   stat %s", path.c_str());
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    request->path = std::move(path);
    request->anchor_lock = anchor;
    if (resolve_exact_first(request, lock_on_resolved) != 0)
        complete_request(std::move(request), DOSFALSE, ERROR_NO_DISK);
}

void lock_on_resolved(ObjectRequestPtr request, int status, const nfs_stat_64* attrs) {
    HandlerState& hs = *request->hs;
    if (status != 0) return fail_request(std::move(request), DOSFALSE, status);
    if (request->path == "/") keep_root_attrs(hs, *attrs);
    LockEntry* lock = make_lock(hs, std::move(request->path), *attrs,
                                lock_access_for(request->packet), request->packet);
    if (lock == nullptr) return complete_request(std::move(request), DOSFALSE, ERROR_NO_FREE_STORE);
    complete_request(std::move(request), MKBADDR(&lock->lock), 0);
}

void start_locate_object(HandlerState& hs, DosPacket* packet) {
    LockEntry* lock = find_lock(hs, packet->dp_Arg1);
    if (packet->dp_Arg1 != 0 && lock == nullptr)
        return reply_failure(hs, packet, ERROR_INVALID_LOCK);
    LONG error = 0;
    std::optional<std::string> path =
        build_server_path(hs, lock, bstr_view(packet->dp_Arg2), error);
    if (!path) return reply_failure(hs, packet, error);
    // The root stays lockable from its cached attributes while the server is away.
    if (*path == "/" && hs.root_attrs_valid && (hs.connection_state == MOUNTED || hs.unreachable)) {
        answer_new_lock(hs, packet, std::move(*path), hs.root_attrs, lock_access_for(packet));
        refresh_root_attrs(hs);
        return;
    }
    if (!ensure_mounted(hs, packet)) return;
    const BPTR anchor = anchor_of(lock, packet->dp_Arg1, *path);
    locate_path(hs, packet, std::move(*path), anchor);
}

void start_free_lock(HandlerState& hs, DosPacket* packet) {
    if (LockEntry* lock = find_lock(hs, packet->dp_Arg1)) free_lock(hs, lock);
    reply_packet(hs, packet, DOSTRUE, 0);
}

void start_copy_dir(HandlerState& hs, DosPacket* packet) {
    if (packet->dp_Arg1 == 0) {
        if (!ensure_mounted(hs, packet)) return;
        return locate_path(hs, packet, "/");
    }
    LockEntry* lock = find_lock(hs, packet->dp_Arg1);
    if (lock == nullptr) return reply_failure(hs, packet, ERROR_INVALID_LOCK);
    // The copy holds the same object, wherever its name went.
    answer_new_lock(hs, packet, lock->path, lock->attrs, SHARED_LOCK, &lock->fh);
}

void start_parent(HandlerState& hs, DosPacket* packet) {
    if (packet->dp_Arg1 == 0) return reply_packet(hs, packet, DOSFALSE, 0);
    LockEntry* lock = find_lock(hs, packet->dp_Arg1);
    if (lock == nullptr) return reply_failure(hs, packet, ERROR_INVALID_LOCK);
    std::optional<std::string> parent = parent_path(lock->path);
    if (!parent) return reply_packet(hs, packet, DOSFALSE, 0);
    if (!ensure_mounted(hs, packet)) return;
    locate_path(hs, packet, std::move(*parent));
}

// A comparison has no error to report: a lock that is not the handler's is the same as
// nothing (and never dereferenced).
void start_same_lock(HandlerState& hs, DosPacket* packet) {
    LockEntry* a = find_lock(hs, packet->dp_Arg1);
    LockEntry* b = find_lock(hs, packet->dp_Arg2);
    if ((packet->dp_Arg1 != 0 && a == nullptr) || (packet->dp_Arg2 != 0 && b == nullptr))
        return reply_packet(hs, packet, DOSFALSE, 0);
    reply_packet(hs, packet, same_object(a, b) ? DOSTRUE : DOSFALSE, 0);
}
