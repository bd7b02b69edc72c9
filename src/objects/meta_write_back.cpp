#include "objects/meta_write_back.h"

#include "core/errors.h"
#include "core/log.h"
#include "metadata/names.h"
#include "metadata/protection.h"
#include "metadata/uaem_format.h"
#include "net/errno_translation.h"
#include "net/nfs_status.h"
#include "objects/case_cache.h"
#include "objects/changes.h"
#include "objects/meta_lookup.h"
#include "objects/objects_state.h"
#include "objects/paths.h"
#include "objects/small_file_read.h"
#include "time/datestamp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <string_view>

// Negative, so neither can be taken for an entry index, which the directory preload passes as its
// purpose.
constexpr LONG PURPOSE_WRITE_BACK_SIDECAR = -5;
constexpr LONG PURPOSE_WRITE_BACK_DATABASE = -6;

struct WriteBackQueue {
    ObjectRequest* current = nullptr; // owned by its calls in flight
    ObjectRequest* head = nullptr;    // the waiting ones, owned here
    ObjectRequest* tail = nullptr;
    bool draining = false;

    ~WriteBackQueue() {
        while (ObjectRequest* waiting = head) {
            head = waiting->write_back_next;
            delete waiting;
        }
    }
};

void MetaWriteBackDeleter::operator()(MetaWriteBack* record) const {
    delete record;
}

// WriteBackQueue is complete only in this file, so the handler's state has to delete it through
// this function.
void WriteBackQueueDeleter::operator()(WriteBackQueue* queue) const {
    delete queue;
}

namespace {

// The steps, in the order they run.
void wb_run(ObjectRequestPtr request);
void wb_start_reads(ObjectRequestPtr request);
void wb_on_sidecar_read(ObjectRequest& request, SmallFileResult& result);
void wb_on_database_read(ObjectRequest& request, SmallFileResult& result);
void wb_on_stat(int status, NfsContext*, void* data, void* private_data);
void wb_reads_settled(ObjectRequest& request);
bool wb_decide(ObjectRequest& request);
void wb_write(ObjectRequestPtr request, std::string path, int flags, const UBYTE* data,
              std::size_t length, uint64_t offset);
void wb_on_opened(int status, NfsContext*, void* data, void* private_data);
void wb_on_written(int status, NfsContext*, void* data, void* private_data);
void wb_on_closed(int status, NfsContext*, void* data, void* private_data);
void wb_rename(ObjectRequestPtr request, const std::string& from, const std::string& to);
void wb_unlink(ObjectRequestPtr request, const std::string& path);
void wb_on_moved(int status, NfsContext*, void* data, void* private_data);
void wb_tidy(ObjectRequestPtr request);
void wb_on_tidied(int status, NfsContext*, void* data, void* private_data);
void wb_step_failed(ObjectRequestPtr request, int status);
void wb_finish(ObjectRequestPtr request);
void wb_run_queue(HandlerState& hs);

// Lives at namespace scope because the asynchronous write still reads it after the step that
// started it has returned.
const UBYTE ZERO_BYTE = 0;

// A step that made or removed a name in the directory, with what its answer told of the
// directory around it (nullptr: nothing).
void follow_directory(MetaWriteBack& wb, const NfsWcc* wcc) {
    if (wb.dir_span == MetaWriteBack::SPAN_BROKEN) return;
    if (wcc == nullptr || !wcc->has_before || !wcc->has_after ||
        (wb.dir_span == MetaWriteBack::SPAN_KEPT && !same_wcc_times(wb.dir_after, wcc->before))) {
        wb.dir_span = MetaWriteBack::SPAN_BROKEN;
        return;
    }
    if (wb.dir_span == MetaWriteBack::SPAN_NONE) wb.dir_before = wcc->before;
    wb.dir_after = wcc->after;
    wb.dir_span = MetaWriteBack::SPAN_KEPT;
}

// A write of ours to the database, done: the image takes its bytes, and its attributes become
// the file's after the write when the answer shows nobody else changed it since the image's:
// the size is the one the image now has, and the attributes before it, when the server sent them
// (ganesha sends none for a WRITE), are the image's. A write by another client in place in the
// moment between the look at the attributes and this write goes unseen, as it does in any
// read-modify-write of a record.
void follow_database(MetaWriteBack& wb, const NfsWriteResult* answer) {
    wb.db_changed = true;
    const NfsWcc* file = answer ? &answer->file : nullptr;
    const std::size_t end = std::size_t(wb.write_offset) + wb.write_length;
    if (!wb.db_read_ok || !wb.db_attrs_known || file == nullptr || !file->has_after ||
        file->after.nfs_ino != wb.db_attrs.nfs_ino ||
        file->after.nfs_size != std::max<uint64_t>(wb.db_image.size(), end) ||
        (file->has_before && !same_wcc_times(file->before, wb.db_attrs))) {
        wb.db_attrs_known = false;
        return;
    }
    try {
        if (wb.db_image.size() < end) wb.db_image.resize(end, 0);
    } catch (const std::bad_alloc&) {
        wb.db_attrs_known = false;
        return;
    }
    std::copy(wb.write_buffer, wb.write_buffer + wb.write_length,
              wb.db_image.begin() + std::ptrdiff_t(wb.write_offset));
    wb.db_attrs = file->after;
}

WriteBackQueue* queue_of(HandlerState& hs) {
    auto& queue = objects_state(hs).write_backs;
    if (!queue) queue.reset(new (std::nothrow) WriteBackQueue);
    return queue.get();
}

std::string_view text_of(const std::vector<UBYTE>& data) {
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

// Statuses carry errors as negative numbers, the text function wants them positive: -5 is looked
// up as 5.
std::string error_text(int status) {
    return bsd_errno_text(-status);
}

// A status that says the server could not be reached; the packet is to be run again once
// remounted rather than answered.
bool is_connection_error(int status) {
    return status < 0 && errno_to_dos_error(status) == ERROR_NO_DISK;
}

// Whether the object's temporary sidecar may still stand from an earlier write-back that failed
// (remembered, or in its directory's cached listing); the record of it is dropped either way
// when published (the file was just renamed away).
bool temporary_left(HandlerState& hs, const std::string& path, bool published) {
    std::vector<std::string>& left = objects_state(hs).left_temporaries;
    const auto at = std::find(left.begin(), left.end(), path);
    const bool remembered = at != left.end();
    if (remembered) left.erase(at);
    if (published) return false;
    if (remembered) return true;
    const std::optional<std::string> parent = parent_path(path);
    const CaseDirSlot* slot = parent ? cached_slot(hs, *parent) : nullptr;
    if (slot == nullptr) return false;
    return slot_has_name(*slot, uaem_temp_path(last_component(path)));
}

void remember_temporary_left(HandlerState& hs, const std::string& path) {
    constexpr std::size_t LEFT_TEMPORARIES_MAX = 256;
    std::vector<std::string>& left = objects_state(hs).left_temporaries;
    if (std::find(left.begin(), left.end(), path) != left.end()) return;
    try {
        if (left.size() >= LEFT_TEMPORARIES_MAX) left.erase(left.begin());
        left.push_back(path);
    } catch (const std::bad_alloc&) {
        // Not remembered: only a listing that shows it makes a later write-back take it.
    }
}

// These kinds may have to build a first record from the object's mode and time, and must notice
// that the object has gone. REMOVE needs neither, and CARRY asks for a stat only when the caller
// gave none.
bool stats_always(MetaWriteBackKind kind) {
    return kind == MetaWriteBackKind::PROTECT || kind == MetaWriteBackKind::COMMENT ||
           kind == MetaWriteBackKind::DATE || kind == MetaWriteBackKind::TOUCH;
}

// A date alone is no reason to start keeping metadata or to replace a sidecar that could not be
// parsed; wb_decide ends such changes early.
bool changes_date_only(MetaWriteBackKind kind) {
    return kind == MetaWriteBackKind::DATE || kind == MetaWriteBackKind::TOUCH;
}

std::string database_path(const MetaWriteBack& wb) {
    return join_path(wb.parent, FSDB_FILE_NAME);
}

// Keeps the first error, so the result does not depend on what else fails after it.
void note_read_error(MetaWriteBack& wb, int status) {
    if (wb.read_error == 0) wb.read_error = status;
}

// Whether an object the handler created lately needs the write-back at all: it has no
// attributes yet.
bool needs_work_when_new(const MetaWriteBack& wb) {
    switch (wb.kind) {
    case MetaWriteBackKind::PROTECT: {
        MetaRecord only{};
        only.flags = META_PROTECTION;
        only.protection = wb.requested.protection & 0xFF;
        const bool directory = wb.stat_valid && (wb.stat.nfs_mode & S_IFMT) == S_IFDIR;
        // Without the attributes the mode is not known: the write-back asks and decides.
        return metadata_needed(only, directory, wb.stat_valid ? ULONG(wb.stat.nfs_mode) : 0);
    }
    case MetaWriteBackKind::COMMENT: return !wb.requested.comment.empty();
    case MetaWriteBackKind::CARRY: return true;
    default: return false;
    }
}

// ---- the state machine ---------------------------------------------------------------------

void wb_run(ObjectRequestPtr request) {
    MetaWriteBack& wb = *request->write_back;
    HandlerState& hs = *request->hs;
    for (;;) {
        switch (wb.state) {
        case WB_READ: return wb_start_reads(std::move(request));
        case WB_DECIDE:
            wb.state = WB_SIDECAR;
            if (!wb_decide(*request)) wb.state = WB_FINISH;
            break;
        case WB_SIDECAR:
            wb.state = WB_PUBLISH;
            if (wb.keep) {
                // Made anew (a CREATE in the directory's handle, whose answer tells the
                // directory around it); one another run left is opened and truncated instead.
                return wb_write(std::move(request), uaem_temp_path(wb.path),
                                O_WRONLY | O_CREAT | O_EXCL,
                                reinterpret_cast<const UBYTE*>(wb.sidecar_text.data()),
                                wb.sidecar_text.size(), 0);
            }
            if (wb.sidecar_read) return wb_unlink(std::move(request), uaem_path(wb.path));
            wb.state = WB_INVALIDATE;
            break;
        case WB_PUBLISH:
            if (!wb.keep) {
                wb.state = WB_INVALIDATE;
                break;
            }
            wb.state = WB_RECORD;
            return wb_rename(std::move(request), uaem_temp_path(wb.path), uaem_path(wb.path));
        case WB_RECORD: {
            if (!wb.keep) {
                wb.state = WB_INVALIDATE;
                break;
            }
            wb.state = WB_RECORD_DONE;
            // Without UAEFSDB only a valid record already there is rewritten.
            const bool valid_there = wb.db_index >= 0 && wb.db_image[std::size_t(wb.db_index)];
            if (!hs.config.uaefsdb && !valid_there) break;
            int flags = O_WRONLY;
            uint64_t offset = 0;
            if (wb.db_index >= 0)
                offset = uint64_t(wb.db_index);
            else if (wb.db_read_ok)
                offset = fsdb_append_offset(wb.db_image.size());
            else
                flags |= O_CREAT;
            return wb_write(std::move(request), database_path(wb), flags, wb.db_record.data(),
                            wb.db_record.size(), offset);
        }
        case WB_RECORD_DONE: wb.state = wb.keep ? WB_TIDY : WB_DROP_DATABASE; break;
        case WB_INVALIDATE:
            wb.state = WB_DROP_DATABASE;
            if (wb.db_index >= 0 && wb.db_image[std::size_t(wb.db_index)] != 0) {
                wb.db_image[std::size_t(wb.db_index)] = 0;
                wb.state = WB_RECORD_DONE;
                return wb_write(std::move(request), database_path(wb), O_WRONLY, &ZERO_BYTE, 1,
                                uint64_t(wb.db_index));
            }
            break;
        case WB_DROP_DATABASE:
            wb.state = WB_TIDY;
            if (wb.db_index >= 0 && fsdb_count_valid(wb.db_image) == 0) {
                wb.db_changed = true;
                wb.db_attrs_known = false;
                return wb_unlink(std::move(request), database_path(wb));
            }
            break;
        case WB_TIDY:
            wb.state = WB_FINISH;
            // A kept sidecar went through the temporary file's name: nothing of it is left.
            if (!temporary_left(hs, wb.path, wb.keep)) break;
            return wb_tidy(std::move(request));
        case WB_FINISH: return wb_finish(std::move(request));
        }
    }
}

// Sidecar, database and stat at once; the last completion, or this function when none
// started or all came back inside their starting calls, goes on.
void wb_start_reads(ObjectRequestPtr request) {
    ObjectRequest& r = *request;
    HandlerState& hs = *r.hs;
    MetaWriteBack& wb = *r.write_back;
    r.meta_pending = 0;
    r.meta_issuing = 1;
    ObjectRequest* raw = request.release();
    // A listing known lately to be the directory's that shows neither file answers as two
    // reads that found nothing would.
    const bool none_listed = case_cache_shows_no_metadata(hs, wb.path);
    // So does a listing in the directory cache that shows no sidecar of the object.
    const bool no_sidecar =
        case_cache_shows_no_sidecar(hs, wb.path) || dir_cache_fresh_without_sidecar(hs, wb.path);
    if (!no_sidecar && !read_small_file(r, uaem_path(wb.path), PURPOSE_WRITE_BACK_SIDECAR,
                                        UAEM_READ_LIMIT, {}, wb_on_sidecar_read))
        note_read_error(wb, STATUS_NOT_STARTED);
    // Read wherever the directory may hold one, whatever UAEFSDB says: a valid record there
    // must follow the change too.
    wb.db_started = true;
    if (!none_listed && !dir_cache_fresh_without_db(hs, wb.parent) &&
        !read_database(r, wb.parent, PURPOSE_WRITE_BACK_DATABASE, {}, wb_on_database_read, true))
        note_read_error(wb, STATUS_NOT_STARTED);
    const bool wants_stat =
        stats_always(wb.kind) || (wb.kind == MetaWriteBackKind::CARRY && !wb.stat_valid);
    if (wants_stat) {
        r.meta_pending += 1;
        if (!meta_connection_usable(hs) ||
            hs.context->stat64_async(wb.path.c_str(), wb_on_stat, raw) != 0) {
            r.meta_pending -= 1;
            note_read_error(wb, STATUS_NOT_STARTED);
        }
    }
    r.meta_issuing = 0;
    wb_reads_settled(*raw);
}

void wb_on_sidecar_read(ObjectRequest& r, SmallFileResult& result) {
    MetaWriteBack& wb = *r.write_back;
    if (result.status == 0) {
        wb.sidecar_read = true;
        std::optional<MetaRecord> parsed = uaem_parse(text_of(result.data));
        wb.old_meta = parsed ? *parsed : MetaRecord{};
        wb.old_comment = uaem_comment_as_written(text_of(result.data));
    } else if (result.status != STATUS_NOT_FOUND) {
        note_read_error(wb, result.status);
    }
    wb_reads_settled(r);
}

void wb_on_database_read(ObjectRequest& r, SmallFileResult& result) {
    MetaWriteBack& wb = *r.write_back;
    int status = result.status;
    if (status == 0 && result.database->size() >= FSDB_READ_LIMIT) status = STATUS_TOO_BIG;
    if (status == 0) {
        // Taken out of the table: the image is this write-back's alone, unless a metadata read
        // still holds it.
        std::vector<UBYTE>& bytes = *result.database;
        if (result.database.use_count() == 1)
            wb.db_image = std::move(bytes);
        else
            wb.db_image = bytes;
        wb.db_read_ok = true;
        wb.db_attrs_known = true;
        wb.db_attrs = result.attrs;
        wb.db_read_at_us = result.read_at_us;
    } else if (status != STATUS_NOT_FOUND) {
        if (r.hs->config.uaefsdb || is_connection_error(status))
            note_read_error(wb, status);
        else // left as it is; the sidecar still follows the change
            log_line(*r.hs, "!! metadati %s: %s", database_path(wb).c_str(),
                     error_text(status).c_str());
    }
    wb_reads_settled(r);
}

void wb_on_stat(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequest& r = *static_cast<ObjectRequest*>(private_data);
    MetaWriteBack& wb = *r.write_back;
    r.meta_pending -= 1;
    if (status == 0) {
        wb.stat = *static_cast<const nfs_stat_64*>(data);
        wb.stat_valid = true;
    } else if (status == STATUS_NOT_FOUND) {
        wb.object_gone = true;
    } else if (is_connection_error(status)) {
        note_read_error(wb, status);
    }
    wb_reads_settled(r);
}

void wb_reads_settled(ObjectRequest& r) {
    if (r.meta_pending > 0 || r.meta_issuing) return;
    r.write_back->state = WB_DECIDE;
    wb_run(ObjectRequestPtr(&r));
}

// False: the write-back ends here, with wb.error as its result.
bool wb_decide(ObjectRequest& r) {
    HandlerState& hs = *r.hs;
    MetaWriteBack& wb = *r.write_back;
    if (wb.read_error != 0) {
        log_line(hs, "!! metadati %s: lettura fallita (%s), non modificati", wb.path.c_str(),
                 error_text(wb.read_error).c_str());
        const bool reported =
            is_connection_error(wb.read_error) || wb.kind == MetaWriteBackKind::COMMENT;
        wb.error = reported ? wb.read_error : 0;
        return false;
    }
    if (wb.object_gone && stats_always(wb.kind)) {
        wb.error = wb.kind == MetaWriteBackKind::COMMENT ? STATUS_NOT_FOUND : 0;
        return false;
    }
    DateStamp now;
    DateStampNow(&now);
    meta_write_back_compute(wb, hs.zone, now, hs.config.charset_raw != 0);
    bool unchanged = false;
    if (changes_date_only(wb.kind)) {
        // An invalid sidecar is not ours to replace for a date, nor is an object without
        // metadata given any for a date the server holds.
        const bool beyond = wb.kind == MetaWriteBackKind::DATE && wb.requested.date_beyond_server;
        unchanged = (wb.sidecar_read && wb.old_meta.flags == 0) || (!wb.had_meta && !beyond);
    }
    // An empty comment on an object without metadata changes nothing either.
    if (wb.kind == MetaWriteBackKind::COMMENT && !wb.had_meta && wb.requested.comment.empty())
        unchanged = true;
    if (unchanged) wb.keep = false;
    return !unchanged;
}

// ---- server steps --------------------------------------------------------------------------

void wb_write(ObjectRequestPtr request, std::string path, int flags, const UBYTE* data,
              std::size_t length, uint64_t offset) {
    HandlerState& hs = *request->hs;
    MetaWriteBack& wb = *request->write_back;
    wb.write_path = std::move(path);
    wb.write_buffer = data;
    wb.write_length = length;
    wb.write_offset = offset;
    wb.write_flags = flags;
    if (flags & O_CREAT) wb.names_changed = true;
    if (!meta_connection_usable(hs)) return wb_step_failed(std::move(request), STATUS_IO);
    ObjectRequest* raw = request.release();
    const int mode = int(created_file_mode(ULONG(hs.config.umask)));
    // Each file takes one write: made stable (O_SYNC), it needs no COMMIT at the close.
    if (hs.context->open2_async(wb.write_path.c_str(), flags | O_SYNC, mode, wb_on_opened, raw) !=
        0)
        wb_step_failed(ObjectRequestPtr(raw), STATUS_IO);
}

void wb_on_opened(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    HandlerState& hs = *request->hs;
    MetaWriteBack& wb = *request->write_back;
    if (status == STATUS_EXISTS && (wb.write_flags & O_EXCL)) {
        // A temporary sidecar left by another run: written over, as it always was.
        const std::string path = wb.write_path;
        return wb_write(std::move(request), path, (wb.write_flags & ~O_EXCL) | O_TRUNC,
                        wb.write_buffer, wb.write_length, wb.write_offset);
    }
    if (status < 0) return wb_step_failed(std::move(request), status);
    wb.file = static_cast<NfsFile*>(data);
    // A create tells the directory around it only when the cache made it by handle; an open
    // that may have made the file tells nothing.
    if (wb.write_flags & O_CREAT)
        follow_directory(wb, (wb.write_flags & O_EXCL) && hs.context
                                 ? hs.context->created_in(wb.file)
                                 : nullptr);
    if (!meta_connection_usable(hs)) return wb_step_failed(std::move(request), STATUS_IO);
    ObjectRequest* raw = request.release();
    if (hs.context->pwrite_async(wb.file, wb.write_buffer, wb.write_length, wb.write_offset,
                                 wb_on_written, raw) != 0)
        wb_step_failed(ObjectRequestPtr(raw), STATUS_IO);
}

void wb_on_written(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    HandlerState& hs = *request->hs;
    MetaWriteBack& wb = *request->write_back;
    if (status >= 0 && std::size_t(status) < wb.write_length) status = STATUS_NO_SPACE;
    if (status < 0) return wb_step_failed(std::move(request), status);
    if (wb.write_path == database_path(wb))
        follow_database(wb, static_cast<const NfsWriteResult*>(data));
    if (!meta_connection_usable(hs)) return wb_step_failed(std::move(request), STATUS_IO);
    NfsFile* file = wb.file;
    wb.file = nullptr;
    ObjectRequest* raw = request.release();
    if (hs.context->close_async(file, wb_on_closed, raw) != 0)
        wb_step_failed(ObjectRequestPtr(raw), STATUS_IO);
}

void wb_on_closed(int status, NfsContext*, void*, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    if (status < 0) return wb_step_failed(std::move(request), status);
    wb_run(std::move(request));
}

void wb_rename(ObjectRequestPtr request, const std::string& from, const std::string& to) {
    HandlerState& hs = *request->hs;
    request->write_back->write_path = from;
    request->write_back->names_changed = true;
    if (!meta_connection_usable(hs)) return wb_step_failed(std::move(request), STATUS_IO);
    ObjectRequest* raw = request.release();
    if (hs.context->rename_async(from.c_str(), to.c_str(), wb_on_moved, raw) != 0)
        wb_step_failed(ObjectRequestPtr(raw), STATUS_IO);
}

void wb_unlink(ObjectRequestPtr request, const std::string& path) {
    HandlerState& hs = *request->hs;
    request->write_back->write_path = path;
    request->write_back->names_changed = true;
    if (!meta_connection_usable(hs)) return wb_step_failed(std::move(request), STATUS_IO);
    ObjectRequest* raw = request.release();
    if (hs.context->unlink_async(path.c_str(), wb_on_moved, raw) != 0)
        wb_step_failed(ObjectRequestPtr(raw), STATUS_IO);
}

// A rename or an unlink: a name already gone is what was wanted.
void wb_on_moved(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    if (status < 0 && status != STATUS_NOT_FOUND) return wb_step_failed(std::move(request), status);
    if (status >= 0) follow_directory(*request->write_back, answered_wcc(data));
    wb_run(std::move(request));
}

// What an earlier write-back left is no part of this one: its failure is logged, and the object
// remembered again when the connection went.
void wb_tidy(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    const std::string temp = uaem_temp_path(request->write_back->path);
    request->write_back->names_changed = true;
    if (!meta_connection_usable(hs)) {
        remember_temporary_left(hs, request->write_back->path);
        return wb_run(std::move(request));
    }
    ObjectRequest* raw = request.release();
    if (hs.context->unlink_async(temp.c_str(), wb_on_tidied, raw) != 0) {
        remember_temporary_left(hs, raw->write_back->path);
        wb_run(ObjectRequestPtr(raw));
    }
}

void wb_on_tidied(int status, NfsContext*, void* data, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    MetaWriteBack& wb = *request->write_back;
    if (status >= 0) follow_directory(wb, answered_wcc(data));
    if (status < 0 && status != STATUS_NOT_FOUND) {
        log_line(*request->hs, "!! metadati %s: %s", uaem_temp_path(wb.path).c_str(),
                 error_text(status).c_str());
        if (is_connection_error(status)) remember_temporary_left(*request->hs, wb.path);
    }
    wb_run(std::move(request));
}

// Takes no request, because the failing write-back goes on to its end without waiting for this
// close.
void ignore_close(int, NfsContext*, void*, void*) {}

void wb_on_temp_removed(int status, NfsContext*, void*, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    if (status < 0 && status != STATUS_NOT_FOUND)
        remember_temporary_left(*request->hs, request->write_back->path);
    wb_finish(std::move(request));
}

void wb_step_failed(ObjectRequestPtr request, int status) {
    HandlerState& hs = *request->hs;
    MetaWriteBack& wb = *request->write_back;
    if (wb.file && meta_connection_usable(hs))
        (void)hs.context->close_async(wb.file, ignore_close, nullptr);
    wb.file = nullptr;
    log_line(hs, "!! metadati %s: %s", wb.path.c_str(), error_text(status).c_str());
    if (wb.error == 0) wb.error = status;
    // A temporary sidecar the failed step made goes again, before the answer: other clients and
    // the emulators would see it. Without a connection the next write-back of the object takes
    // it away.
    const std::string temp = uaem_temp_path(wb.path);
    if (wb.write_path == temp) {
        wb.write_path.clear();
        if (meta_connection_usable(hs)) {
            ObjectRequest* raw = request.release();
            if (hs.context->unlink_async(temp.c_str(), wb_on_temp_removed, raw) == 0) return;
            request = ObjectRequestPtr(raw);
        }
        remember_temporary_left(hs, wb.path);
    }
    wb_finish(std::move(request));
}

// Whether the write-back changed the directory's database alone, and knows what it holds now.
bool database_alone_rewritten(const MetaWriteBack& wb) {
    return wb.db_changed && !wb.names_changed && wb.db_read_ok && wb.db_attrs_known &&
           wb.error == 0;
}

// The image the write-back took, with what it wrote, stands for the database again; nullptr
// when nothing does.
std::shared_ptr<std::vector<UBYTE>> put_back_database(ObjectRequest& request) {
    MetaWriteBack& wb = *request.write_back;
    if (!wb.db_read_ok && !wb.db_changed) return nullptr;
    DatabaseImages& images = objects_state(*request.hs).database_images;
    images.forget(wb.parent);
    if (!wb.db_read_ok || !wb.db_attrs_known || wb.error != 0) return nullptr;
    try {
        auto bytes = std::make_shared<std::vector<UBYTE>>(std::move(wb.db_image));
        images.put(DatabaseImage{wb.parent, bytes, wb.db_attrs, wb.db_read_at_us});
        // What the server gave last for it, as far as this packet knows.
        request.database_checked = wb.parent;
        request.database_checked_attrs = wb.db_attrs;
        return bytes;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void wb_finish(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    MetaWriteBack& wb = *request->write_back;
    // The directory's cached attributes move along with a database rewritten alone; after any
    // other change they go.
    std::shared_ptr<std::vector<UBYTE>> image = wb.done ? nullptr : put_back_database(*request);
    if (image && database_alone_rewritten(wb))
        dir_cache_database_rewritten(hs, wb.parent, std::move(image), wb.db_attrs);
    else
        dir_cache_forget(hs, wb.parent);
    // The names the steps made or removed were told to no listing.
    if (wb.names_changed) case_cache_forget_dir(hs, wb.parent);
    // Nor are they anything a watcher of the directory is to hear of at its next poll.
    if (wb.names_changed && wb.dir_span == MetaWriteBack::SPAN_KEPT &&
        hs.hooks.metadata_files_changed)
        hs.hooks.metadata_files_changed(hs, wb.parent, wb.dir_before, wb.dir_after);
    wb.dir_span = MetaWriteBack::SPAN_BROKEN; // told once
    if (wb.done) return;
    wb.done = true;
    if (wb.had_meta || wb.keep)
        log_line(hs, "   meta %s: %s%s", wb.path.c_str(), wb.keep ? "scritti" : "tolti",
                 wb.error ? " (errore)" : "");
    // Never made here: a finish may come from the context's destruction at the very end.
    WriteBackQueue* queue = objects_state(hs).write_backs.get();
    if (queue && queue->current == request.get()) queue->current = nullptr;
    const int error = wb.error;
    MetaWriteBackContinuation continuation = wb.continuation;
    continuation(std::move(request), error);
    wb_run_queue(hs);
}

// Starts the waiting write-backs one after the other; one that ends at once lets the next one
// start from this loop rather than from inside its own end.
void wb_run_queue(HandlerState& hs) {
    WriteBackQueue* queue = objects_state(hs).write_backs.get();
    if (!queue || queue->draining) return;
    queue->draining = true;
    while (!queue->current && queue->head) {
        ObjectRequest* next = queue->head;
        queue->head = next->write_back_next;
        if (!queue->head) queue->tail = nullptr;
        next->write_back_next = nullptr;
        queue->current = next;
        wb_run(ObjectRequestPtr(next));
    }
    queue->draining = false;
}

} // namespace

void clear_orphan_metadata(ObjectRequestPtr request, std::string_view path,
                           MetaWriteBackContinuation then) {
    HandlerState& hs = *request->hs;
    if (!hs.config.uaemeta) return then(std::move(request), 0);
    if (!parent_path(path) || case_cache_shows_no_metadata(hs, path))
        return then(std::move(request), 0);
    MetaWriteBack* wb = meta_write_back_prepare(*request, MetaWriteBackKind::REMOVE, path, nullptr);
    if (wb == nullptr) return then(std::move(request), 0);
    wb->orphans = true;
    meta_write_back(std::move(request), then);
}

bool write_back_cut(int error) {
    return is_connection_error(error);
}

MetaWriteBack* meta_write_back_prepare(ObjectRequest& request, MetaWriteBackKind kind,
                                       std::string_view path, const nfs_stat_64* stat) {
    request.write_back.reset();
    std::optional<std::string> parent = parent_path(path);
    if (!parent) return nullptr;
    MetaWriteBack* wb = new (std::nothrow) MetaWriteBack;
    if (!wb) return nullptr;
    request.write_back =
        std::unique_ptr<MetaWriteBack, MetaWriteBackDeleter>(wb, MetaWriteBackDeleter{});
    try {
        wb->path.assign(path);
        wb->parent = std::move(*parent);
    } catch (const std::bad_alloc&) {
        request.write_back.reset();
        return nullptr;
    }
    wb->kind = kind;
    if (stat) {
        wb->stat = *stat;
        wb->stat_valid = true;
    }
    return wb;
}

void meta_write_back(ObjectRequestPtr request, MetaWriteBackContinuation continuation) {
    HandlerState& hs = *request->hs;
    if (!hs.config.uaemeta) return continuation(std::move(request), 0);
    if (!request->write_back)
        return continuation(std::move(request), request->path == "/" ? 0 : STATUS_NO_MEMORY);
    MetaWriteBack& wb = *request->write_back;
    if (recent_check(hs, wb.path) && !wb.orphans) {
        if (wb.kind == MetaWriteBackKind::REMOVE) recent_forget(hs, wb.path, false);
        if (!needs_work_when_new(wb)) return continuation(std::move(request), 0);
    }
    WriteBackQueue* queue = queue_of(hs);
    if (!queue) return continuation(std::move(request), STATUS_NO_MEMORY);
    recent_forget(hs, wb.path, true);
    wb.continuation = continuation;
    wb.state = WB_READ;
    wb.done = false;
    if (queue->current) {
        ObjectRequest* raw = request.release();
        raw->write_back_next = nullptr;
        if (queue->tail)
            queue->tail->write_back_next = raw;
        else
            queue->head = raw;
        queue->tail = raw;
        return;
    }
    queue->current = request.get();
    wb_run(std::move(request));
}

void meta_write_back_compute(MetaWriteBack& wb, const ZoneRule& zone, const DateStamp& now,
                             bool charset_raw) {
    const std::string_view leaf = last_component(wb.path);
    const FsdbImage image(wb.db_image.data(), wb.db_image.size());
    wb.db_index = wb.db_read_ok ? fsdb_find(image, leaf, true) : -1;
    const bool found_valid = wb.db_index >= 0;

    MetaRecord m{};
    wb.had_meta = false;
    std::optional<MetaRecord> from_db =
        found_valid ? fsdb_to_meta(image, leaf) : std::optional<MetaRecord>();
    if (wb.old_meta.flags != 0) {
        m = wb.old_meta;
        wb.had_meta = true;
    } else if (from_db) {
        m = *from_db;
        wb.had_meta = true;
        if (wb.stat_valid) {
            m.date = utc_to_datestamp(zone, wb.stat.nfs_mtime);
            m.flags |= META_DATE;
        }
    } else {
        m.flags = META_PROTECTION | META_COMMENT;
        const bool file = wb.stat_valid && (wb.stat.nfs_mode & S_IFMT) != S_IFDIR;
        m.protection = file ? protection_from_mode(ULONG(wb.stat.nfs_mode)) : 0;
        if (wb.stat_valid) {
            m.date = utc_to_datestamp(zone, wb.stat.nfs_mtime);
            m.flags |= META_DATE;
        }
    }
    m.protection &= 0xFF;

    switch (wb.kind) {
    case MetaWriteBackKind::PROTECT:
        m.protection = wb.requested.protection & 0xFF;
        m.flags |= META_PROTECTION;
        break;
    case MetaWriteBackKind::COMMENT:
        set_meta_comment(m, wb.requested.comment);
        m.flags |= META_COMMENT;
        break;
    case MetaWriteBackKind::DATE:
        m.date = wb.requested.date;
        m.flags |= META_DATE;
        break;
    case MetaWriteBackKind::TOUCH:
        m.date = now;
        m.flags |= META_DATE;
        m.protection &= ~ULONG(FIBF_ARCHIVE);
        break;
    case MetaWriteBackKind::REMOVE: break;
    case MetaWriteBackKind::CARRY: {
        MetaRecord carried = wb.new_meta;
        carried.protection &= 0xFF;
        if (!(carried.flags & META_DATE) && (m.flags & META_DATE)) {
            carried.date = m.date;
            carried.flags |= META_DATE;
        }
        m = carried;
        break;
    }
    }
    if (!(m.flags & META_DATE)) m.date = now;

    wb.new_meta = m;
    if (wb.stat_valid) wb.is_directory = (wb.stat.nfs_mode & S_IFMT) == S_IFDIR;
    // A change that leaves the comment writes back the one the sidecar held, whole.
    const bool comment_changed =
        wb.kind == MetaWriteBackKind::COMMENT || wb.kind == MetaWriteBackKind::CARRY;
    std::optional<std::string> kept_comment;
    if (!comment_changed && wb.old_meta.flags != 0) kept_comment = wb.old_comment;
    // Without the attributes the mode is not known: taken as one this handler shows otherwise.
    const ULONG mode = wb.stat_valid ? ULONG(wb.stat.nfs_mode) : 0;
    wb.keep =
        wb.kind != MetaWriteBackKind::REMOVE &&
        (metadata_needed(m, wb.is_directory, mode) || (kept_comment && !kept_comment->empty()) ||
         (wb.kind == MetaWriteBackKind::DATE && wb.requested.date_beyond_server));
    if (!found_valid && wb.db_read_ok) wb.db_index = fsdb_find(image, leaf, false);
    if (wb.keep) {
        wb.sidecar_text = kept_comment ? uaem_format(m, *kept_comment) : uaem_format(m);
        if (found_valid) {
            // Rewritten in place: the record keeps what another writer gave it.
            const std::string_view comment = meta_comment(m);
            wb.db_record = fsdb_rewrite_record(image, std::size_t(wb.db_index), m.protection,
                                               comment_changed ? &comment : nullptr);
        } else {
            char amiga_name[FSDB_NAME_SIZE];
            server_to_amiga_name(leaf, amiga_name, sizeof amiga_name, charset_raw);
            wb.db_record =
                fsdb_build_record(true, m.protection & 0xFF, amiga_name, leaf,
                                  kept_comment ? std::string_view(*kept_comment) : meta_comment(m));
        }
    }
}
