#include "objects/read_ahead.h"

#include "connection/mount.h"
#include "core/reply.h"
#include "net/nfs_status.h"
#include "objects/object_request.h"
#include "objects/objects_state.h"
#include "objects/open_files.h"
#include "objects/transfers.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

// One prefetch call and, once it is back, its data. The library holds it as private data until
// its callback; the file's lists hold it as long as the file wants its data.
struct ReadAheadChunk {
    HandlerState* hs = nullptr;
    OpenFile* file = nullptr; // nullptr once the file has gone
    uint64_t offset = 0;
    ULONG length = 0;         // asked for; once back, what came
    size_t allocated = 0;     // counted against the caps until the record is freed
    uint64_t asked_at = 0;    // E-clock
    int64_t asked_second = 0; // the coarse clock, which the time-out rule goes by
    WORD done = 0;
    std::unique_ptr<UBYTE[]> data;
};

// A read in call order: read_from_file counts it in its run and drops what it does not
// continue, serve_or_transfer answers it from memory, waits for a call on its way or hands it
// (or its rest) to start_transfer, and top_up asks for the chunks that follow. Each call comes
// back in read_ahead_on_chunk.
namespace {

constexpr uint64_t ASSUMED_LINK_BYTES_PER_SECOND = 125'000'000;
constexpr uint64_t ROUND_TRIP_MEMORY_SECONDS = 10;
constexpr uint64_t NO_END = UINT64_MAX;

void serve_or_transfer(HandlerState& hs, DosPacket* packet, OpenFile& file);
void top_up(HandlerState& hs, OpenFile& file);
void read_ahead_on_chunk(int status, NfsContext* context, void* data, void* private_data);

// A buffer for a chunk of length: one given back when it is a whole chunk (chunk_size), else
// new memory; nullptr when none is left.
std::unique_ptr<UBYTE[]> take_buffer(HandlerState& hs, size_t length, size_t chunk_size) {
    ObjectsState& os = objects_state(hs);
    if (length == chunk_size) {
        if (os.spare_read_buffer_size != chunk_size) {
            os.spare_read_buffers.clear(); // of another read maximum: a remount's
            os.spare_read_buffer_size = chunk_size;
        }
        if (!os.spare_read_buffers.empty()) {
            std::unique_ptr<UBYTE[]> spare = std::move(os.spare_read_buffers.back());
            os.spare_read_buffers.pop_back();
            return spare;
        }
    }
    return std::unique_ptr<UBYTE[]>(new (std::nothrow) UBYTE[length]);
}

void free_chunk(ReadAheadChunk* chunk) {
    ObjectsState& os = objects_state(*chunk->hs);
    os.read_ahead_bytes -= chunk->allocated;
    if (chunk->file) chunk->file->read_ahead.bytes -= chunk->allocated;
    // A whole chunk's buffer is kept for the next chunk, up to a handle's worth.
    if (chunk->data && chunk->allocated == os.spare_read_buffer_size &&
        (os.spare_read_buffers.size() + 1) * chunk->allocated <= READ_AHEAD_FILE_CAP) {
        try {
            os.spare_read_buffers.push_back(std::move(chunk->data));
        } catch (const std::bad_alloc&) {
            // Freed with the chunk.
        }
    }
    delete chunk;
}

// Where the read-ahead has asked up to; from the position when nothing is read ahead.
uint64_t frontier(const ReadAhead& ra, uint64_t position) {
    if (ra.chunks.empty()) return position;
    const ReadAheadChunk& last = *ra.chunks.back();
    return last.offset + last.length;
}

// The data goes; calls on their way are let finish and their data dropped.
void drop_chunk(ReadAhead& ra, ReadAheadChunk* chunk) {
    if (chunk->done)
        free_chunk(chunk);
    else
        ra.dropped.push_back(chunk);
}

void forget(OpenFile& file) {
    ReadAhead& ra = file.read_ahead;
    std::deque<ReadAheadChunk*> chunks = std::move(ra.chunks);
    ra.chunks.clear();
    for (ReadAheadChunk* chunk : chunks)
        drop_chunk(ra, chunk);
    ra.end = NO_END;
}

// The chunks wholly before offset have been read.
void drop_before(ReadAhead& ra, uint64_t offset) {
    while (!ra.chunks.empty() && ra.chunks.front()->offset + ra.chunks.front()->length <= offset) {
        ReadAheadChunk* chunk = ra.chunks.front();
        ra.chunks.pop_front();
        drop_chunk(ra, chunk);
    }
}

// Data asked for a tick ago or longer may no longer be what another client left on the server.
// Chunks are asked for in file order, so the first is the oldest.
void drop_aged(OpenFile& file) {
    const ReadAhead& ra = file.read_ahead;
    if (ra.chunks.empty()) return;
    ULONG frequency = 0;
    const uint64_t now = eclock_now(frequency);
    // Without the timer there is no E-clock to age anything by.
    if (frequency != 0 && now - ra.chunks.front()->asked_at >= uint64_t(TICK_SECONDS) * frequency)
        forget(file);
}

// The quickest read call of the last ten seconds.
void note_round_trip(HandlerState& hs, uint64_t asked_at) {
    ULONG frequency = 0;
    const uint64_t now = eclock_now(frequency);
    const uint64_t took = now - asked_at;
    ObjectsState& objects = objects_state(hs);
    if (objects.read_round_trip == 0 || took < objects.read_round_trip ||
        now - objects.read_round_trip_at > ROUND_TRIP_MEMORY_SECONDS * frequency) {
        objects.read_round_trip = took;
        objects.read_round_trip_at = now;
    }
}

// PAR chunks, or what the link holds in one round trip when that is more; within the cap.
uint64_t window_of(HandlerState& hs, uint64_t chunk_size) {
    uint64_t window = uint64_t(std::max<LONG>(1, hs.config.par)) * chunk_size;
    const uint64_t round_trip = objects_state(hs).read_round_trip;
    if (round_trip != 0 && hs.eclock_frequency != 0) {
        const uint64_t in_flight = ASSUMED_LINK_BYTES_PER_SECOND * round_trip / hs.eclock_frequency;
        window = std::max(window, in_flight);
    }
    return std::min<uint64_t>(window, READ_AHEAD_FILE_CAP);
}

bool calls_out(const ReadAhead& ra) {
    if (!ra.dropped.empty()) return true;
    return std::any_of(ra.chunks.begin(), ra.chunks.end(),
                       [](const ReadAheadChunk* c) { return !c->done; });
}

// An ACTION_END that waited for the file's calls goes on once the last is back.
void close_when_calls_back(HandlerState& hs, OpenFile& file) {
    ReadAhead& ra = file.read_ahead;
    if (!ra.waiting || ra.waiting->dp_Type != ACTION_END || calls_out(ra)) return;
    DosPacket* packet = ra.waiting;
    ra.waiting = nullptr;
    start_end(hs, packet);
}

bool waits_to_read(const ReadAhead& ra) {
    return ra.waiting && ra.waiting->dp_Type == ACTION_READ;
}

DosPacket* take_waiting_read(ReadAhead& ra) {
    return waits_to_read(ra) ? std::exchange(ra.waiting, nullptr) : nullptr;
}

// Copies what is read ahead from offset on, as far as it runs without a gap, into buffer.
ULONG copy_out(const ReadAhead& ra, uint64_t offset, UBYTE* buffer, ULONG length) {
    ULONG copied = 0;
    for (const ReadAheadChunk* chunk : ra.chunks) {
        const uint64_t at = offset + copied;
        if (copied == length || !chunk->done || at < chunk->offset) break;
        if (at >= chunk->offset + chunk->length) continue;
        const auto inside = size_t(at - chunk->offset);
        const ULONG n = std::min<ULONG>(length - copied, ULONG(chunk->length - inside));
        std::copy_n(chunk->data.get() + inside, n, buffer + copied);
        copied += n;
    }
    return copied;
}

void serve_or_transfer(HandlerState& hs, DosPacket* packet, OpenFile& file) {
    ReadAhead& ra = file.read_ahead;
    const uint64_t at = file.position;
    const ULONG length = ULONG(LONG(packet->dp_Arg3));
    drop_aged(file);
    drop_before(ra, at);
    // What the read needs is on its way: it waits, keeping its file's turn.
    for (const ReadAheadChunk* chunk : ra.chunks) {
        if (chunk->offset >= at + length) break;
        if (!chunk->done) {
            ra.waiting = packet;
            return;
        }
    }
    auto* buffer = reinterpret_cast<UBYTE*>(packet->dp_Arg2);
    const ULONG served = copy_out(ra, at, buffer, length);
    if (served < length) {
        // The rest as any read: the end of the file, an error, are the server's to tell.
        drop_before(ra, at + served);
        return start_transfer(hs, packet, &file, false, served);
    }
    file.position += served;
    ra.last_end = file.position;
    drop_before(ra, file.position);
    top_up(hs, file);
    reply_packet(hs, packet, SIPTR(served), 0);
}

void top_up(HandlerState& hs, OpenFile& file) {
    ReadAhead& ra = file.read_ahead;
    if (ra.run < 2 || !file.handle || !hs.context || hs.teardown || hs.shutting_down ||
        hs.connection_state != MOUNTED)
        return;
    const uint64_t chunk_size = hs.context->get_readmax();
    if (chunk_size == 0) return;
    const uint64_t window = window_of(hs, chunk_size);
    const uint64_t end = std::min(file.object->size, ra.end);
    for (;;) {
        const uint64_t from = frontier(ra, file.position);
        if (from >= end) return;
        const auto length = ULONG(std::min(chunk_size, end - from));
        if (from + length > file.position + window || ra.bytes + length > READ_AHEAD_FILE_CAP ||
            objects_state(hs).read_ahead_bytes + length > READ_AHEAD_HANDLER_CAP)
            return;
        auto* chunk = new (std::nothrow) ReadAheadChunk;
        if (chunk == nullptr) return;
        chunk->data = take_buffer(hs, length, size_t(chunk_size));
        if (!chunk->data) {
            delete chunk;
            return;
        }
        ULONG frequency = 0;
        chunk->hs = &hs;
        chunk->file = &file;
        chunk->offset = from;
        chunk->length = length;
        chunk->allocated = length;
        chunk->asked_at = eclock_now(frequency);
        chunk->asked_second = coarse_seconds();
        objects_state(hs).read_ahead_bytes += length;
        ra.bytes += length;
        ra.chunks.push_back(chunk);
        if (hs.context->pread_async(file.handle, chunk->data.get(), length, from,
                                    read_ahead_on_chunk, chunk) != 0) {
            ra.chunks.pop_back();
            free_chunk(chunk);
            return;
        }
        // A call that failed inside its start has ended the read-ahead.
        if (ra.run < 2) return;
    }
}

// A short answer is the end of the file: nothing after it is read ahead.
void end_at(ReadAhead& ra, ReadAheadChunk* chunk, ULONG got) {
    chunk->length = got;
    ra.end = chunk->offset + got;
    while (ra.chunks.back() != chunk) {
        ReadAheadChunk* after = ra.chunks.back();
        ra.chunks.pop_back();
        drop_chunk(ra, after);
    }
}

void read_ahead_on_chunk(int status, NfsContext*, void*, void* private_data) {
    auto* chunk = static_cast<ReadAheadChunk*>(private_data);
    HandlerState& hs = *chunk->hs;
    if (status >= 0) note_round_trip(hs, chunk->asked_at);
    OpenFile* file = chunk->file;
    if (file == nullptr) return free_chunk(chunk);
    ReadAhead& ra = file->read_ahead;
    const auto live = std::find(ra.chunks.begin(), ra.chunks.end(), chunk);
    if (live == ra.chunks.end()) {
        ra.dropped.erase(std::find(ra.dropped.begin(), ra.dropped.end(), chunk));
        free_chunk(chunk);
        return close_when_calls_back(hs, *file);
    }
    if (status < 0 || ULONG(status) > chunk->length) {
        // Not retried: the read that needs the data asks for it itself, and hears the error.
        const int64_t asked_second = chunk->asked_second;
        ra.chunks.erase(live);
        free_chunk(chunk);
        forget(*file);
        ra.run = 0;
        DosPacket* packet = take_waiting_read(ra);
        if (packet == nullptr) return;
        // The library gave up on the call the read was waiting for: the read fails as its own
        // call would have, by the time-out rule from when the data was asked for, rather than
        // waiting out a time-out of its own.
        if (status == STATUS_INTERRUPTED && !hs.teardown) {
            if (ObjectRequestPtr request = new_object_request(hs, packet)) {
                request->started = asked_second;
                fail_request(std::move(request), -1, status);
            }
            return;
        }
        serve_or_transfer(hs, packet, *file);
        return;
    }
    chunk->done = 1;
    if (ULONG(status) < chunk->length) end_at(ra, chunk, ULONG(status));
    if (DosPacket* packet = take_waiting_read(ra)) serve_or_transfer(hs, packet, *file);
}

// The file goes, or the context under it: nothing in flight may reach it any more.
void let_go(ReadAhead& ra) {
    for (ReadAheadChunk* chunk : ra.chunks) {
        if (chunk->done) {
            chunk->file = nullptr;
            free_chunk(chunk);
        } else {
            chunk->file = nullptr;
        }
    }
    for (ReadAheadChunk* chunk : ra.dropped)
        chunk->file = nullptr;
    ra.chunks.clear();
    ra.dropped.clear();
    ra.bytes = 0;
}

} // namespace

ReadAhead::~ReadAhead() {
    let_go(*this);
}

void read_from_file(HandlerState& hs, DosPacket* packet, OpenFile& file) {
    ReadAhead& ra = file.read_ahead;
    const uint64_t at = file.position;
    ra.run = ra.run > 0 && at == ra.last_end ? ra.run + 1 : 1;
    if (!ra.chunks.empty() && (at < ra.chunks.front()->offset || at >= frontier(ra, at)))
        forget(file);
    serve_or_transfer(hs, packet, file);
}

void read_ahead_after_read(HandlerState& hs, OpenFile& file) {
    ReadAhead& ra = file.read_ahead;
    ra.last_end = file.position;
    // The server had more to give than a short answer said: it was no end after all.
    if (file.position > ra.end) ra.end = NO_END;
    top_up(hs, file);
}

void read_ahead_object_changed(HandlerState& hs, const OpenFile& file) {
    // Held here: a read resumed below may end the file it came with.
    const std::shared_ptr<OpenObject> object = file.object;
    for (OpenFile* f = hs.open_files; f; f = f->next)
        if (f->object == object) forget(*f);
    // One at a time, looked for again each time: a resumed read may end other files.
    for (;;) {
        OpenFile* f = hs.open_files;
        while (f && !(f->object == object && waits_to_read(f->read_ahead)))
            f = f->next;
        if (f == nullptr) return;
        serve_or_transfer(hs, take_waiting_read(f->read_ahead), *f);
    }
}

void read_ahead_context_ending(HandlerState& hs) {
    for (OpenFile* file = hs.open_files; file; file = file->next) {
        forget(*file);
        if (DosPacket* packet = std::exchange(file->read_ahead.waiting, nullptr))
            park_for_mount(hs, packet);
    }
}

bool read_ahead_calls_out(const OpenFile& file) {
    return calls_out(file.read_ahead);
}

bool read_ahead_hold_close(DosPacket* packet, OpenFile& file) {
    forget(file);
    if (!calls_out(file.read_ahead)) return false;
    file.read_ahead.waiting = packet;
    return true;
}

DosPacket* read_ahead_release(OpenFile& file) {
    ReadAhead& ra = file.read_ahead;
    let_go(ra);
    return std::exchange(ra.waiting, nullptr);
}
