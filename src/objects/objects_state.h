// What the objects layer keeps for the handler beside the connection's record: the case cache,
// the metadata write-back queue, the namespace changes sent for packets not yet answered and
// the read-ahead's budget. It hangs in the handler's state as that record's objects slot, which
// frees it with itself.
#pragma once

#include "core/handler_state.h"
#include "objects/database_images.h"

#include <memory>
#include <string>
#include <vector>

struct CaseDirCache;
struct WriteBackQueue;

// Frees the write-back queue, and the requests still waiting in it, where its record is known
// (objects/meta_write_back.cpp).
struct WriteBackQueueDeleter {
    void operator()(WriteBackQueue* queue) const;
};

// A namespace change (a create, mkdir, delete, rename) whose server call was sent for a packet not
// yet answered. It outlives the request when the packet is parked after a lost connection, so that
// the packet run again can tell a change the server made before its reply was lost from one it
// never saw. Dropped when the packet is answered.
struct SentChange {
    const DosPacket* packet = nullptr;
    std::string path;     // the object changed (a rename's source)
    std::string new_path; // a rename's new path
};

struct ObjectsState final : LayerState {
    ObjectsState();
    ~ObjectsState() override;
    ObjectsState(const ObjectsState&) = delete;
    ObjectsState& operator=(const ObjectsState&) = delete;

    // Recent directory listings for case-insensitive look-ups, made on first use.
    std::unique_ptr<CaseDirCache> case_cache;
    // The metadata write-back running and those waiting behind it; made on first use.
    std::unique_ptr<WriteBackQueue, WriteBackQueueDeleter> write_backs;
    std::vector<SentChange> sent_changes;
    // Objects whose temporary sidecar a failed write-back could not take away (no connection
    // was left); the next write-back of each does (objects/meta_write_back.cpp). The oldest go
    // first past a few hundred.
    std::vector<std::string> left_temporaries;
    // The directory databases read lately, for the metadata reads and write-backs that follow
    // (objects/database_images.h).
    DatabaseImages database_images;
    // Read-ahead across every open file (objects/read_ahead.cpp): the bytes its buffers hold,
    // and the quickest read call lately (E-clock ticks) with the E-clock time it was seen.
    size_t read_ahead_bytes = 0;
    // Read-ahead buffers of the read maximum's size given back, for the next chunk to take
    // rather than have memory mapped afresh: at most READ_AHEAD_FILE_CAP bytes of them.
    std::vector<std::unique_ptr<UBYTE[]>> spare_read_buffers;
    size_t spare_read_buffer_size = 0;
    uint64_t read_round_trip = 0;
    uint64_t read_round_trip_at = 0;
};

// The handler's objects state, made on first use (the handler's start makes it, so that only a
// test's bare state makes it later).
ObjectsState& objects_state(HandlerState& hs);

// The change this packet sent before it was parked, if it sent one.
[[nodiscard]] const SentChange* sent_change(HandlerState& hs, const DosPacket* packet);
// Remembers that the packet's change call is going out (the last one it sent counts).
void remember_sent(HandlerState& hs, const DosPacket* packet, const std::string& path,
                   const std::string& new_path = {});
// The answered packet's sent change, if it had one, is no longer to be recognised.
void forget_sent_change(HandlerState& hs, AnsweredPacket packet);
