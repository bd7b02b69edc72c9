#include "objects/open_files.h"

#include "connection/mount.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/reply.h"
#include "metadata/protection.h"
#include "net/errno_translation.h"
#include "net/nfs_status.h"
#include "objects/case_cache.h"
#include "objects/case_resolution.h"
#include "objects/changes.h"
#include "objects/locks.h"
#include "objects/meta_lookup.h"
#include "objects/meta_write_back.h"
#include "objects/objects_state.h"
#include "objects/paths.h"
#include "time/datestamp.h"

#include <fcntl.h>
#include <new>
#include <sys/stat.h>

// The steps of an open, in call order: the name is resolved (open_on_resolved), a file to be
// replaced has its Amiga attributes looked up (open_replacing_on_metadata), a missing file is
// created or an existing one opened (open_on_opened, which retries an input open read-only),
// and the record is made (keep_open_file). A close waits in end_on_closed (after the
// verifying commit of objects/unstable_writes.h when there is something to commit), a reopen in
// reopen_on_opened.
namespace {

// The flags go to the client library as they are: its numbering is the host's.
constexpr int FLAG_CREATE = O_CREAT;
constexpr int FLAG_TRUNCATE = O_TRUNC;
constexpr int FLAG_EXCLUSIVE = O_EXCL;

void open_on_resolved(ObjectRequestPtr request, int status, const nfs_stat_64* attrs);
void open_replacing_on_metadata(ObjectRequestPtr request);
void create_file(ObjectRequestPtr request);
void open_existing(ObjectRequestPtr request);
void start_open_call(ObjectRequestPtr request, int mode_bits);
void open_on_opened(int status, NfsContext* context, void* data, void* private_data);
void open_existing_after_all(ObjectRequestPtr request);
void clear_orphans_then(ObjectRequestPtr request, void (*then)(ObjectRequestPtr request));
void keep_open_file(ObjectRequestPtr request, NfsFile* handle);
void close_file(ObjectRequestPtr request, OpenFile& file);
void end_after_commit(ObjectRequestPtr request, int status);
void end_on_closed(int status, NfsContext* context, void* data, void* private_data);
void reopen_on_opened(int status, NfsContext* context, void* data, void* private_data);

void ignore_close(int, NfsContext*, void*, void*) {}

// A packet that waited on its file runs now. While a context is being destroyed nothing may
// start a call: it joins the packets parked for the remount, behind the one it waited on.
void run_later_packet(HandlerState& hs, DosPacket* packet) {
    if (hs.teardown) return park_for_mount(hs, packet);
    if (hs.shutting_down) return reply_failure(hs, packet, ERROR_DEVICE_NOT_MOUNTED);
    run_waiting_packet(hs, packet);
}

void close_quietly(HandlerState& hs, NfsFile* handle) {
    if (handle && hs.context) hs.context->close_async(handle, ignore_close, nullptr);
}

// With SYNC every open that may write sends its writes as stable.
int with_sync(const HandlerState& hs, int flags) {
    return hs.config.sync && (flags & O_ACCMODE) != O_RDONLY ? flags | O_SYNC : flags;
}

void open_named(HandlerState& hs, DosPacket* packet, LONG mode) {
    if (mode != OPEN_INPUT && hs.config.read_only)
        return reply_failure(hs, packet, ERROR_DISK_WRITE_PROTECTED);
    auto* file_handle = BADDR<FileHandle>(packet->dp_Arg1);
    if (file_handle == nullptr) return reply_failure(hs, packet, ERROR_REQUIRED_ARG_MISSING);
    LockEntry* lock = find_lock(hs, packet->dp_Arg2);
    if (packet->dp_Arg2 != 0 && lock == nullptr)
        return reply_failure(hs, packet, ERROR_INVALID_LOCK);
    if (!ensure_mounted(hs, packet)) return;
    LONG error = 0;
    std::optional<std::string> path =
        build_server_path(hs, lock, bstr_view(packet->dp_Arg3), error);
    if (!path) return reply_failure(hs, packet, error);
    const BPTR anchor = anchor_of(lock, packet->dp_Arg2, *path);
    open_path(hs, packet, file_handle, std::move(*path), 0, mode, anchor);
}

void open_on_resolved(ObjectRequestPtr request, int status, const nfs_stat_64* attrs) {
    HandlerState& hs = *request->hs;
    const LONG mode = request->open.mode;
    if (status == STATUS_NOT_FOUND && mode != OPEN_INPUT) return create_file(std::move(request));
    if (status != 0) return fail_request(std::move(request), DOSFALSE, status);
    if ((attrs->nfs_mode & S_IFMT) == S_IFDIR)
        return complete_request(std::move(request), DOSFALSE, ERROR_OBJECT_WRONG_TYPE);
    // Made by this packet's create before its answer was lost: still a new file.
    const SentChange* sent = sent_change(hs, request->packet);
    if (mode != OPEN_INPUT && sent && sent->path == request->path &&
        (attrs->nfs_mode & S_IFMT) == S_IFREG) {
        request->attrs = *attrs;
        request->open.made_here = 1;
        return clear_orphans_then(std::move(request), open_existing);
    }
    if (mode == OPEN_OUTPUT && path_in_use(hs, request->path))
        return complete_request(std::move(request), DOSFALSE, ERROR_OBJECT_IN_USE);
    request->attrs = *attrs;
    if (mode != OPEN_OUTPUT) return open_existing(std::move(request));
    const std::string_view path = request->path;
    meta_lookup(std::move(request), path, open_replacing_on_metadata);
}

// Replacing a file deletes what it held: a file whose stored protection forbids deleting it is
// left as it is.
void open_replacing_on_metadata(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    // Reads cancelled by the end of the connection: the open runs again after the remount.
    if (!hs.context || hs.teardown)
        return complete_request(std::move(request), DOSFALSE, ERROR_NO_DISK);
    if (!deletable_else_answered(request)) return;
    open_existing(std::move(request));
}

void create_file(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    request->path = path_for_new_object(*request);
    const auto bits = static_cast<int>(created_file_mode(static_cast<ULONG>(hs.config.umask)));
    DateStamp now;
    DateStampNow(&now);
    nfs_stat_64& attrs = request->attrs;
    attrs = nfs_stat_64{};
    attrs.nfs_mode = S_IFREG | static_cast<uint64_t>(bits);
    attrs.nfs_uid = static_cast<uint64_t>(hs.config.uid);
    attrs.nfs_gid = static_cast<uint64_t>(hs.config.gid);
    attrs.nfs_mtime = static_cast<uint64_t>(datestamp_to_utc(hs.zone, now));
    // Exclusive: the resolution may have trusted a listing that no longer tells the truth (the
    // directory's time did not move), and a file that exists must go through the checks of an
    // existing one, never be truncated as if it were new.
    int flags = O_RDWR | FLAG_CREATE | FLAG_EXCLUSIVE;
    if (request->open.mode == OPEN_OUTPUT) flags |= FLAG_TRUNCATE;
    request->open.flags = with_sync(hs, flags);
    log_line(hs, "   create %s", request->path.c_str());
    remember_sent(hs, request->packet, request->path);
    start_open_call(std::move(request), bits);
}

void open_existing(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    int flags = O_RDWR;
    if (request->open.mode == OPEN_OUTPUT) flags |= FLAG_TRUNCATE;
    // An input open may write too, unless the server says otherwise. Where the context can
    // open a file for writing later, it is opened for reading (a file the mode bits let
    // everyone read costs no ACCESS), and for writing at its first write.
    if (request->open.mode == OPEN_INPUT && hs.config.read_only) flags = O_RDONLY;
    if (request->open.mode == OPEN_INPUT && !hs.config.read_only && hs.context &&
        hs.context->opens_for_writing_later()) {
        flags = O_RDONLY;
        request->open.write_unjudged = 1;
    }
    request->open.flags = with_sync(hs, flags);
    start_open_call(std::move(request), 0);
}

// A call that cannot be started is a connection failure, as everywhere.
void start_open_call(ObjectRequestPtr request, int mode_bits) {
    HandlerState& hs = *request->hs;
    const std::string& path = request->path;
    const int flags = request->open.flags;
    ObjectRequest* raw = request.release();
    if (!hs.context ||
        hs.context->open2_async(path.c_str(), flags, mode_bits, open_on_opened, raw) != 0)
        complete_request(adopt_object(raw), DOSFALSE, ERROR_NO_DISK);
}

// Refusals of an open that may write say what was refused: the writing.
LONG open_error(LONG mode, int status) {
    return mode != OPEN_INPUT ? write_refusal_to_dos_error(status) : errno_to_dos_error(status);
}

void open_on_opened(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    OpenWork& work = request->open;
    if (status == STATUS_ACCESS && work.mode == OPEN_INPUT && (work.flags & O_ACCMODE) == O_RDWR) {
        // Readable but not writable: an input open still succeeds, read-only.
        work.flags = O_RDONLY;
        return start_open_call(std::move(request), 0);
    }
    if (status == STATUS_EXISTS && (work.flags & FLAG_CREATE) && !work.found_existing)
        return open_existing_after_all(std::move(request));
    if (status < 0) {
        // A create the server may have made before its answer went wrong: the path is told, as
        // the file may stand there empty. (A refusal made nothing; a reply lost to the
        // connection is asked again, and the exclusive create then finds the file.)
        const LONG error = errno_to_dos_error(status);
        if ((work.flags & FLAG_CREATE) && (error == ERROR_NO_DISK || error == ERROR_NOT_A_DOS_DISK))
            log_line(*request->hs, "!! create %s: %s, il file puo' essere rimasto sul server",
                     request->path.c_str(), bsd_errno_text(-status).c_str());
        return fail_request(std::move(request), DOSFALSE, status, open_error(work.mode, status));
    }
    if (!(work.flags & FLAG_CREATE))
        return keep_open_file(std::move(request), static_cast<NfsFile*>(data));
    work.opened = static_cast<NfsFile*>(data);
    clear_orphans_then(std::move(request), [](ObjectRequestPtr done) {
        NfsFile* handle = done->open.opened;
        keep_open_file(std::move(done), handle);
    });
}

// A new file: what its name held for an object that is gone goes first. When the connection
// cut that, the open runs again after the remount (a handle opened goes with the connection).
void clear_orphans_then(ObjectRequestPtr request, void (*then)(ObjectRequestPtr request)) {
    request->open.then = then;
    const std::string path = request->path;
    clear_orphan_metadata(std::move(request), path, [](ObjectRequestPtr done, int error) {
        if (write_back_cut(error)) return fail_request(std::move(done), DOSFALSE, error);
        done->open.then(std::move(done));
    });
}

// The file to be created was there after all: the listing that said otherwise is dropped, and
// the open starts again on the file as it is. Once only: a file that keeps coming and going
// under the open is answered as existing.
void open_existing_after_all(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    if (std::optional<std::string> parent = parent_path(request->path))
        case_cache_forget_tree(hs, *parent);
    request->open.found_existing = 1;
    request->has_missing_parent = 0;
    request->missing_parent.clear();
    if (resolve_exact_first(request, open_on_resolved) != 0)
        complete_request(std::move(request), DOSFALSE, ERROR_NO_DISK);
}

// The record of the object behind a handle: the one other open files on it share, else a new
// one. nullptr when memory runs out.
std::shared_ptr<OpenObject> object_of(HandlerState& hs, std::string nfs_fh) {
    if (!nfs_fh.empty())
        for (OpenFile* f = hs.open_files; f; f = f->next)
            if (f->object && f->object->nfs_fh == nfs_fh) return f->object;
    try {
        return std::make_shared<OpenObject>(OpenObject{std::move(nfs_fh), 0});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void keep_open_file(ObjectRequestPtr request, NfsFile* handle) {
    HandlerState& hs = *request->hs;
    const OpenWork& work = request->open;
    const bool created = (work.flags & FLAG_CREATE) != 0 || work.made_here;
    auto* file = new (std::nothrow) OpenFile{};
    if (file == nullptr) {
        close_quietly(hs, handle);
        return complete_request(std::move(request), DOSFALSE, ERROR_NO_FREE_STORE);
    }
    file->object = object_of(hs, hs.context ? hs.context->get_fh(handle) : std::string());
    if (!file->object) {
        delete file;
        close_quietly(hs, handle);
        return complete_request(std::move(request), DOSFALSE, ERROR_NO_FREE_STORE);
    }
    file->path = std::move(request->path);
    file->handle = handle;
    file->attrs = request->attrs;
    // What this open found (or made: a truncation, a new file) is the object's size now, for
    // every handle on it.
    file->object->size = (work.flags & FLAG_TRUNCATE) ? 0 : request->attrs.nfs_size;
    note_end_told(*file->object, work.asked_at);
    file->reopen_flags = work.flags & ~(FLAG_CREATE | FLAG_TRUNCATE | FLAG_EXCLUSIVE);
    file->write_unjudged = work.write_unjudged && (work.flags & O_ACCMODE) == O_RDONLY;
    file->position = 0;
    if (created) {
        object_added(hs, {file->path, hs.context ? hs.context->created_in(handle) : nullptr});
        file->created = 1;
    }
    file->next = hs.open_files;
    hs.open_files = file;
    hs.open_file_count += 1;
    // A truncation changed the object for every handle on it, whatever name each came by.
    if (work.flags & FLAG_TRUNCATE) contents_changed(hs, *file);
    file->file_handle = work.file_handle;
    work.file_handle->fh_Arg1 = reinterpret_cast<SIPTR>(file);
    if (work.lock != 0)
        if (LockEntry* lock = find_lock(hs, work.lock)) free_lock(hs, lock);
    complete_request(std::move(request), DOSTRUE, 0);
}

// The close proper: the client library commits a handle that was written to before it closes
// it.
void close_file(ObjectRequestPtr request, OpenFile& file) {
    HandlerState& hs = *request->hs;
    // The handle is gone once the close has started: a retry has nothing to close, unless the
    // connection took what was written with it (end_on_closed).
    request->no_retry = 1;
    close_quietly(hs, file.retired);
    file.retired = nullptr;
    NfsFile* handle = file.handle;
    file.handle = nullptr;
    ObjectRequest* raw = request.release();
    if (hs.context->close_async(handle, end_on_closed, raw) != 0) {
        ObjectRequestPtr back = adopt_object(raw);
        free_open_file(hs, &file);
        complete_request(std::move(back), DOSFALSE, ERROR_NO_DISK);
    }
}

// What the close had to commit first is on the server's disk: now the close.
void end_after_commit(ObjectRequestPtr request, int status) {
    HandlerState& hs = *request->hs;
    OpenFile* file = find_open_file(hs, reinterpret_cast<SIPTR>(request->open.file));
    if (file == nullptr) return complete_request(std::move(request), DOSTRUE, 0);
    if (status < 0) {
        log_line(hs, "!! close/commit %s: %s", file->path.c_str(), bsd_errno_text(-status).c_str());
        // Parked for the next connection, or answered: an answered close ends the file.
        return fail_request(std::move(request), DOSFALSE, status);
    }
    file->commit_owed = 0;
    close_file(std::move(request), *file);
}

void end_on_closed(int status, NfsContext*, void*, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    HandlerState& hs = *request->hs;
    OpenFile* file = find_open_file(hs, reinterpret_cast<SIPTR>(request->open.file));
    if (status < 0 && file && errno_to_dos_error(status) == ERROR_NO_DISK) {
        // The connection went with the close. A handle with nothing to commit loses nothing
        // with it; what was written is committed on the next connection.
        if (!file->uncommitted) {
            free_open_file(hs, file);
            return complete_request(std::move(request), DOSTRUE, 0);
        }
        file->uncommitted = 0;
        file->commit_owed = 1;
        request->no_retry = 0;
        log_line(hs, "!! close/commit %s: %s, commit dopo il rimount", file->path.c_str(),
                 bsd_errno_text(-status).c_str());
        return fail_request(std::move(request), DOSFALSE, status);
    }
    if (status < 0) {
        log_line(hs, "!! close/commit %s: %s", file ? file->path.c_str() : "?",
                 bsd_errno_text(-status).c_str());
        if (file && file->modified) attributes_changed(hs, {file->path});
        if (file) free_open_file(hs, file);
        return fail_request(std::move(request), DOSFALSE, status);
    }
    if (file == nullptr) return complete_request(std::move(request), DOSTRUE, 0);
    if (file->modified) attributes_changed(hs, {file->path});
    // A file written through this open, which it did not create, shows the close as its date
    // and loses its archive bit; the answer waits for that, whatever becomes of it.
    const bool touch = hs.config.uaemeta && file->modified && !file->created;
    if (touch) {
        nfs_stat_64 attrs = file_attrs(*file);
        (void)meta_write_back_prepare(*request, MetaWriteBackKind::TOUCH, file->path, &attrs);
    }
    free_open_file(hs, file);
    if (!touch) return complete_request(std::move(request), DOSTRUE, 0);
    meta_write_back(std::move(request), [](ObjectRequestPtr done, int) {
        complete_request(std::move(done), DOSTRUE, 0);
    });
}

// Whether a handle opened again by path is the object the file was opened on. A server that does
// not say (no handle bytes) is taken at its word.
bool same_object(HandlerState& hs, const OpenFile& file, NfsFile* handle) {
    const std::string now = hs.context ? hs.context->get_fh(handle) : std::string();
    return now.empty() || file.object->nfs_fh.empty() || now == file.object->nfs_fh;
}

void reopen_on_opened(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    HandlerState& hs = *request->hs;
    if (status < 0) return fail_request(std::move(request), -1, status);
    auto* handle = static_cast<NfsFile*>(data);
    OpenFile* file = find_open_file(hs, reinterpret_cast<SIPTR>(request->open.file));
    if (file && !file->handle) {
        if (!same_object(hs, *file, handle)) {
            // Another client put another file under the name meanwhile: nothing read or
            // written through this handle may go to it.
            close_quietly(hs, handle);
            file->replaced = 1;
            log_line(hs, "!! riaperto %s: sul server ora è un altro file, non più usato",
                     file->path.c_str());
            return complete_request(std::move(request), -1, ERROR_OBJECT_NOT_FOUND);
        }
        file->handle = handle;
        log_line(hs, "   riaperto %s", file->path.c_str());
    } else {
        // Closed, or opened again by another packet, meanwhile.
        close_quietly(hs, handle);
    }
    // The packet runs again from the start and now finds the handle.
    DosPacket* packet = request->packet;
    request->packet = nullptr;
    complete_request(std::move(request), 0, 0);
    run_waiting_packet(hs, packet);
}

// The file the packet's request is at work on, or nothing (answered) when the opening for
// writing failed: lost with the connection it is asked again once remounted; refused, the file
// stays as it was opened, for reading.
OpenFile* writable_or_answered(ObjectRequestPtr& request, int status) {
    HandlerState& hs = *request->hs;
    OpenFile* file = find_open_file(hs, reinterpret_cast<SIPTR>(request->open.file));
    if (file == nullptr) {
        complete_request(std::move(request), -1, ERROR_OBJECT_WRONG_TYPE);
        return nullptr;
    }
    if (status >= 0) return file;
    const LONG error = errno_to_dos_error(status);
    if (error == ERROR_NO_DISK || error == ERROR_NOT_A_DOS_DISK) {
        fail_request(std::move(request), -1, status);
        return nullptr;
    }
    file->write_unjudged = 0;
    fail_request(std::move(request), -1, status, write_refusal_to_dos_error(status));
    return nullptr;
}

// The packet runs again from the start, now on a file open for writing.
void run_again_writable(ObjectRequestPtr request, OpenFile& file) {
    HandlerState& hs = *request->hs;
    file.write_unjudged = 0;
    file.reopen_flags = request->open.flags;
    DosPacket* packet = request->packet;
    request->packet = nullptr;
    complete_request(std::move(request), 0, 0);
    run_waiting_packet(hs, packet);
}

// An input open's file opened for writing through its handle.
void writable_on_granted(int status, NfsContext*, void*, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    if (OpenFile* file = writable_or_answered(request, status))
        run_again_writable(std::move(request), *file);
}

// An input open's file opened for writing by its name (the context cannot do it through the
// handle, or the handle went with a connection).
void writable_on_opened(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    HandlerState& hs = *request->hs;
    OpenFile* file = writable_or_answered(request, status);
    auto* handle = status >= 0 ? static_cast<NfsFile*>(data) : nullptr;
    if (file == nullptr) return close_quietly(hs, handle);
    if (!same_object(hs, *file, handle)) {
        // Another client put another file under the name since the open: nothing is written
        // to it through this file.
        close_quietly(hs, handle);
        log_line(hs, "!! scrittura %s: sul server ora è un altro file, non scritto",
                 file->path.c_str());
        return complete_request(std::move(request), -1, ERROR_OBJECT_NOT_FOUND);
    }
    if (file->handle) {
        close_quietly(hs, file->retired);
        file->retired = file->handle;
    }
    file->handle = handle;
    run_again_writable(std::move(request), *file);
}

} // namespace

void open_for_writing(HandlerState& hs, DosPacket* packet, OpenFile* file) {
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    request->open.file = file;
    request->open.flags = with_sync(hs, O_RDWR);
    ObjectRequest* raw = request.release();
    if (hs.context && file->handle &&
        hs.context->open_for_writing_async(file->handle, raw->open.flags, writable_on_granted,
                                           raw) == 0)
        return;
    if (!hs.context || hs.context->open2_async(file->path.c_str(), raw->open.flags, 0,
                                               writable_on_opened, raw) != 0)
        complete_request(adopt_object(raw), -1, ERROR_NO_DISK);
}

OpenFile* find_open_file(HandlerState& hs, SIPTR file) {
    if (file == 0) return nullptr;
    for (OpenFile* f = hs.open_files; f; f = f->next)
        if (reinterpret_cast<SIPTR>(f) == file) return f;
    return nullptr;
}

bool opened_for_writing(const OpenFile& file) {
    return (file.reopen_flags & O_ACCMODE) != O_RDONLY;
}

bool any_uncommitted(const HandlerState& hs) {
    for (const OpenFile* f = hs.open_files; f; f = f->next)
        if (f->handle && (f->uncommitted || f->commit_owed)) return true;
    return false;
}

bool path_in_use(const HandlerState& hs, std::string_view path) {
    for (const LockEntry* lock = hs.locks; lock; lock = lock->next)
        if (lock->path == path) return true;
    for (const OpenFile* file = hs.open_files; file; file = file->next)
        if (file->path == path) return true;
    return false;
}

void open_path(HandlerState& hs, DosPacket* packet, FileHandle* file_handle, std::string path,
               BPTR lock, LONG mode, BPTR anchor) {
    log_line(hs, "   open %s (modo %d)", path.c_str(), int(mode));
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    request->path = std::move(path);
    request->anchor_lock = anchor;
    request->open.file_handle = file_handle;
    request->open.lock = lock;
    request->open.mode = mode;
    ULONG frequency = 0;
    request->open.asked_at = eclock_now(frequency); // before the stat that gives the size
    int started = mode == OPEN_INPUT ? resolve_exact_first(request, open_on_resolved)
                                     : resolve_parent_first(request, open_on_resolved);
    if (started != 0) complete_request(std::move(request), DOSFALSE, ERROR_NO_DISK);
}

void free_open_file(HandlerState& hs, OpenFile* file) {
    for (OpenFile** link = &hs.open_files; *link; link = &(*link)->next) {
        if (*link != file) continue;
        *link = file->next;
        hs.open_file_count -= 1;
        break;
    }
    // A handle with prefetch calls still out is left to the context's end: the client
    // library's calls use it until they complete. Only the exit sequence frees such a file.
    if (!read_ahead_calls_out(*file)) {
        close_quietly(hs, file->handle);
        close_quietly(hs, file->retired);
    }
    std::vector<DosPacket*> waiting = std::move(file->waiting);
    if (DosPacket* held = read_ahead_release(*file)) waiting.insert(waiting.begin(), held);
    delete file;
    // They find no file now and are answered as such.
    for (DosPacket* packet : waiting)
        run_later_packet(hs, packet);
}

nfs_stat_64 file_attrs(const OpenFile& file) {
    nfs_stat_64 attrs = file.attrs;
    attrs.nfs_size = file.object->size;
    return attrs;
}

uint64_t eclock_now(ULONG& frequency) {
    EClockVal now;
    frequency = ReadEClock(&now);
    return (uint64_t(now.ev_hi) << 32) | now.ev_lo;
}

void note_end_told(OpenObject& object, uint64_t asked_at) {
    object.end_told = 1;
    object.end_told_at = asked_at;
}

bool end_known(const OpenObject& object) {
    ULONG frequency = 0;
    const uint64_t now = eclock_now(frequency);
    return object.end_told && frequency != 0 &&
           now - object.end_told_at < uint64_t(TICK_SECONDS) * frequency;
}

void in_turn(HandlerState& hs, DosPacket* packet, FilePacketStart start) {
    OpenFile* file = find_open_file(hs, packet->dp_Arg1);
    if (file != nullptr) {
        if (file->serving != nullptr && file->serving != packet) {
            try {
                file->waiting.push_back(packet);
            } catch (const std::bad_alloc&) {
                reply_failure(hs, packet, ERROR_NO_FREE_STORE);
            }
            return;
        }
        if (file->replaced && packet->dp_Type != ACTION_END)
            return reply_failure(hs, packet, ERROR_OBJECT_NOT_FOUND);
        // Held until the packet is answered, across a park for a remount and a reopen.
        file->serving = packet;
        file->serving_end = packet->dp_Type == ACTION_END;
    }
    start(hs, packet);
}

void file_packet_answered(HandlerState& hs, AnsweredPacket packet) {
    OpenFile* file = hs.open_files;
    while (file && !(file->serving && packet.is(file->serving)))
        file = file->next;
    if (file == nullptr) return;
    file->serving = nullptr;
    // A close that is answered ends the file, whatever it answered: the program's handle is
    // gone. (One that waits for a remount is not answered yet.)
    if (file->serving_end) return free_open_file(hs, file);
    while (!file->waiting.empty() && file->serving == nullptr) {
        DosPacket* next = file->waiting.front();
        file->waiting.erase(file->waiting.begin());
        const SIPTR which = reinterpret_cast<SIPTR>(file);
        run_later_packet(hs, next);
        // The packet may have ended the file.
        if (find_open_file(hs, which) == nullptr) return;
    }
}

void drop_file_handles(HandlerState& hs) {
    read_ahead_context_ending(hs);
    for (OpenFile* file = hs.open_files; file; file = file->next) {
        file->handle = nullptr;
        file->retired = nullptr;
        if (file->uncommitted) file->commit_owed = 1;
        file->uncommitted = 0;
    }
}

void free_all_open_files(HandlerState& hs) {
    while (hs.open_files)
        free_open_file(hs, hs.open_files);
}

void reopen_file(HandlerState& hs, DosPacket* packet, OpenFile* file) {
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    request->open.file = file;
    ObjectRequest* raw = request.release();
    if (!hs.context || hs.context->open2_async(file->path.c_str(), file->reopen_flags, 0,
                                               reopen_on_opened, raw) != 0)
        complete_request(adopt_object(raw), -1, ERROR_NO_DISK);
}

void start_find_input(HandlerState& hs, DosPacket* packet) {
    open_named(hs, packet, OPEN_INPUT);
}

void start_find_output(HandlerState& hs, DosPacket* packet) {
    open_named(hs, packet, OPEN_OUTPUT);
}

void start_find_update(HandlerState& hs, DosPacket* packet) {
    open_named(hs, packet, OPEN_UPDATE);
}

void start_end(HandlerState& hs, DosPacket* packet) {
    OpenFile* file = find_open_file(hs, packet->dp_Arg1);
    if (file == nullptr) return reply_packet(hs, packet, DOSTRUE, 0);
    if (!file->handle && file->commit_owed) {
        if (!ensure_mounted(hs, packet)) return;
        return reopen_file(hs, packet, file);
    }
    // Without a handle or a connection there is nothing to commit: the file is forgotten.
    if (!file->handle || hs.connection_state != MOUNTED || !hs.context) {
        free_open_file(hs, file);
        return reply_packet(hs, packet, DOSTRUE, 0);
    }
    if (read_ahead_hold_close(packet, *file)) return;
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    request->open.file = file;
    if (!file->commit_owed && file->unstable_writes.writes.empty())
        return close_file(std::move(request), *file);
    // A handle opened again is clean to the client library, which would close it without
    // committing what the lost one wrote; and what was written UNSTABLE is checked against the
    // COMMIT's verifier before the close answers.
    commit_file(std::move(request), *file, end_after_commit);
}

void start_fh_from_lock(HandlerState& hs, DosPacket* packet) {
    if (packet->dp_Arg2 == 0) return reply_failure(hs, packet, ERROR_OBJECT_WRONG_TYPE);
    auto* file_handle = BADDR<FileHandle>(packet->dp_Arg1);
    if (file_handle == nullptr) return reply_failure(hs, packet, ERROR_REQUIRED_ARG_MISSING);
    LockEntry* lock = find_lock(hs, packet->dp_Arg2);
    if (lock == nullptr) return reply_failure(hs, packet, ERROR_INVALID_LOCK);
    if (!ensure_mounted(hs, packet)) return;
    open_path(hs, packet, file_handle, lock->path, packet->dp_Arg2, OPEN_INPUT,
              anchor_of(lock, packet->dp_Arg2, lock->path));
}

void start_copy_dir_fh(HandlerState& hs, DosPacket* packet) {
    OpenFile* file = find_open_file(hs, packet->dp_Arg1);
    if (file == nullptr) return reply_failure(hs, packet, ERROR_OBJECT_WRONG_TYPE);
    LockEntry* lock = make_lock(hs, file->path, file_attrs(*file), SHARED_LOCK, packet,
                                file->object ? &file->object->nfs_fh : nullptr);
    if (lock == nullptr) return reply_failure(hs, packet, ERROR_NO_FREE_STORE);
    reply_packet(hs, packet, MKBADDR(&lock->lock), 0);
}

void start_parent_fh(HandlerState& hs, DosPacket* packet) {
    OpenFile* file = find_open_file(hs, packet->dp_Arg1);
    if (file == nullptr) return reply_failure(hs, packet, ERROR_OBJECT_WRONG_TYPE);
    if (!ensure_mounted(hs, packet)) return;
    std::optional<std::string> parent = parent_path(file->path);
    if (!parent) return reply_packet(hs, packet, DOSFALSE, 0);
    locate_path(hs, packet, std::move(*parent));
}
