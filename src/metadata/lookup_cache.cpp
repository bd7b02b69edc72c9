#include "metadata/lookup_cache.h"

#include <new>
#include <optional>

#include "metadata/fsdb_format.h"

namespace {

bool fresh(int64_t stored_at, int64_t now, int64_t limit) {
    return now >= stored_at && now - stored_at <= limit;
}

FsdbImage image_of(const DirMetaCache& record) {
    return FsdbImage(record.db_image->data(), record.db_image->size());
}

// The first slot that may be reused; with none, the one stamped earliest (the first of equal
// ones).
template <typename Slot, std::size_t N, typename Reusable, typename Stamp>
Slot& slot_to_fill(Slot (&slots)[N], Reusable reusable, Stamp stamp) {
    for (Slot& slot : slots)
        if (reusable(slot)) return slot;
    Slot* earliest = &slots[0];
    for (Slot& slot : slots)
        if (stamp(slot) < stamp(*earliest)) earliest = &slot;
    return *earliest;
}

} // namespace

DirMetaCache* new_dir_meta(std::string path) {
    auto* record = new (std::nothrow) DirMetaCache{};
    if (record == nullptr) return nullptr;
    record->path = std::move(path);
    record->refs = 1;
    return record;
}

const SidecarEntry* find_sidecar(const DirMetaCache& record, std::string_view name) {
    if (!record.index.empty()) {
        auto found = record.index.find(name);
        return found == record.index.end() ? nullptr : &record.entries[found->second];
    }
    for (const SidecarEntry& entry : record.entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

void index_sidecars(DirMetaCache& record) {
    record.index.clear();
    try {
        record.index.reserve(record.entries.size());
        for (std::size_t i = 0; i < record.entries.size(); ++i)
            record.index.emplace(record.entries[i].name, i);
    } catch (const std::bad_alloc&) {
        record.index.clear(); // searched entry by entry then
    }
}

void dir_meta_retain(DirMetaCache* record) {
    if (record) record->refs += 1;
}

void dir_meta_release(DirMetaCache* record) {
    if (record && --record->refs == 0) delete record;
}

DirMetaRef& DirMetaRef::operator=(DirMetaRef&& other) noexcept {
    if (this != &other) {
        dir_meta_release(record_);
        record_ = other.release();
    }
    return *this;
}

bool path_within(std::string_view a, std::string_view b) {
    if (b == "/" || a == b) return true;
    return a.size() > b.size() && a.substr(0, b.size()) == b && a[b.size()] == '/';
}

const MetaRecord* dir_meta_lookup(const DirMetaCache& record, std::string_view name,
                                  MetaRecord& scratch) {
    const SidecarEntry* sidecar = find_sidecar(record, name);
    if (sidecar && sidecar->meta.flags != 0) return &sidecar->meta;
    if (!record.db_image) return nullptr;
    std::optional<MetaRecord> found = fsdb_to_meta(image_of(record), name);
    if (!found) return nullptr;
    scratch = *found;
    return &scratch;
}

bool meta_known_absent(const DirMetaCache& record, std::string_view name) {
    if (find_sidecar(record, name)) return false;
    if (!record.db_present) return true;
    if (!record.db_image) return false;
    return record.db_image->size() < FSDB_READ_LIMIT && fsdb_find(image_of(record), name, true) < 0;
}

bool dir_meta_answers(const DirMetaCache& record, std::string_view name) {
    const SidecarEntry* sidecar = find_sidecar(record, name);
    if (sidecar && sidecar->needs_read) return false;
    if (sidecar && sidecar->meta.flags != 0) return true;
    return !record.db_present || record.db_image != nullptr;
}

void dir_cache_insert(MetaCaches& caches, DirMetaCache* record) {
    DirMetaRef* chosen = nullptr;
    for (DirMetaRef& slot : caches.dirs) {
        if (slot.get() == record) return;
        if (!chosen && slot && slot->path == record->path) chosen = &slot;
    }
    for (DirMetaRef& slot : caches.dirs) {
        if (chosen) break;
        if (!slot) chosen = &slot;
    }
    if (!chosen) {
        chosen = &caches.dirs[0];
        for (DirMetaRef& slot : caches.dirs)
            if (slot->loaded_at < (*chosen)->loaded_at) chosen = &slot;
    }
    dir_meta_retain(record);
    *chosen = DirMetaRef(record);
}

DirMetaCache* dir_cache_find(MetaCaches& caches, std::string_view path) {
    for (DirMetaRef& slot : caches.dirs)
        if (slot && slot->path == path) return slot.get();
    return nullptr;
}

DirMetaCache* dir_cache_fresh(MetaCaches& caches, std::string_view path, int64_t now) {
    DirMetaCache* record = dir_cache_find(caches, path);
    return record && fresh(record->loaded_at, now, META_CACHE_SECONDS) ? record : nullptr;
}

bool dir_cache_fresh_without_db(MetaCaches& caches, std::string_view path, int64_t now) {
    DirMetaCache* record = dir_cache_fresh(caches, path, now);
    return record && !record->db_present;
}

void dir_cache_forget(MetaCaches& caches, std::string_view path) {
    file_cache_forget(caches, path);
    for (DirMetaRef& slot : caches.dirs)
        if (slot && slot->path == path) slot = DirMetaRef();
}

void dir_cache_database_rewritten(MetaCaches& caches, std::string_view path,
                                  std::shared_ptr<const std::vector<UBYTE>> image, uint64_t size,
                                  int64_t mtime, uint64_t mtime_nsec) {
    file_cache_forget(caches, path);
    DirMetaCache* record = dir_cache_find(caches, path);
    if (record == nullptr) return;
    record->db_image = std::move(image);
    record->db_size = size;
    record->db_mtime = mtime;
    record->db_mtime_nsec = mtime_nsec;
    record->db_present = true;
    record->db_needs_read = false;
}

void dir_cache_forget_tree(MetaCaches& caches, std::string_view path) {
    file_cache_forget(caches, path);
    for (DirMetaRef& slot : caches.dirs)
        if (slot && path_within(slot->path, path)) slot = DirMetaRef();
}

bool object_cache_find(const MetaCaches& caches, std::string_view path, int64_t now,
                       ObjectCacheHit& hit) {
    for (const ObjectCacheSlot& slot : caches.objects) {
        if (!slot.in_use || slot.path != path) continue;
        if (!fresh(slot.stored_at, now, META_CACHE_SECONDS)) return false;
        hit.absent = slot.absent;
        hit.meta = slot.meta;
        return true;
    }
    return false;
}

void object_cache_store(MetaCaches& caches, std::string_view path, int64_t now, bool absent,
                        const MetaRecord& meta) {
    ObjectCacheSlot& slot = slot_to_fill(
        caches.objects,
        [&](const ObjectCacheSlot& s) {
            return !s.in_use || s.path == path || !fresh(s.stored_at, now, META_CACHE_SECONDS);
        },
        [](const ObjectCacheSlot& s) { return s.stored_at; });
    slot.in_use = true;
    slot.path.assign(path);
    slot.stored_at = now;
    slot.absent = absent;
    slot.meta = meta;
}

void file_cache_forget(MetaCaches& caches, std::string_view path) {
    caches.generation += 1;
    for (ObjectCacheSlot& slot : caches.objects)
        if (slot.in_use && path_within(slot.path, path)) slot = ObjectCacheSlot{};
}

void recent_note(MetaCaches& caches, std::string_view path, int64_t now) {
    RecentSlot& slot = slot_to_fill(
        caches.recent,
        [&](const RecentSlot& s) { return !s.in_use || !fresh(s.created_at, now, RECENT_SECONDS); },
        [](const RecentSlot& s) { return s.created_at; });
    slot.in_use = true;
    slot.path.assign(path);
    slot.created_at = now;
}

bool recent_check(const MetaCaches& caches, std::string_view path, int64_t now) {
    for (const RecentSlot& slot : caches.recent)
        if (slot.in_use && fresh(slot.created_at, now, RECENT_SECONDS) &&
            path_within(path, slot.path))
            return true;
    return false;
}

void recent_forget(MetaCaches& caches, std::string_view path, bool with_ancestors) {
    caches.generation += 1;
    for (RecentSlot& slot : caches.recent) {
        if (!slot.in_use) continue;
        if (path_within(slot.path, path) || (with_ancestors && path_within(path, slot.path)))
            slot = RecentSlot{};
    }
}
