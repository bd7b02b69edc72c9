/*
 * Holds at most one sent change per packet, from just before its server call until its answer, so
 * that a packet run again can find it.
 */
#include "objects/objects_state.h"

#include "objects/case_cache.h"

#include <algorithm>
#include <new>

// Defined here, where CaseDirCache is a complete type: the default deleter of its unique_ptr needs
// that.
ObjectsState::ObjectsState() = default;
ObjectsState::~ObjectsState() = default;

ObjectsState& objects_state(HandlerState& hs) {
    if (!hs.objects) hs.objects = std::make_unique<ObjectsState>();
    return static_cast<ObjectsState&>(*hs.objects);
}

// The result points into the vector, so it must not be kept across remember_sent or
// forget_sent_change.
const SentChange* sent_change(HandlerState& hs, const DosPacket* packet) {
    for (const SentChange& change : objects_state(hs).sent_changes)
        if (change.packet == packet) return &change;
    return nullptr;
}

void remember_sent(HandlerState& hs, const DosPacket* packet, const std::string& path,
                   const std::string& new_path) {
    if (packet == nullptr) return;
    std::vector<SentChange>& sent = objects_state(hs).sent_changes;
    // The older entry goes first, as sent_change returns the first match and would keep finding
    // the stale path.
    std::erase_if(sent, [packet](const SentChange& c) { return c.packet == packet; });
    try {
        sent.push_back(SentChange{packet, path, new_path});
    } catch (const std::bad_alloc&) {
        // Not remembered: a replay then answers as the server sees it.
    }
}

void forget_sent_change(HandlerState& hs, AnsweredPacket packet) {
    // Without a state there is nothing to forget, and objects_state would make one.
    if (!hs.objects) return;
    std::erase_if(objects_state(hs).sent_changes,
                  [packet](const SentChange& c) { return packet.is(c.packet); });
}
