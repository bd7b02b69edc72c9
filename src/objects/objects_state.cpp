#include "objects/objects_state.h"

#include "objects/case_cache.h"

#include <algorithm>

ObjectsState::ObjectsState() = default;
ObjectsState::~ObjectsState() = default;

ObjectsState& objects_state(HandlerState& hs) {
    if (!hs.objects) hs.objects = std::make_unique<ObjectsState>();
    return static_cast<ObjectsState&>(*hs.objects);
}

void forget_sent_change(HandlerState& hs, AnsweredPacket packet) {
    if (!hs.objects) return;
    std::erase_if(objects_state(hs).sent_changes,
                  [packet](const SentChange& c) { return packet.is(c.packet); });
}
