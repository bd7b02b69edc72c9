// Read-ahead for files read sequentially. After two reads on a handle in a row, each beginning
// where the one before ended, the handler asks the server for the chunks that follow before the
// program does, and answers the reads they cover from memory.
//
// - How far: the window is PAR chunks of the read maximum, or the bandwidth-delay product when
//   that is larger: an assumed link of 125 MB/s (gigabit Ethernet, what a NAS is reached over)
//   times the round trip, taken as the quickest read call of the last ten seconds (E-clock from
//   its start to its callback; the quickest, because calls queued behind others on the socket
//   take longer without the link being slower). Never past the size the handler knows of.
// - Memory: at most FILE_CAP bytes per handle and HANDLER_CAP for the whole handler, the calls
//   still in flight whose data is to be dropped included.
// - Valid: data is dropped, and the read goes to the server, whenever the object may have
//   changed under it: a write or size change through any handle on the object (at its start and
//   at its end, so a call that crossed it counts as stale), the end of the connection (the
//   reopen), a tick's age (2 s: what another client changed is seen within a tick), and a read
//   outside the range read ahead. A call in flight is let finish and its data thrown away.
// - A short read from the server marks the end: nothing past it is served from memory, and a
//   read that goes on past it asks the server for the rest.
// - A prefetch call belongs to no packet: it is neither parked nor retried. When one fails the
//   read-ahead ends, and the read that needed its data asks the server itself, so its error
//   reaches the program. A call the client library gave up on (the time-out) is the waiting
//   read's own: the read fails, or under HARD is parked, as if its call had timed out, and
//   does not wait out a second time-out. A read whose data is on its way waits for it, keeping its
//   file's turn; packets on other files go on meanwhile.
// - A handle is closed only once its prefetch calls are back (the client library's calls use the
//   handle until they complete): ACTION_END waits for them.
#pragma once

#include "core/handler_state.h"

#include <cstddef>
#include <cstdint>
#include <deque>

struct OpenFile;
struct ReadAheadChunk;

constexpr size_t READ_AHEAD_FILE_CAP = size_t(4) << 20;
constexpr size_t READ_AHEAD_HANDLER_CAP = size_t(32) << 20;

// A handle's read-ahead, kept in its OpenFile.
struct ReadAhead {
    uint64_t last_end = 0; // where the last read on the handle ended
    ULONG run = 0;         // reads in a row, each beginning where the one before ended
    // What is read ahead, in file order, each chunk beginning where the one before ends.
    std::deque<ReadAheadChunk*> chunks;
    // Calls in flight whose data is to be dropped.
    std::deque<ReadAheadChunk*> dropped;
    size_t bytes = 0; // the buffers of both
    // Where a short answer said the file ends; nothing past it is read ahead.
    uint64_t end = UINT64_MAX;
    // The packet waiting for calls of this handle in flight: a read for its data, ACTION_END
    // for all of them.
    DosPacket* waiting = nullptr;

    ReadAhead() = default;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    // What is in flight then finds no file and frees itself.
    ~ReadAhead();
};

// ACTION_READ on a file with a handle: served from memory where the read-ahead covers it, the
// rest (or all) through start_transfer.
void read_from_file(HandlerState& hs, DosPacket* packet, OpenFile& file);

// A read that went to the server ended at the file's position: it counts for the next one.
void read_ahead_after_read(HandlerState& hs, OpenFile& file);

// The object behind file is being or was changed (a write, a size change): every handle on it
// drops what it read ahead. A read waiting on one of them asks the server itself.
void read_ahead_object_changed(HandlerState& hs, const OpenFile& file);

// The context is ending: what every file read ahead is dropped, and a packet waiting for it is
// parked for the remount with the others.
void read_ahead_context_ending(HandlerState& hs);

// Whether calls of the file's read-ahead are still out (its handle must not be closed yet).
[[nodiscard]] bool read_ahead_calls_out(const OpenFile& file);

// ACTION_END: what the file read ahead is dropped; true when calls of it are still out, the
// packet then waiting for them (start_end runs it again once the last is back).
bool read_ahead_hold_close(DosPacket* packet, OpenFile& file);

// The file goes: what it read ahead is dropped, its calls in flight free themselves when they
// come back; the packet that waited on it, if any, is handed back.
DosPacket* read_ahead_release(OpenFile& file);
