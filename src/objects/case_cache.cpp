#include "objects/case_cache.h"

#include "connection/request.h"
#include "metadata/fsdb_format.h"
#include "metadata/lookup_cache.h"
#include "metadata/uaem_format.h"
#include "net/nfs_handles.h"
#include "objects/case_folding.h"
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

void set_slot_time(CaseDirSlot& slot, const nfs_stat_64& attrs) {
    slot.dir_size = attrs.nfs_size;
    slot.dir_mtime_sec = attrs.nfs_mtime;
    slot.dir_mtime_nsec = attrs.nfs_mtime_nsec;
    slot.dir_ctime_sec = attrs.nfs_ctime;
    slot.dir_ctime_nsec = attrs.nfs_ctime_nsec;
}

void validated_now(CaseDirSlot& slot) {
    slot.validated_at = coarse_seconds();
}

// Whether the reply told the directory's attributes before and after the change, and the
// listing was taken at the first.
bool listed_just_before(const CaseDirSlot& slot, const NfsWcc* parent) {
    return parent && parent->has_before && parent->has_after &&
           slot_matches_time(slot, parent->before);
}

// The cached listing of the directory that holds path, if there is one.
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

std::string folded_key(std::string_view name) {
    const std::string text(name); // the folding reads up to a terminator
    std::string key;
    key.reserve(text.size());
    for (const char* at = text.c_str(); *at;) {
        const unsigned unit = fold_char(at);
        if (unit > 0xFF) key += char(unit >> 8);
        key += char(unit & 0xFF);
    }
    return key;
}

bool slot_may_hold(const CaseDirSlot& slot, std::string_view name) {
    return slot.folded.count(folded_key(name)) != 0;
}

bool slot_has_name(const CaseDirSlot& slot, std::string_view name) {
    return slot_may_hold(slot, name) &&
           std::find(slot.names.begin(), slot.names.end(), name) != slot.names.end();
}

void empty_slot(CaseDirSlot& slot) {
    slot.in_use = false;
    slot.dir_path = std::string();
    slot.names = std::vector<std::string>();
    slot.folded = std::unordered_map<std::string, uint32_t>();
    set_slot_time(slot, nfs_stat_64{});
}

bool slot_matches_time(const CaseDirSlot& slot, const nfs_stat_64& attrs) {
    return slot.dir_size == attrs.nfs_size && slot.dir_mtime_sec == attrs.nfs_mtime &&
           slot.dir_mtime_nsec == attrs.nfs_mtime_nsec && slot.dir_ctime_sec == attrs.nfs_ctime &&
           slot.dir_ctime_nsec == attrs.nfs_ctime_nsec;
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
    set_slot_time(*chosen, attrs);
    validated_now(*chosen);
    chosen->stamp = ++cache->use_counter;
    return chosen;
}

bool add_name(CaseDirSlot& slot, std::string_view name) {
    try {
        slot.names.emplace_back(name);
        slot.folded[folded_key(name)] += 1;
        return true;
    } catch (const std::bad_alloc&) {
        empty_slot(slot);
        return false;
    }
}

void touch_slot(HandlerState& hs, CaseDirSlot& slot) {
    slot.stamp = ++objects_state(hs).case_cache->use_counter;
    validated_now(slot);
}

namespace {

// The directory's listing, when it was known lately to be the directory's.
const CaseDirSlot* recent_listing_of_parent(HandlerState& hs, std::string_view path) {
    const CaseDirSlot* slot = slot_of_parent(hs, path);
    if (slot == nullptr) return nullptr;
    const int64_t now = coarse_seconds();
    if (now < slot->validated_at || now - slot->validated_at > META_CACHE_SECONDS) return nullptr;
    return slot;
}

} // namespace

bool case_cache_shows_no_sidecar(HandlerState& hs, std::string_view path) {
    const CaseDirSlot* slot = recent_listing_of_parent(hs, path);
    return slot && !slot_has_name(*slot, uaem_path(last_component(path)));
}

bool case_cache_shows_no_metadata(HandlerState& hs, std::string_view path) {
    const CaseDirSlot* slot = recent_listing_of_parent(hs, path);
    return slot && !slot_has_name(*slot, uaem_path(last_component(path))) &&
           !slot_has_name(*slot, FSDB_FILE_NAME);
}

void case_cache_forget_dir(HandlerState& hs, std::string_view dir) {
    if (CaseDirSlot* slot = cached_slot(hs, dir)) empty_slot(*slot);
}

// A listing taken at the directory's attributes just before the change becomes its listing just
// after it once the change is applied: the reply's two sets leave no room for another client's
// change between them. Without them the directory's new time may cover another client's change as
// well as the handler's own, and the listing is dropped rather than trusted again.
void case_cache_note_added(HandlerState& hs, std::string_view path, const NfsWcc* parent) {
    CaseDirSlot* slot = slot_of_parent(hs, path);
    if (slot == nullptr) return;
    const std::string_view name = last_component(path);
    if (listed_just_before(*slot, parent)) {
        if (slot_has_name(*slot, name) || add_name(*slot, name)) {
            validated_now(*slot);
            return set_slot_time(*slot, parent->after);
        }
    }
    empty_slot(*slot);
}

void case_cache_note_removed(HandlerState& hs, std::string_view path, const NfsWcc* parent) {
    CaseDirSlot* slot = slot_of_parent(hs, path);
    if (slot == nullptr) return;
    if (listed_just_before(*slot, parent)) {
        const std::string_view name = last_component(path);
        auto listed = slot_may_hold(*slot, name)
                          ? std::find(slot->names.begin(), slot->names.end(), name)
                          : slot->names.end();
        if (listed != slot->names.end()) {
            auto count = slot->folded.find(folded_key(name));
            if (count != slot->folded.end() && --count->second == 0) slot->folded.erase(count);
            slot->names.erase(listed);
            validated_now(*slot);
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
