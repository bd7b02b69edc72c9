#include "objects/namespace_changes.h"

#include "connection/mount.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/reply.h"
#include "metadata/lookup_cache.h"
#include "metadata/names.h"
#include "metadata/protection.h"
#include "metadata/uaem_format.h"
#include "net/nfs_status.h"
#include "objects/case_cache.h"
#include "objects/case_folding.h"
#include "objects/case_resolution.h"
#include "objects/changes.h"
#include "objects/locks.h"
#include "objects/meta_lookup.h"
#include "objects/meta_write_back.h"
#include "objects/object_request.h"
#include "objects/objects_state.h"
#include "objects/open_files.h"
#include "objects/paths.h"

#include <sys/stat.h>

// Each chain is written in call order, and each completion that finds its change done tells it
// once (objects/changes.h). A create runs mkdir_on_resolved, mkdir_on_made and the lock's making;
// a delete delete_on_resolved, the link checks (delete_check_links), delete_on_metadata,
// delete_on_removed (with the accessory walk of a directory that holds only metadata files) and
// delete_done; a rename rename_on_source, rename_on_target, the old name's metadata look-up
// (with_source_metadata), rename_send, rename_on_renamed and rename_done, which carries the
// attributes before it removes them from the old name.
namespace {

constexpr int STATUS_NOT_EMPTY = -66; // ENOTEMPTY

bool refused_read_only(HandlerState& hs, DosPacket* packet) {
    if (!hs.config.read_only) return false;
    reply_failure(hs, packet, ERROR_DISK_WRITE_PROTECTED);
    return true;
}

bool is_directory(const nfs_stat_64& attrs) {
    return (attrs.nfs_mode & S_IFMT) == S_IFDIR;
}

bool is_link(const nfs_stat_64& attrs) {
    return (attrs.nfs_mode & S_IFMT) == S_IFLNK;
}

// A packet run again after its change was sent: the listings the case cache holds of the
// directories it changed may not show what the server did.
void forget_listings_of_sent(HandlerState& hs, const DosPacket* packet) {
    const SentChange* sent = sent_change(hs, packet);
    if (sent == nullptr) return;
    for (const std::string* path : {&sent->path, &sent->new_path})
        if (std::optional<std::string> parent = parent_path(*path))
            if (!path->empty()) case_cache_forget_tree(hs, *parent);
}

// Starts call(context, record) on the request; one that cannot start finishes the request with
// ERROR_NO_DISK.
template <typename Call> void start_call(ObjectRequestPtr request, Call&& call) {
    NfsContext* context = request->hs->context.get();
    ObjectRequest* raw = request.release();
    if (context == nullptr || call(*context, raw) != 0)
        complete_request(adopt_object(raw), DOSFALSE, ERROR_NO_DISK);
}

// What the change's answer told of the directories around it, for the change notice.
void keep_answer(ObjectRequest& request, const void* data) {
    NamespaceWork& work = request.change;
    const NfsWcc* dir = answered_wcc(data);
    work.wcc_told = dir != nullptr;
    if (dir == nullptr) return;
    work.dir_wcc = *dir;
    work.to_dir_wcc = *answered_wcc(data, true);
    const auto& result = *static_cast<const NfsChangeResult*>(data);
    work.made_attrs_told = result.has_attrs;
    if (result.has_attrs) work.made_attrs = result.attrs;
}

const NfsWcc* told_wcc(const ObjectRequest& request, bool to_dir = false) {
    const NamespaceWork& work = request.change;
    if (!work.wcc_told) return nullptr;
    return to_dir ? &work.to_dir_wcc : &work.dir_wcc;
}

// Reads cancelled by the end of the connection: the packet runs again after the remount.
bool connection_gone(const HandlerState& hs) {
    return !hs.context || hs.teardown;
}

// ---- ACTION_CREATE_DIR -------------------------------------------------------------------

void mkdir_on_made(int status, NfsContext* context, void* data, void* private_data);
void mkdir_made(ObjectRequestPtr request);
void mkdir_on_stat(int status, NfsContext* context, void* data, void* private_data);
void mkdir_done(ObjectRequest& request);

void mkdir_on_resolved(ObjectRequestPtr request, int status, const nfs_stat_64* attrs) {
    HandlerState& hs = *request->hs;
    if (status == 0) {
        // Made by this packet before its answer was lost: what follows the making may not
        // have run.
        if (sent_change(hs, request->packet) && is_directory(*attrs))
            return mkdir_made(std::move(request));
        return complete_request(std::move(request), DOSFALSE, ERROR_OBJECT_EXISTS);
    }
    if (status != STATUS_NOT_FOUND) return fail_request(std::move(request), DOSFALSE, status);
    request->path = path_for_new_object(*request);
    log_line(hs, "   mkdir %s", request->path.c_str());
    remember_sent(hs, request->packet, request->path);
    const int mode = int(created_directory_mode(ULONG(hs.config.umask)));
    const std::string path = request->path;
    start_call(std::move(request), [&path, mode](NfsContext& c, void* raw) {
        return c.mkdir2_async(path.c_str(), mode, mkdir_on_made, raw);
    });
}

void mkdir_on_made(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    if (status < 0) return fail_request(std::move(request), DOSFALSE, status);
    keep_answer(*request, data);
    mkdir_made(std::move(request));
}

// What the name held for an object that is gone goes before the new directory is known.
void mkdir_made(ObjectRequestPtr request) {
    const std::string path = request->path;
    clear_orphan_metadata(std::move(request), path, [](ObjectRequestPtr done, int error) {
        if (write_back_cut(error)) return fail_request(std::move(done), DOSFALSE, error);
        mkdir_done(*done);
        // The MKDIR's answer told the new directory's attributes: no stat is needed.
        if (done->change.made_attrs_told) {
            const nfs_stat_64 attrs = done->change.made_attrs;
            return lock_on_resolved(std::move(done), 0, &attrs);
        }
        const std::string made = done->path;
        start_call(std::move(done), [&made](NfsContext& c, void* raw) {
            return c.stat64_async(made.c_str(), mkdir_on_stat, raw);
        });
    });
}

void mkdir_on_stat(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    lock_on_resolved(std::move(request), status < 0 ? status : 0,
                     status < 0 ? nullptr : static_cast<const nfs_stat_64*>(data));
}

void mkdir_done(ObjectRequest& request) {
    object_added(*request.hs, {request.path, told_wcc(request)});
}

// ---- ACTION_DELETE_OBJECT ----------------------------------------------------------------

void delete_check_links(ObjectRequestPtr request);
void delete_on_metadata(ObjectRequestPtr request);
void delete_on_removed(int status, NfsContext* context, void* data, void* private_data);
void delete_done(ObjectRequestPtr request);

void delete_object(ObjectRequestPtr request, const nfs_stat_64& attrs) {
    HandlerState& hs = *request->hs;
    if (request->path == "/")
        return complete_request(std::move(request), DOSFALSE, ERROR_OBJECT_WRONG_TYPE);
    if (path_in_use(hs, request->path))
        return complete_request(std::move(request), DOSFALSE, ERROR_OBJECT_IN_USE);
    request->attrs = attrs;
    request->change.link_check_at = 1;
    delete_check_links(std::move(request));
}

// The object's attributes, for its delete protection: read beside the resolution's look-up when
// the object was found as written.
void delete_read_protection(ObjectRequestPtr request) {
    if (request->meta_of_path) return delete_on_metadata(std::move(request));
    const std::string_view path = request->path;
    meta_lookup(std::move(request), path, delete_on_metadata);
}

// The name the resolution could not follow may be a link whose target is gone: that is
// deleted as the link it is; anything else was not found.
void delete_on_unfollowed_lstat(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    const auto* attrs = static_cast<const nfs_stat_64*>(data);
    if (status != 0 || !is_link(*attrs))
        return fail_request(std::move(request), DOSFALSE, STATUS_NOT_FOUND);
    delete_object(std::move(request), *attrs);
}

void delete_on_resolved(ObjectRequestPtr request, int status, const nfs_stat_64* attrs) {
    HandlerState& hs = *request->hs;
    if (status == STATUS_NOT_FOUND) {
        if (const SentChange* sent = sent_change(hs, request->packet)) {
            // Removed by this packet before its answer was lost.
            request->path = sent->path;
            return delete_done(std::move(request));
        }
        const std::string path = request->path;
        return start_call(std::move(request), [&path](NfsContext& c, void* raw) {
            return c.lstat64_async(path.c_str(), delete_on_unfollowed_lstat, raw);
        });
    }
    if (status != 0) return fail_request(std::move(request), DOSFALSE, status);
    delete_object(std::move(request), *attrs);
}

// Where the link checks stand: the directories above the object from the top, then the object.
// The end of the path is where the object itself is looked at without following it.
std::string_view link_check_path(const ObjectRequest& request) {
    const std::string& path = request.path;
    const size_t end = path.find('/', request.change.link_check_at);
    return std::string_view(path).substr(0, end == std::string::npos ? path.size() : end);
}

void delete_on_lstat(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    HandlerState& hs = *request->hs;
    if (status < 0) return fail_request(std::move(request), DOSFALSE, status);
    const auto* attrs = static_cast<const nfs_stat_64*>(data);
    const std::string_view checked = link_check_path(*request);
    const bool last = checked.size() == request->path.size();
    if (last) {
        // The object itself: a link is removed as the link it is.
        request->attrs = *attrs;
        return delete_read_protection(std::move(request));
    }
    if (is_link(*attrs)) {
        log_line(hs, "!! delete %s: %.*s è un link simbolico, non cancellato",
                 request->path.c_str(), int(checked.size()), checked.data());
        return complete_request(std::move(request), DOSFALSE, ERROR_DELETE_PROTECTED);
    }
    request->change.link_check_at = checked.size() + 1;
    delete_check_links(std::move(request));
}

// One lstat per component of the path: a link before the last one is a way out of the tree. A
// component whose type the connection knows (the handle cache's look-ups) needs no call; the
// object itself then has the attributes its resolution found.
void delete_check_links(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    for (;;) {
        const std::string checked(link_check_path(*request));
        const uint32_t type = hs.context ? hs.context->known_type(checked.c_str()) : 0;
        if (type == 0 || type == S_IFLNK) {
            return start_call(std::move(request), [&checked](NfsContext& c, void* raw) {
                return c.lstat64_async(checked.c_str(), delete_on_lstat, raw);
            });
        }
        if (checked.size() == request->path.size())
            return delete_read_protection(std::move(request));
        request->change.link_check_at = checked.size() + 1;
    }
}

void delete_start_removal(ObjectRequestPtr request) {
    const std::string path = request->path;
    const bool directory = is_directory(request->attrs);
    start_call(std::move(request), [&path, directory](NfsContext& c, void* raw) {
        return directory ? c.rmdir_async(path.c_str(), delete_on_removed, raw)
                         : c.unlink_async(path.c_str(), delete_on_removed, raw);
    });
}

void delete_on_metadata(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    if (connection_gone(hs)) return complete_request(std::move(request), DOSFALSE, ERROR_NO_DISK);
    if (!deletable_else_answered(request)) return;
    log_line(hs, "   delete %s", request->path.c_str());
    remember_sent(hs, request->packet, request->path);
    delete_start_removal(std::move(request));
}

void accessory_unlink_next(ObjectRequestPtr request);

void on_accessory_removed(int status, NfsContext*, void*, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    // One that went meanwhile is as good as removed.
    if (status < 0 && status != STATUS_NOT_FOUND) {
        if (status == STATUS_ACCESS || status == STATUS_PERM)
            return complete_request(std::move(request), DOSFALSE, ERROR_DELETE_PROTECTED);
        return fail_request(std::move(request), DOSFALSE, status);
    }
    request->change.accessory_at += 1;
    accessory_unlink_next(std::move(request));
}

void accessory_unlink_next(ObjectRequestPtr request) {
    NamespaceWork& work = request->change;
    if (work.accessory_at == work.accessories.size()) {
        work.accessories_done = 1;
        return delete_start_removal(std::move(request));
    }
    const std::string path = join_path(request->path, work.accessories[work.accessory_at]);
    start_call(std::move(request), [&path](NfsContext& c, void* raw) {
        return c.unlink_async(path.c_str(), on_accessory_removed, raw);
    });
}

// A directory the server found not empty may hold nothing but the metadata files of objects
// deleted before it: those go, and the directory after them. Anything else keeps it, untouched.
void delete_on_listing(int status, NfsContext* context, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    HandlerState& hs = *request->hs;
    if (status < 0)
        return complete_request(std::move(request), DOSFALSE, ERROR_DIRECTORY_NOT_EMPTY);
    auto* listing = static_cast<NfsDir*>(data);
    std::vector<std::string> names;
    bool only_accessories = true;
    while (nfsdirent* entry = context->readdir(listing)) {
        const std::string_view name(entry->name);
        if (name == "." || name == "..") continue;
        if (!is_accessory_file(*entry)) {
            only_accessories = false;
            break;
        }
        try {
            names.emplace_back(name);
        } catch (const std::bad_alloc&) {
            only_accessories = false;
            break;
        }
    }
    context->closedir(listing);
    if (!only_accessories || names.empty())
        return complete_request(std::move(request), DOSFALSE, ERROR_DIRECTORY_NOT_EMPTY);
    log_line(hs, "   delete %s: %ld file accessori", request->path.c_str(), long(names.size()));
    request->change.accessories = std::move(names);
    request->change.accessory_at = 0;
    accessory_unlink_next(std::move(request));
}

void delete_on_removed(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    HandlerState& hs = *request->hs;
    if (status >= 0) {
        keep_answer(*request, data);
        return delete_done(std::move(request));
    }
    if (status == STATUS_NOT_EMPTY && hs.config.uaemeta && !request->change.accessories_done &&
        is_directory(request->attrs) && hs.context) {
        const std::string path = request->path;
        ObjectRequest* raw = request.release();
        if (hs.context->opendir_async(path.c_str(), delete_on_listing, raw) == 0) return;
        request = adopt_object(raw);
    }
    if (status == STATUS_ACCESS || status == STATUS_PERM)
        return complete_request(std::move(request), DOSFALSE, ERROR_DELETE_PROTECTED);
    fail_request(std::move(request), DOSFALSE, status);
}

void delete_done(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    const std::string& path = request->path;
    object_removed(hs, {path, told_wcc(*request)});
    if (!hs.config.uaemeta || request->meta_absent)
        return complete_request(std::move(request), DOSTRUE, 0);
    (void)meta_write_back_prepare(*request, MetaWriteBackKind::REMOVE, path, &request->attrs);
    // The metadata files go with the object, or the packet runs again after the remount and
    // finds the object gone by its own hand.
    meta_write_back(std::move(request), [](ObjectRequestPtr done, int error) {
        if (write_back_cut(error)) return fail_request(std::move(done), DOSFALSE, error);
        complete_request(std::move(done), DOSTRUE, 0);
    });
}

// ---- ACTION_RENAME_OBJECT ----------------------------------------------------------------

void rename_on_target(ObjectRequestPtr request, int status, const nfs_stat_64* attrs);
void rename_on_replayed_target(int status, NfsContext* context, void* data, void* private_data);
void rename_send(ObjectRequestPtr request);
void rename_on_renamed(int status, NfsContext* context, void* data, void* private_data);
void rename_done(ObjectRequestPtr request);

// What the old name holds is looked up before the move, so that the move's notice may forget
// everything known under the old name and the attributes still go to the new one.
void with_source_metadata(ObjectRequestPtr request, MetaContinuation next) {
    const NamespaceWork& work = request->change;
    if (!request->hs->config.uaemeta || work.rename_source == work.rename_new)
        return next(std::move(request));
    const std::string from = work.rename_source;
    meta_lookup(std::move(request), from, next);
}

void rename_on_source(ObjectRequestPtr request, int status, const nfs_stat_64* attrs) {
    HandlerState& hs = *request->hs;
    NamespaceWork& work = request->change;
    if (status == STATUS_NOT_FOUND)
        if (const SentChange* sent = sent_change(hs, request->packet)) {
            // Moved by this packet before its answer was lost, if the new name is there.
            work.rename_source = sent->path;
            work.rename_new = sent->new_path;
            const std::string target = work.rename_new;
            return start_call(std::move(request), [&target](NfsContext& c, void* raw) {
                return c.lstat64_async(target.c_str(), rename_on_replayed_target, raw);
            });
        }
    if (status != 0) return fail_request(std::move(request), DOSFALSE, status);
    if (request->path == "/")
        return complete_request(std::move(request), DOSFALSE, ERROR_OBJECT_WRONG_TYPE);
    work.rename_source = request->path;
    work.source_attrs = *attrs;
    request->has_missing_parent = 0;
    request->missing_parent.clear();
    request->path = work.rename_target;
    request->anchor_lock = work.rename_target_anchor;
    // The new name is expected to be free: its directory's listing answers at once.
    if (resolve_parent_first(request, rename_on_target) != 0)
        complete_request(std::move(request), DOSFALSE, ERROR_NO_DISK);
}

// Without the new name the source is simply not found; with it, the move is done and only the
// attributes are still to go with it.
void rename_on_replayed_target(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    if (status < 0) return fail_request(std::move(request), DOSFALSE, STATUS_NOT_FOUND);
    // What the attributes are judged by, as the first try took them from the source.
    request->change.source_attrs = *static_cast<const nfs_stat_64*>(data);
    with_source_metadata(std::move(request), rename_done);
}

void rename_on_target(ObjectRequestPtr request, int status, const nfs_stat_64* attrs) {
    NamespaceWork& work = request->change;
    if (status == STATUS_NOT_FOUND) {
        work.rename_new = path_for_new_object(*request);
    } else if (status != 0) {
        return fail_request(std::move(request), DOSFALSE, status);
    } else {
        const bool same_path = request->path == work.rename_source;
        const bool same_object = attrs->nfs_dev == work.source_attrs.nfs_dev &&
                                 attrs->nfs_ino == work.source_attrs.nfs_ino;
        // An existing object is never replaced, nor another name of the same one.
        if (!same_path && (!same_object || !texts_equal_folded(request->path, work.rename_source)))
            return complete_request(std::move(request), DOSFALSE, ERROR_OBJECT_EXISTS);
        // Only the case of the name changes.
        work.rename_new =
            join_path(parent_path(work.rename_source).value_or("/"), work.rename_new_name);
    }
    // A directory cannot be moved into itself: it is in use as the new name's parent.
    if (work.rename_new != work.rename_source && path_within(work.rename_new, work.rename_source))
        return complete_request(std::move(request), DOSFALSE, ERROR_OBJECT_IN_USE);
    with_source_metadata(std::move(request), rename_send);
}

void rename_send(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    // A look-up the connection cut is the connection's: nothing is moved before it is whole.
    if (request->meta_cut) return fail_request(std::move(request), DOSFALSE, request->meta_cut);
    const NamespaceWork& work = request->change;
    log_line(hs, "   rename %s -> %s", work.rename_source.c_str(), work.rename_new.c_str());
    remember_sent(hs, request->packet, work.rename_source, work.rename_new);
    const std::string from = work.rename_source, to = work.rename_new;
    start_call(std::move(request), [&from, &to](NfsContext& c, void* raw) {
        return c.rename_async(from.c_str(), to.c_str(), rename_on_renamed, raw);
    });
}

void rename_on_renamed(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    if (status < 0) return fail_request(std::move(request), DOSFALSE, status);
    keep_answer(*request, data);
    rename_done(std::move(request));
}

// The rename stands whatever became of its attributes, unless the connection cut their moving
// short: then the packet runs again after the remount and finds the move made by its own hand.
void answer_renamed(ObjectRequestPtr request, int error = 0) {
    if (write_back_cut(error)) return fail_request(std::move(request), DOSFALSE, error);
    complete_request(std::move(request), DOSTRUE, 0);
}

void remove_old_attributes(ObjectRequestPtr request) {
    const NamespaceWork& work = request->change;
    (void)meta_write_back_prepare(*request, MetaWriteBackKind::REMOVE, work.rename_source,
                                  &work.source_attrs);
    meta_write_back(std::move(request), answer_renamed);
}

// The attributes are at the new name: only now may the old name's go.
void rename_on_carried(ObjectRequestPtr request, int error) {
    if (error != 0) return answer_renamed(std::move(request), error);
    remove_old_attributes(std::move(request));
}

// Something the lookup could not take for attributes (a sidecar that does not parse) is still
// under the old name: it goes, as a delete takes it, rather than stay behind as an orphan.
void rename_on_orphans_cleared(ObjectRequestPtr request, int error) {
    if (error != 0 || request->meta_absent) return answer_renamed(std::move(request), error);
    remove_old_attributes(std::move(request));
}

// The old name's sidecar and record are still where they were: what they hold goes to the new
// name first.
void rename_done(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    const NamespaceWork& work = request->change;
    if (request->meta_cut) return fail_request(std::move(request), DOSFALSE, request->meta_cut);
    object_renamed(hs, {work.rename_source, told_wcc(*request)},
                   {work.rename_new, told_wcc(*request, true)});
    if (!hs.config.uaemeta || work.rename_source == work.rename_new || connection_gone(hs))
        return answer_renamed(std::move(request));
    // Nothing found to carry: what the new name held for an object that is gone goes.
    if (request->meta_absent || request->meta.flags == 0) {
        const std::string to = work.rename_new;
        return clear_orphan_metadata(std::move(request), to, rename_on_orphans_cleared);
    }
    MetaWriteBack* carry = meta_write_back_prepare(*request, MetaWriteBackKind::CARRY,
                                                   work.rename_new, &work.source_attrs);
    if (carry == nullptr) return answer_renamed(std::move(request));
    carry->new_meta = request->meta;
    meta_write_back(std::move(request), rename_on_carried);
}

} // namespace

bool is_accessory_file(const nfsdirent& entry) {
    if (entry.type != NFS_ENTRY_REGULAR || entry.name == nullptr) return false;
    const std::string_view name(entry.name);
    if (name == FSDB_FILE_NAME) return true;
    if (uaem_base_length(name) >= 1) return true;
    constexpr std::string_view TMP = ".tmp";
    return name.size() > TMP.size() && name.substr(name.size() - TMP.size()) == TMP &&
           uaem_base_length(name.substr(0, name.size() - TMP.size())) >= 1;
}

void start_create_dir(HandlerState& hs, DosPacket* packet) {
    if (refused_read_only(hs, packet) || !ensure_mounted(hs, packet)) return;
    forget_listings_of_sent(hs, packet);
    path_packet(hs, packet, packet->dp_Arg1, packet->dp_Arg2, mkdir_on_resolved, 0, PARENT_FIRST);
}

void start_delete_object(HandlerState& hs, DosPacket* packet) {
    if (refused_read_only(hs, packet) || !ensure_mounted(hs, packet)) return;
    forget_listings_of_sent(hs, packet);
    // The protection is read beside the look-up of the object: a delete of a name as written
    // waits for two round trips (the look-up, then the removal), not three.
    path_packet(hs, packet, packet->dp_Arg1, packet->dp_Arg2, delete_on_resolved, 0,
                EXACT_FIRST_WITH_METADATA);
}

void start_rename_object(HandlerState& hs, DosPacket* packet) {
    if (refused_read_only(hs, packet) || !ensure_mounted(hs, packet)) return;
    forget_listings_of_sent(hs, packet);
    LockEntry* from_dir = find_lock(hs, packet->dp_Arg1);
    LockEntry* to_dir = find_lock(hs, packet->dp_Arg3);
    if ((packet->dp_Arg1 != 0 && from_dir == nullptr) ||
        (packet->dp_Arg3 != 0 && to_dir == nullptr))
        return reply_failure(hs, packet, ERROR_INVALID_LOCK);
    LONG error = 0;
    std::optional<std::string> source =
        build_server_path(hs, from_dir, bstr_view(packet->dp_Arg2), error);
    if (!source) return reply_failure(hs, packet, error);
    std::optional<std::string> target =
        build_server_path(hs, to_dir, bstr_view(packet->dp_Arg4), error);
    if (!target) return reply_failure(hs, packet, error);
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    request->change.rename_new_name = std::string(last_component(*target));
    request->change.rename_target_anchor = anchor_of(to_dir, packet->dp_Arg3, *target);
    request->change.rename_target = std::move(*target);
    request->anchor_lock = anchor_of(from_dir, packet->dp_Arg1, *source);
    request->path = std::move(*source);
    if (resolve_exact_first(request, rename_on_source) != 0)
        complete_request(std::move(request), DOSFALSE, ERROR_NO_DISK);
}
