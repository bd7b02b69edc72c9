#include "objects/case_cache.h"

#include "objects/changes.h"
#include "objects/objects_state.h"
#include "objects/paths.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

namespace {

constexpr std::size_t FIRST_NAME_CAPACITY = 32;

CaseDirCache* cache_of(HandlerState& hs) {
    std::unique_ptr<CaseDirCache>& cache = objects_state(hs).case_cache;
    if (!cache) cache.reset(new (std::nothrow) CaseDirCache);
    return cache.get();
}

// The cached listing of the directory that holds path, if there is one.
void set_slot_time(CaseDirSlot& slot, const nfs_stat_64& attrs) {
    slot.dir_mtime_sec = attrs.nfs_mtime;
    slot.dir_mtime_nsec = attrs.nfs_mtime_nsec;
}

CaseDirSlot* slot_of_parent(HandlerState& hs, std::string_view path) {
    std::optional<std::string> parent = parent_path(path);
    return parent ? cached_slot(hs, *parent) : nullptr;
}

} // namespace

CaseDirSlot* cached_slot(HandlerState& hs, std::string_view dir) {
    CaseDirCache* cache = objects_state(hs).case_cache.get();
    if (!cache) return nullptr;
    for (CaseDirSlot& slot : cache->slots)
        if (slot.in_use && slot.dir_path == dir) return &slot;
    return nullptr;
}

void empty_slot(CaseDirSlot& slot) {
    slot.in_use = false;
    slot.dir_path = std::string();
    slot.names = std::vector<std::string>();
    slot.dir_mtime_sec = slot.dir_mtime_nsec = 0;
}

bool slot_matches_time(const CaseDirSlot& slot, const nfs_stat_64& attrs) {
    return slot.dir_mtime_sec == attrs.nfs_mtime && slot.dir_mtime_nsec == attrs.nfs_mtime_nsec;
}

CaseDirSlot* take_slot(HandlerState& hs, const std::string& dir, const nfs_stat_64& attrs) {
    CaseDirCache* cache = cache_of(hs);
    if (cache == nullptr) return nullptr;
    CaseDirSlot* chosen = cached_slot(hs, dir);
    for (CaseDirSlot& slot : cache->slots)
        if (chosen == nullptr && !slot.in_use) chosen = &slot;
    if (chosen == nullptr) {
        chosen = &cache->slots[0];
        for (CaseDirSlot& slot : cache->slots)
            if (slot.stamp < chosen->stamp) chosen = &slot;
    }
    empty_slot(*chosen);
    try {
        chosen->dir_path = dir;
        chosen->names.reserve(FIRST_NAME_CAPACITY);
    } catch (const std::bad_alloc&) {
        empty_slot(*chosen);
        return nullptr;
    }
    chosen->in_use = true;
    chosen->dir_mtime_sec = attrs.nfs_mtime;
    chosen->dir_mtime_nsec = attrs.nfs_mtime_nsec;
    chosen->stamp = ++cache->use_counter;
    return chosen;
}

bool add_name(CaseDirSlot& slot, std::string_view name) {
    try {
        slot.names.emplace_back(name);
        return true;
    } catch (const std::bad_alloc&) {
        empty_slot(slot);
        return false;
    }
}

void touch_slot(HandlerState& hs, CaseDirSlot& slot) {
    slot.stamp = ++objects_state(hs).case_cache->use_counter;
}

// A listing taken at the directory's time just before the change becomes its listing just after
// it once the change is applied: the reply's two times leave no room for another client's change
// between them. Without them the directory's new time may cover another client's change as well
// as the handler's own, and the listing is dropped rather than trusted again.
void case_cache_note_added(HandlerState& hs, std::string_view path, const ParentTimes* parent) {
    CaseDirSlot* slot = slot_of_parent(hs, path);
    if (slot == nullptr) return;
    const std::string_view name = last_component(path);
    if (parent && slot_matches_time(*slot, parent->before)) {
        const bool listed =
            std::find(slot->names.begin(), slot->names.end(), name) != slot->names.end();
        if (listed || add_name(*slot, name)) return set_slot_time(*slot, parent->after);
    }
    empty_slot(*slot);
}

void case_cache_note_removed(HandlerState& hs, std::string_view path, const ParentTimes* parent) {
    CaseDirSlot* slot = slot_of_parent(hs, path);
    if (slot == nullptr) return;
    if (parent && slot_matches_time(*slot, parent->before)) {
        auto listed = std::find(slot->names.begin(), slot->names.end(), last_component(path));
        if (listed != slot->names.end()) {
            slot->names.erase(listed);
            return set_slot_time(*slot, parent->after);
        }
    }
    empty_slot(*slot);
}

void case_cache_forget_tree(HandlerState& hs, std::string_view path) {
    CaseDirCache* cache = objects_state(hs).case_cache.get();
    if (!cache) return;
    for (CaseDirSlot& slot : cache->slots) {
        if (!slot.in_use) continue;
        std::string_view dir = slot.dir_path;
        bool below = path == "/" || (dir.size() > path.size() &&
                                     dir.substr(0, path.size()) == path && dir[path.size()] == '/');
        if (dir == path || below) empty_slot(slot);
    }
}
