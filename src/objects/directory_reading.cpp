#include "objects/directory_reading.h"

#include "connection/mount.h"
#include "core/errors.h"
#include "core/reply.h"
#include "metadata/file_info.h"
#include "metadata/names.h"
#include "net/nfs_client.h"
#include "net/nfs_status.h"
#include "objects/locks.h"
#include "objects/meta_lookup.h"
#include "objects/object_request.h"
#include "objects/open_files.h"
#include "objects/paths.h"

#include <sys/stat.h>

#include <string_view>

namespace {

// How often one packet reads a listing again that the server refused with NOENT.
constexpr WORD LISTING_REOPENS = 3;

std::string_view volume_name(const HandlerState& hs) {
    return hs.config.volume_name ? std::string_view(*hs.config.volume_name) : std::string_view();
}

const MetaRecord* found_meta(const ObjectRequest& request) {
    return request.meta.flags != 0 ? &request.meta : nullptr;
}

void fill_from_stat(ObjectRequest& request, std::string_view path, const nfs_stat_64& attrs) {
    HandlerState& hs = *request.hs;
    fill_file_info_from_stat(*request.examine.fib, path, attrs, found_meta(request), hs.zone,
                             volume_name(hs), hs.config.charset_raw != 0);
}

// A listed entry as the block shows it; kind is a FibObject kind.
FibObject object_of(const nfsdirent& entry, std::string_view name, ULONG kind) {
    FibObject object;
    object.name = name;
    object.kind = kind;
    object.mode = entry.mode;
    object.size = entry.size;
    object.mtime = entry.mtime.tv_sec;
    object.uid = entry.uid;
    object.gid = entry.gid;
    object.inode = entry.inode;
    return object;
}

void fill_from_entry(ObjectRequest& request, const nfsdirent& entry, std::string_view name,
                     ULONG kind, const MetaRecord* meta) {
    HandlerState& hs = *request.hs;
    fill_file_info(*request.examine.fib, object_of(entry, name, kind), meta, hs.zone,
                   volume_name(hs), hs.config.charset_raw != 0);
}

bool hidden(const HandlerState& hs, std::string_view name) {
    return name == "." || name == ".." || (hs.config.uaemeta && is_metadata_name(name));
}

// Metadata reads cancelled by the end of the connection: the packet runs again after the
// remount rather than being answered without the attributes.
bool connection_went(const HandlerState& hs) {
    return !hs.context || hs.teardown;
}

// Closes the lock's listing and lets go of its attributes; the walk keeps its position.
// True for an entry the walk handed out before its listing was opened again; see
// ListingPosition.
bool handed_out_before(LockEntry& lock, const char* name) {
    ListingPosition& position = lock.listing.position;
    if (position.names.count(name)) return true;
    if (position.unnamed_to_skip == 0) return false;
    --position.unnamed_to_skip;
    return true;
}

void note_handed_out(LockEntry& lock, const char* name) {
    ListingPosition& position = lock.listing.position;
    if (position.names.size() < LISTING_NAMES_KEPT) {
        try {
            position.names.emplace(name);
            return;
        } catch (...) {
            // Out of memory: this one is counted instead.
        }
    }
    ++position.unnamed;
}

// Answers, closing first a listing the packet opened and did not hand to its lock.
void finish(ObjectRequestPtr request, SIPTR res1, SIPTR res2) {
    HandlerState& hs = *request->hs;
    if (request->examine.listing && hs.context) hs.context->closedir(request->examine.listing);
    request->examine.listing = nullptr;
    complete_request(std::move(request), res1, res2);
}

// ---- ACTION_EXAMINE_OBJECT -----------------------------------------------------------------

void examine_object_on_stat(int status, NfsContext*, void* data, void* private_data);
void examine_object_on_meta(ObjectRequestPtr request);

void examine_object_on_stat(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    HandlerState& hs = *request->hs;
    if (status < 0) return fail_request(std::move(request), DOSFALSE, status);
    request->attrs = *static_cast<const nfs_stat_64*>(data);
    // The root without a lock is shown without metadata.
    if (request->examine.lock == 0) return examine_object_on_meta(std::move(request));
    LockEntry* lock = find_lock(hs, request->examine.lock);
    if (!lock) return complete_request(std::move(request), DOSFALSE, ERROR_INVALID_LOCK);
    // What the lock's name shows now is another object than the lock's.
    if (lock_moved_away(hs, request->examine.lock))
        return fail_request(std::move(request), DOSFALSE, STATUS_STALE);
    lock->attrs = request->attrs;
    const std::string_view path = request->path;
    meta_lookup(std::move(request), path, examine_object_on_meta);
}

void examine_object_on_meta(ObjectRequestPtr request) {
    if (connection_went(*request->hs))
        return complete_request(std::move(request), DOSFALSE, ERROR_NO_DISK);
    if (const LONG cut = request->meta_cut) return fail_request(std::move(request), DOSFALSE, cut);
    fill_from_stat(*request, request->path, request->attrs);
    complete_request(std::move(request), DOSTRUE, 0);
}

// ---- ACTION_EXAMINE_NEXT -------------------------------------------------------------------

void open_listing(ObjectRequestPtr request);
void examine_next_on_listing(int status, NfsContext*, void* data, void* private_data);
void examine_next_on_directory_stat(int status, NfsContext*, void* data, void* private_data);
void examine_next_on_metadata(ObjectRequestPtr request);
void hand_out_next_entry(ObjectRequestPtr request, LockEntry& lock);
void examine_next_on_link_target(int status, NfsContext*, void* data, void* private_data);
void show_link_as_file(ObjectRequestPtr request);

void open_listing(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    ObjectRequest* raw = request.release();
    if (hs.context->opendir_async(raw->path.c_str(), examine_next_on_listing, raw) != 0)
        complete_request(adopt_object(raw), DOSFALSE, ERROR_NO_DISK);
}

void examine_next_on_listing(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    HandlerState& hs = *request->hs;
    // A server refuses a page with NOENT when the entry it was to go on from has been deleted
    // meanwhile (another client cleaning the directory): while the directory is there, the
    // listing is read again, and the walk goes on after what it handed out. A few times: a
    // cleaning that goes on may spoil the next reading too, and a server that always refuses
    // must still get an answer.
    if (status == STATUS_NOT_FOUND && request->examine.reopened < LISTING_REOPENS) {
        ObjectRequest* raw = request.release();
        if (hs.context->stat64_async(raw->path.c_str(), examine_next_on_directory_stat, raw) != 0)
            complete_request(adopt_object(raw), DOSFALSE, ERROR_NO_DISK);
        return;
    }
    if (lock_moved_away(hs, request->examine.lock)) {
        // The listing is another object's (or failed for it): none of its names is handed out.
        if (status >= 0) hs.context->closedir(static_cast<NfsDir*>(data));
        return fail_request(std::move(request), DOSFALSE, STATUS_STALE);
    }
    if (status < 0) return fail_request(std::move(request), DOSFALSE, status);
    request->examine.listing = static_cast<NfsDir*>(data);
    if (!hs.config.uaemeta) return examine_next_on_metadata(std::move(request));
    NfsDir* listing = request->examine.listing;
    const std::string_view path = request->path;
    meta_preload_directory(std::move(request), listing, path, examine_next_on_metadata);
}

void examine_next_on_directory_stat(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    if (status >= 0 && (static_cast<const nfs_stat_64*>(data)->nfs_mode & S_IFMT) != S_IFDIR)
        status = STATUS_NOT_FOUND; // the directory went, and something else has its name
    if (status < 0) return fail_request(std::move(request), DOSFALSE, status);
    request->examine.reopened += 1;
    open_listing(std::move(request));
}

void examine_next_on_metadata(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    if (connection_went(hs)) return finish(std::move(request), DOSFALSE, ERROR_NO_DISK);
    LockEntry* lock = find_lock(hs, request->examine.lock);
    if (!lock) return finish(std::move(request), DOSFALSE, ERROR_INVALID_LOCK);
    // Another walk through the same lock may have opened the listing meanwhile: the walks
    // share one position.
    if (lock->listing.cursor) {
        hs.context->closedir(request->examine.listing);
    } else {
        lock->listing.cursor = request->examine.listing;
        lock->listing.position.unnamed_to_skip = lock->listing.position.unnamed;
    }
    request->examine.listing = nullptr;
    if (request->meta_dir) {
        dir_meta_release(lock->listing.metadata);
        lock->listing.metadata = request->meta_dir.release();
    }
    hand_out_next_entry(std::move(request), *lock);
}

void hand_out_next_entry(ObjectRequestPtr request, LockEntry& lock) {
    HandlerState& hs = *request->hs;
    const nfsdirent* entry = nullptr;
    do {
        entry = hs.context->readdir(lock.listing.cursor);
    } while (entry && (hidden(hs, entry->name) || handed_out_before(lock, entry->name)));
    if (!entry) {
        end_listing(hs, lock);
        return complete_request(std::move(request), DOSFALSE, ERROR_NO_MORE_ENTRIES);
    }
    // A link is handed out even when its target cannot be read, so it counts from here.
    note_handed_out(lock, entry->name);
    MetaRecord scratch;
    const MetaRecord* meta = lock.listing.metadata
                                 ? dir_meta_lookup(*lock.listing.metadata, entry->name, scratch)
                                 : nullptr;
    if (entry->type != NFS_ENTRY_SYMLINK) {
        const ULONG kind = entry->type == NFS_ENTRY_DIRECTORY ? NFS_KIND_DIRECTORY : NFS_KIND_FILE;
        fill_from_entry(*request, *entry, entry->name, kind, meta);
        return complete_request(std::move(request), DOSTRUE, 0);
    }
    // The listing's entry lives as long as the lock's listing, which another packet may end
    // while the target is asked for.
    ExamineWork& work = request->examine;
    work.link = *entry;
    work.link_name = entry->name;
    work.link.name = nullptr;
    work.link.next = nullptr;
    request->meta = meta ? *meta : MetaRecord{};
    request->path = join_path(lock.path, work.link_name);
    ObjectRequest* raw = request.release();
    if (hs.context->stat64_async(raw->path.c_str(), examine_next_on_link_target, raw) != 0)
        show_link_as_file(adopt_object(raw));
}

void examine_next_on_link_target(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    if (status < 0) return show_link_as_file(std::move(request));
    fill_from_stat(*request, request->path, *static_cast<const nfs_stat_64*>(data));
    complete_request(std::move(request), DOSTRUE, 0);
}

// A link whose target cannot be read is a plain file with the link's own attributes.
void show_link_as_file(ObjectRequestPtr request) {
    const ExamineWork& work = request->examine;
    fill_from_entry(*request, work.link, work.link_name, NFS_KIND_FILE, found_meta(*request));
    complete_request(std::move(request), DOSTRUE, 0);
}

// ---- ACTION_EXAMINE_FH ---------------------------------------------------------------------

void examine_fh_on_meta(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    if (hs.teardown) return complete_request(std::move(request), DOSFALSE, ERROR_NO_DISK);
    if (const LONG cut = request->meta_cut) return fail_request(std::move(request), DOSFALSE, cut);
    OpenFile* file = find_open_file(hs, request->examine.file);
    if (!file) return complete_request(std::move(request), DOSFALSE, ERROR_OBJECT_WRONG_TYPE);
    fill_from_stat(*request, file->path, file_attrs(*file));
    complete_request(std::move(request), DOSTRUE, 0);
}

} // namespace

void start_examine_object(HandlerState& hs, DosPacket* packet) {
    LockEntry* lock = find_lock(hs, packet->dp_Arg1);
    if (packet->dp_Arg1 != 0 && !lock) return reply_failure(hs, packet, ERROR_INVALID_LOCK);
    if (packet->dp_Arg2 == 0) return reply_failure(hs, packet, ERROR_REQUIRED_ARG_MISSING);
    if (lock) end_listing(hs, *lock);
    if (!ensure_mounted(hs, packet)) return;
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    request->examine.lock = packet->dp_Arg1;
    request->examine.fib = BADDR<FileInfoBlock>(packet->dp_Arg2);
    request->path = lock ? lock->path : std::string("/");
    ObjectRequest* raw = request.release();
    if (hs.context->stat64_async(raw->path.c_str(), examine_object_on_stat, raw) != 0)
        complete_request(adopt_object(raw), DOSFALSE, ERROR_NO_DISK);
}

void start_examine_next(HandlerState& hs, DosPacket* packet) {
    if (packet->dp_Arg1 == 0) return reply_failure(hs, packet, ERROR_OBJECT_WRONG_TYPE);
    LockEntry* lock = find_lock(hs, packet->dp_Arg1);
    if (!lock) return reply_failure(hs, packet, ERROR_INVALID_LOCK);
    if ((lock->attrs.nfs_mode & S_IFMT) != S_IFDIR)
        return reply_failure(hs, packet, ERROR_NO_MORE_ENTRIES);
    if (packet->dp_Arg2 == 0) return reply_failure(hs, packet, ERROR_REQUIRED_ARG_MISSING);
    if (!ensure_mounted(hs, packet)) return;
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    request->examine.lock = packet->dp_Arg1;
    request->examine.fib = BADDR<FileInfoBlock>(packet->dp_Arg2);
    if (lock->listing.cursor) return hand_out_next_entry(std::move(request), *lock);
    request->path = lock->path;
    open_listing(std::move(request));
}

void start_examine_fh(HandlerState& hs, DosPacket* packet) {
    OpenFile* file = find_open_file(hs, packet->dp_Arg1);
    if (!file) return reply_failure(hs, packet, ERROR_OBJECT_WRONG_TYPE);
    if (packet->dp_Arg2 == 0) return reply_failure(hs, packet, ERROR_REQUIRED_ARG_MISSING);
    auto* fib = BADDR<FileInfoBlock>(packet->dp_Arg2);
    if (!hs.config.uaemeta) {
        fill_file_info_from_stat(*fib, file->path, file_attrs(*file), nullptr, hs.zone,
                                 volume_name(hs), hs.config.charset_raw != 0);
        return reply_packet(hs, packet, DOSTRUE, 0);
    }
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    request->examine.file = packet->dp_Arg1;
    request->examine.fib = fib;
    request->path = file->path;
    const std::string_view path = request->path;
    meta_lookup(std::move(request), path, examine_fh_on_meta);
}
