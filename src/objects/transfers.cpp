#include "objects/transfers.h"

#include "connection/mount.h"
#include "core/errors.h"
#include "core/reply.h"
#include "net/nfs_status.h"
#include "objects/changes.h"
#include "objects/object_request.h"
#include "objects/open_files.h"
#include "objects/read_ahead.h"
#include "objects/unstable_writes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

// A transfer in call order: start_transfer makes the request, issue_chunks fans the chunks out,
// transfer_on_chunk takes each one back (asking again for the rest of a short one), and the
// last one home ends in finish_transfer. A size change waits in size_on_truncated, a flush in
// flush_on_committed.
namespace {

constexpr uint64_t LIMIT_32 = uint64_t(1) << 31; // what the 32-bit packets can express

// One call of a transfer: where it lies inside the transfer, and how long it is.
struct TransferChunk {
    ObjectRequest* request;
    ULONG offset;
    ULONG length;
};

void issue_chunks(ObjectRequest* request);
bool start_chunk(HandlerState& hs, const OpenFile& file, TransferChunk* chunk);
void transfer_on_chunk(int status, NfsContext* context, void* data, void* private_data);
void finish_transfer(ObjectRequestPtr request);
void size_on_truncated(int status, NfsContext* context, void* data, void* private_data);
void flush_on_committed(int status, NfsContext* context, void* data, void* private_data);
void finish_flush(ObjectRequestPtr request);

// The file still open under the transfer, with its handle; nullptr once it has been closed.
OpenFile* transfer_file(ObjectRequest& request) {
    OpenFile* file = find_open_file(*request.hs, reinterpret_cast<SIPTR>(request.transfer.file));
    return file && file->handle ? file : nullptr;
}

void issue_chunks(ObjectRequest* request) {
    TransferWork& t = request->transfer;
    // A chunk that completed inside its starting call leaves the rest to the loop below.
    if (t.issuing) return;
    t.issuing = 1;
    HandlerState& hs = *request->hs;
    const ULONG par = ULONG(std::max<LONG>(1, hs.config.par));
    OpenFile* file = transfer_file(*request);
    if (file == nullptr && t.first_error == 0 && t.issued < t.length)
        t.first_error = STATUS_BAD_FILE; // the file was closed under the transfer
    while (file && t.in_flight < par && t.issued < t.length && t.first_error == 0 &&
           t.short_end == -1) {
        if (!t.is_write && t.base + t.issued >= file->object->size) {
            // At an end the server told of a moment ago, the read ends without asking.
            if (end_known(*file->object)) {
                t.short_end = t.issued;
                break;
            }
            // Past an older end, one chunk at a time: the file has most probably ended, and a
            // read of a small file with a large buffer should cost one call.
            if (t.in_flight > 0) break;
        }
        const ULONG length = std::min(t.length - t.issued, t.chunk_size);
        auto* chunk = new (std::nothrow) TransferChunk{request, t.issued, length};
        if (chunk == nullptr) {
            t.first_error = STATUS_NO_MEMORY;
            break;
        }
        // Counted first: the chunk may complete before its start returns.
        t.in_flight += 1;
        t.issued += length;
        if (!start_chunk(hs, *file, chunk)) {
            delete chunk;
            t.in_flight -= 1;
            t.issued -= length;
            t.first_error = STATUS_NOT_STARTED;
            break;
        }
    }
    t.issuing = 0;
    if (t.in_flight == 0) finish_transfer(adopt_object(request));
}

bool start_chunk(HandlerState& hs, const OpenFile& file, TransferChunk* chunk) {
    if (!hs.context) return false;
    TransferWork& t = chunk->request->transfer;
    const uint64_t at = t.base + chunk->offset;
    UBYTE* where = t.buffer + chunk->offset;
    if (t.is_write)
        return hs.context->pwrite_async(file.handle, where, chunk->length, at, transfer_on_chunk,
                                        chunk) == 0;
    return hs.context->pread_async(file.handle, where, chunk->length, at, transfer_on_chunk,
                                   chunk) == 0;
}

// A short chunk is asked again for its rest unless it moved nothing, or a read reached the end
// of the file the handler knows of, or the transfer already ended below it.
bool asks_again(ObjectRequest& request, const TransferChunk& chunk, ULONG moved) {
    const TransferWork& t = request.transfer;
    if (moved == 0 || t.first_error != 0) return false;
    const ULONG end = chunk.offset + moved;
    if (t.short_end != -1 && int64_t(end) >= t.short_end) return false;
    const OpenFile* file = transfer_file(request);
    return file && (t.is_write || t.base + end < file->object->size);
}

// The verifier a write's chunk was answered with, when the context tells it.
void note_write_answer(TransferWork& t, const void* data) {
    if (!t.is_write || data == nullptr) return;
    const auto& answer = *static_cast<const NfsWriteResult*>(data);
    if (answer.stable) return;
    t.unstable = 1;
    if (t.verifier_seen && std::memcmp(t.verifier, answer.verifier, sizeof t.verifier) != 0)
        t.verifier_mixed = 1;
    std::memcpy(t.verifier, answer.verifier, sizeof t.verifier);
    t.verifier_seen = 1;
}

void transfer_on_chunk(int status, NfsContext*, void* data, void* private_data) {
    std::unique_ptr<TransferChunk> chunk(static_cast<TransferChunk*>(private_data));
    ObjectRequest* request = chunk->request;
    TransferWork& t = request->transfer;
    if (status >= 0) note_write_answer(t, data);
    if (status < 0) {
        if (t.first_error == 0) t.first_error = status;
    } else if (ULONG(status) > chunk->length) {
        if (t.first_error == 0) t.first_error = STATUS_FAULT;
    } else if (ULONG(status) < chunk->length) {
        const auto moved = ULONG(status);
        if (asks_again(*request, *chunk, moved)) {
            chunk->offset += moved;
            chunk->length -= moved;
            if (start_chunk(*request->hs, *transfer_file(*request), chunk.get())) {
                chunk.release(); // the library holds it again
                return;
            }
            t.first_error = STATUS_NOT_STARTED;
        } else {
            const int64_t end = int64_t(chunk->offset) + moved;
            if (t.short_end == -1 || end < t.short_end) t.short_end = end;
            OpenFile* file = transfer_file(*request);
            if (!t.is_write && file && t.base + uint64_t(end) == file->object->size)
                note_end_told(*file->object, t.asked_at);
        }
    }
    t.in_flight -= 1;
    chunk.reset();
    issue_chunks(request);
}

LONG transfer_error(const TransferWork& t) {
    return t.is_write ? write_refusal_to_dos_error(t.first_error)
                      : errno_to_dos_error(t.first_error);
}

void finish_transfer(ObjectRequestPtr request) {
    HandlerState& hs = *request->hs;
    const TransferWork& t = request->transfer;
    OpenFile* file = find_open_file(hs, reinterpret_cast<SIPTR>(t.file));
    if (file == nullptr) return complete_request(std::move(request), -1, ERROR_OBJECT_WRONG_TYPE);
    // Again at the end: a prefetch that crossed the write may hold what was there before.
    if (t.is_write) contents_changed(hs, *file);
    if (t.first_error != 0)
        return fail_request(std::move(request), -1, t.first_error, transfer_error(t));
    const ULONG count = t.served + (t.short_end != -1 ? ULONG(t.short_end) : t.issued);
    file->position += count;
    if (t.is_write) {
        if (file->position > file->object->size) file->object->size = file->position;
        file->uncommitted = 1;
        file->modified = 1;
        // Kept until a COMMIT vouches for it; chunks that told different verifiers are vouched
        // for by none.
        if (t.unstable && t.verifier_seen) {
            WriteVerifier verifier{};
            if (!t.verifier_mixed) std::memcpy(verifier.data(), t.verifier, verifier.size());
            (void)keep_unstable_write(file->unstable_writes, t.base, t.buffer, count, verifier);
        }
    } else {
        // The server had more than the size says: another client made the file longer, and
        // where it ends now is not known.
        if (file->position > file->object->size) file->object->end_told = 0;
        read_ahead_after_read(hs, *file);
    }
    complete_request(std::move(request), SIPTR(count), 0);
}

// The position a seek or a size change names: offset from the start, the position or the end.
bool target_of(const OpenFile& file, int64_t offset, LONG mode, int64_t& target) {
    int64_t base = 0;
    switch (mode) {
    case OFFSET_BEGINNING: base = 0; break;
    case OFFSET_CURRENT: base = int64_t(file.position); break;
    case OFFSET_END: base = int64_t(file.object->size); break;
    default: return false;
    }
    return !__builtin_add_overflow(base, offset, &target);
}

int64_t read_int64(SIPTR address) {
    int64_t value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}

void write_uint64(SIPTR address, uint64_t value) {
    if (address != 0) std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
}

void resize(HandlerState& hs, DosPacket* packet, OpenFile* file, uint64_t size) {
    read_ahead_object_changed(hs, *file);
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    request->transfer.file = file;
    request->transfer.new_size = size;
    ULONG frequency = 0;
    request->transfer.asked_at = eclock_now(frequency);
    ObjectRequest* raw = request.release();
    if (!hs.context || hs.context->ftruncate_async(file->handle, size, size_on_truncated, raw) != 0)
        complete_request(adopt_object(raw), -1, ERROR_NO_DISK);
}

// The size checks passed: through the gate, with a handle, to the server.
void change_size(HandlerState& hs, DosPacket* packet, OpenFile* file, uint64_t size) {
    if (!ensure_mounted(hs, packet)) return;
    if (!file->handle) return reopen_file(hs, packet, file);
    resize(hs, packet, file, size);
}

void size_on_truncated(int status, NfsContext*, void*, void* private_data) {
    ObjectRequestPtr request = adopt_object(private_data);
    HandlerState& hs = *request->hs;
    OpenFile* file = find_open_file(hs, reinterpret_cast<SIPTR>(request->transfer.file));
    if (file) contents_changed(hs, *file);
    if (status < 0) return fail_request(std::move(request), -1, status);
    const uint64_t size = request->transfer.new_size;
    if (file) {
        file->object->size = size;
        note_end_told(*file->object, request->transfer.asked_at);
        file->position = std::min(file->position, size);
        file->modified = 1;
        file->uncommitted = 1;
    }
    DosPacket* packet = request->packet;
    if (packet->dp_Type == ACTION_SET_FILE_SIZE64) {
        write_uint64(packet->dp_Arg4, size);
        return complete_request(std::move(request), DOSTRUE, 0);
    }
    complete_request(std::move(request), SIPTR(LONG(ULONG(size))), 0);
}

void flush_on_committed(int status, NfsContext*, void*, void* private_data) {
    auto* request = static_cast<ObjectRequest*>(private_data);
    TransferWork& t = request->transfer;
    if (status < 0) {
        // Which file failed is not known: every file is committed again next time.
        for (OpenFile* file = request->hs->open_files; file; file = file->next)
            if (file->handle) file->uncommitted = 1;
        if (t.first_error == 0) t.first_error = status;
    }
    t.in_flight -= 1;
    if (t.in_flight == 0 && !t.issuing) finish_flush(adopt_object(request));
}

void finish_flush(ObjectRequestPtr request) {
    const int status = request->transfer.first_error;
    if (status != 0) return fail_request(std::move(request), DOSFALSE, status);
    complete_request(std::move(request), DOSTRUE, 0);
}

// The write waited for its file's commit: it goes on now (a file that lost its handle
// meanwhile runs the packet from the start), or fails with the commit.
void write_after_commit(ObjectRequestPtr request, int status) {
    if (status < 0)
        return fail_request(std::move(request), -1, status, write_refusal_to_dos_error(status));
    HandlerState& hs = *request->hs;
    DosPacket* packet = request->packet;
    request->packet = nullptr;
    complete_request(std::move(request), 0, 0);
    OpenFile* file = find_open_file(hs, packet->dp_Arg1);
    if (file == nullptr || !file->handle) return run_waiting_packet(hs, packet);
    start_transfer(hs, packet, file, true);
}

} // namespace

void start_transfer(HandlerState& hs, DosPacket* packet, OpenFile* file, bool is_write,
                    ULONG served) {
    // Whatever any handle on the object read ahead may be overwritten from now on.
    if (is_write) read_ahead_object_changed(hs, *file);
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    TransferWork& t = request->transfer;
    t.file = file;
    t.is_write = is_write ? 1 : 0;
    t.served = served;
    t.buffer = reinterpret_cast<UBYTE*>(packet->dp_Arg2) + served;
    t.length = ULONG(LONG(packet->dp_Arg3)) - served;
    t.base = file->position + served;
    ULONG frequency = 0;
    t.asked_at = eclock_now(frequency);
    const uint64_t most = is_write ? hs.context->get_writemax() : hs.context->get_readmax();
    t.chunk_size = most == 0 || most > t.length ? t.length : ULONG(most);
    issue_chunks(request.release());
}

void start_read(HandlerState& hs, DosPacket* packet) {
    OpenFile* file = find_open_file(hs, packet->dp_Arg1);
    if (LONG(packet->dp_Arg3) < 0) return reply_failure(hs, packet, ERROR_REQUIRED_ARG_MISSING);
    if (file == nullptr || LONG(packet->dp_Arg3) == 0) return reply_packet(hs, packet, 0, 0);
    if (packet->dp_Arg2 == 0) return reply_failure(hs, packet, ERROR_REQUIRED_ARG_MISSING);
    if (!ensure_mounted(hs, packet)) return;
    if (!file->handle) return reopen_file(hs, packet, file);
    read_from_file(hs, packet, *file);
}

void start_write(HandlerState& hs, DosPacket* packet) {
    OpenFile* file = find_open_file(hs, packet->dp_Arg1);
    if (file == nullptr) return reply_failure(hs, packet, ERROR_OBJECT_WRONG_TYPE);
    if (LONG(packet->dp_Arg3) < 0) return reply_failure(hs, packet, ERROR_REQUIRED_ARG_MISSING);
    if (LONG(packet->dp_Arg3) == 0) return reply_packet(hs, packet, 0, 0);
    if (hs.config.read_only) return reply_failure(hs, packet, ERROR_DISK_WRITE_PROTECTED);
    if (file->write_unjudged) {
        if (!ensure_mounted(hs, packet)) return;
        return open_for_writing(hs, packet, file);
    }
    if (!opened_for_writing(*file)) return reply_failure(hs, packet, ERROR_WRITE_PROTECTED);
    if (packet->dp_Arg2 == 0) return reply_failure(hs, packet, ERROR_REQUIRED_ARG_MISSING);
    if (!ensure_mounted(hs, packet)) return;
    if (!file->handle) return reopen_file(hs, packet, file);
    // Past what a file may keep, what it keeps is committed first.
    const UnstableWrites& kept = file->unstable_writes;
    if (kept.bytes > 0 && kept.bytes + ULONG(packet->dp_Arg3) > unstable_write_limit(hs)) {
        ObjectRequestPtr request = new_object_request(hs, packet);
        if (!request) return;
        return commit_file(std::move(request), *file, write_after_commit);
    }
    start_transfer(hs, packet, file, true);
}

void start_seek(HandlerState& hs, DosPacket* packet) {
    OpenFile* file = find_open_file(hs, packet->dp_Arg1);
    if (file == nullptr) return reply_failure(hs, packet, ERROR_SEEK_ERROR);
    int64_t target = 0;
    if (!target_of(*file, LONG(packet->dp_Arg2), LONG(packet->dp_Arg3), target) || target < 0 ||
        uint64_t(target) > file->object->size || file->position >= LIMIT_32 ||
        uint64_t(target) >= LIMIT_32)
        return reply_failure(hs, packet, ERROR_SEEK_ERROR);
    const uint64_t old = file->position;
    file->position = uint64_t(target);
    reply_packet(hs, packet, SIPTR(old), 0);
}

void start_seek64(HandlerState& hs, DosPacket* packet) {
    OpenFile* file = find_open_file(hs, packet->dp_Arg1);
    if (file == nullptr || packet->dp_Arg2 == 0) return reply_failure(hs, packet, ERROR_SEEK_ERROR);
    int64_t target = 0;
    if (!target_of(*file, read_int64(packet->dp_Arg2), LONG(packet->dp_Arg3), target) ||
        target < 0 || uint64_t(target) > file->object->size)
        return reply_failure(hs, packet, ERROR_SEEK_ERROR);
    const uint64_t old = file->position;
    file->position = uint64_t(target);
    write_uint64(packet->dp_Arg4, old);
    reply_packet(hs, packet, DOSTRUE, 0);
}

void start_set_file_size(HandlerState& hs, DosPacket* packet) {
    OpenFile* file = find_open_file(hs, packet->dp_Arg1);
    if (file == nullptr) return reply_failure(hs, packet, ERROR_OBJECT_WRONG_TYPE);
    if (hs.config.read_only) return reply_failure(hs, packet, ERROR_DISK_WRITE_PROTECTED);
    if (file->write_unjudged) {
        if (!ensure_mounted(hs, packet)) return;
        return open_for_writing(hs, packet, file);
    }
    if (!opened_for_writing(*file)) return reply_failure(hs, packet, ERROR_WRITE_PROTECTED);
    int64_t size = 0;
    if (!target_of(*file, LONG(packet->dp_Arg2), LONG(packet->dp_Arg3), size) || size < 0 ||
        uint64_t(size) >= LIMIT_32)
        return reply_failure(hs, packet, ERROR_SEEK_ERROR);
    if (file->object->size >= LIMIT_32) return reply_failure(hs, packet, ERROR_OBJECT_TOO_LARGE);
    change_size(hs, packet, file, uint64_t(size));
}

void start_set_file_size64(HandlerState& hs, DosPacket* packet) {
    OpenFile* file = find_open_file(hs, packet->dp_Arg1);
    if (file == nullptr || packet->dp_Arg2 == 0)
        return reply_failure(hs, packet, ERROR_OBJECT_WRONG_TYPE);
    if (hs.config.read_only) return reply_failure(hs, packet, ERROR_DISK_WRITE_PROTECTED);
    if (file->write_unjudged) {
        if (!ensure_mounted(hs, packet)) return;
        return open_for_writing(hs, packet, file);
    }
    if (!opened_for_writing(*file)) return reply_failure(hs, packet, ERROR_WRITE_PROTECTED);
    int64_t size = 0;
    if (!target_of(*file, read_int64(packet->dp_Arg2), LONG(packet->dp_Arg3), size) || size < 0)
        return reply_failure(hs, packet, ERROR_SEEK_ERROR);
    change_size(hs, packet, file, uint64_t(size));
}

void start_flush(HandlerState& hs, DosPacket* packet) {
    if (!any_uncommitted(hs) || hs.connection_state != MOUNTED || !hs.context)
        return reply_packet(hs, packet, DOSTRUE, 0);
    ObjectRequestPtr request = new_object_request(hs, packet);
    if (!request) return;
    TransferWork& t = request->transfer;
    // Held while the commits are started, so that one finishing inside its start cannot end
    // the flush early.
    t.issuing = 1;
    ObjectRequest* raw = request.release();
    for (OpenFile* file = hs.open_files; file; file = file->next) {
        // What a lost connection owed is committed here too; the close commits it once more.
        if (!file->handle || !(file->uncommitted || file->commit_owed)) continue;
        file->uncommitted = 0;
        t.in_flight += 1;
        if (hs.context->fsync_async(file->handle, flush_on_committed, raw) != 0) {
            file->uncommitted = 1;
            t.in_flight -= 1;
            if (t.first_error == 0) t.first_error = STATUS_NOT_STARTED;
        }
    }
    t.issuing = 0;
    if (t.in_flight == 0) finish_flush(adopt_object(raw));
}
