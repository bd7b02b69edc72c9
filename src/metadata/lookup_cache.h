// The caches that spare metadata reads: the attributes of recently listed directories, of
// recently looked-up objects, and the paths the handler itself created lately (which have no
// attributes yet). Pure bookkeeping over a clock reading the caller passes in (whole seconds of
// the coarse clock); nothing here reads the server, the clock or the log.
//
// Ages are counted from the moment an item was stored; a reading earlier than that (the clock
// was set back) makes the item stale rather than fresh for as long as the step back lasts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "metadata/meta_record.h"
#include "platform/types.h"

constexpr int DIR_CACHE_SLOTS = 8;
constexpr int OBJECT_CACHE_SLOTS = 16;
constexpr int RECENT_SLOTS = 32;
constexpr int64_t META_CACHE_SECONDS = 5; // directory and object caches
constexpr int64_t RECENT_SECONDS = 60;    // recent creations

// A sidecar found in a directory's listing.
struct SidecarEntry {
    std::string name; // the object's server name (the sidecar's without ".uaem")
    uint64_t size = 0;
    int64_t mtime = 0;
    uint64_t mtime_nsec = 0;
    // Its text has not been read successfully: meta says nothing about it yet.
    bool needs_read = true;
    MetaRecord meta; // flags 0: missing or invalid
};

// The Amiga attributes of one directory's objects, shared by the directory cache and the locks
// whose listings use it.
struct DirMetaCache {
    std::string path;
    LONG refs = 0; // the record goes when the last reference does
    int64_t loaded_at = 0;
    std::vector<SidecarEntry> entries;
    // The database's bytes as read; shared with the records that take it over unchanged.
    std::shared_ptr<const std::vector<UBYTE>> db_image;
    uint64_t db_size = 0;
    int64_t db_mtime = 0;
    uint64_t db_mtime_nsec = 0;
    bool db_needs_read = false;
    bool db_present = false; // the listing held "_UAEFSDB.___"
    // Entry of each name (the first one), over the names in entries; built by index_sidecars
    // once the entries are all in, so that a listing of thousands of objects finds each
    // sidecar without walking them all.
    std::unordered_map<std::string_view, std::size_t> index;
};

// A new record holding one reference; nullptr when out of memory.
[[nodiscard]] DirMetaCache* new_dir_meta(std::string path);
void dir_meta_retain(DirMetaCache* record);
// Drops one reference (nullptr: nothing) and frees the record with its last one.
void dir_meta_release(DirMetaCache* record);

// The first sidecar entry of that name, or nullptr.
[[nodiscard]] const SidecarEntry* find_sidecar(const DirMetaCache& record, std::string_view name);
// Indexes the entries for find_sidecar; entries must not change afterwards.
void index_sidecars(DirMetaCache& record);

// One counted reference, released when the holder goes.
class DirMetaRef {
  public:
    DirMetaRef() = default;
    // Takes over a reference the caller holds.
    explicit DirMetaRef(DirMetaCache* record) : record_(record) {}
    DirMetaRef(DirMetaRef&& other) noexcept : record_(other.release()) {}
    DirMetaRef& operator=(DirMetaRef&& other) noexcept;
    DirMetaRef(const DirMetaRef&) = delete;
    DirMetaRef& operator=(const DirMetaRef&) = delete;
    ~DirMetaRef() { dir_meta_release(record_); }

    DirMetaCache* get() const { return record_; }
    DirMetaCache* operator->() const { return record_; }
    DirMetaCache& operator*() const { return *record_; }
    explicit operator bool() const { return record_ != nullptr; }
    // Hands the reference over to a holder that keeps raw pointers.
    [[nodiscard]] DirMetaCache* release() {
        DirMetaCache* r = record_;
        record_ = nullptr;
        return r;
    }

  private:
    DirMetaCache* record_ = nullptr;
};

struct ObjectCacheSlot {
    bool in_use = false;
    std::string path;
    int64_t stored_at = 0;
    bool absent = false; // certainly without attributes
    MetaRecord meta;
};

struct RecentSlot {
    bool in_use = false;
    std::string path;
    int64_t created_at = 0;
};

// One per handler.
struct MetaCaches {
    DirMetaRef dirs[DIR_CACHE_SLOTS];
    ObjectCacheSlot objects[OBJECT_CACHE_SLOTS];
    RecentSlot recent[RECENT_SLOTS];
    // Advanced by every forgetting: a read that began before it must not fill a cache with
    // what it found, since a change may have come in between.
    uint32_t generation = 0;
};

// a is b, or lies below b; everything lies below "/".
[[nodiscard]] bool path_within(std::string_view a, std::string_view b);

// The attributes the record holds for name: a valid sidecar's; past an invalid (or unread) one,
// or without a sidecar, the database's; nullptr when neither has any. scratch holds a database
// result.
[[nodiscard]] const MetaRecord* dir_meta_lookup(const DirMetaCache& record, std::string_view name,
                                                MetaRecord& scratch);
// Whether the record knows for certain that name has no attributes: no sidecar of that name
// was listed, and the directory either has no database or one held whole (below the read
// limit) without a valid record for it.
[[nodiscard]] bool meta_known_absent(const DirMetaCache& record, std::string_view name);
// Whether the record can answer for name at all: false while the sidecar of that name, or a
// database it would fall back to, was listed but not read.
[[nodiscard]] bool dir_meta_answers(const DirMetaCache& record, std::string_view name);

// The directory cache. Insertion gives the table a reference of its own: a record already in
// the table stays; one for the same path, or else the oldest when no slot is free, is let go.
void dir_cache_insert(MetaCaches& caches, DirMetaCache* record);
// The record for path whatever its age, or nullptr.
[[nodiscard]] DirMetaCache* dir_cache_find(MetaCaches& caches, std::string_view path);
// The record for path when it is at most META_CACHE_SECONDS old, or nullptr.
[[nodiscard]] DirMetaCache* dir_cache_fresh(MetaCaches& caches, std::string_view path, int64_t now);
[[nodiscard]] bool dir_cache_fresh_without_db(MetaCaches& caches, std::string_view path,
                                              int64_t now);
// file_cache_forget of path, then the directory cache's record for exactly path.
void dir_cache_forget(MetaCaches& caches, std::string_view path);
// The handler rewrote the database of the directory at path, and nothing else there: the
// directory cache's record of it, if any, holds the new bytes from now on (with the database's
// size and modification time), and the object cache's slots below path go.
void dir_cache_database_rewritten(MetaCaches& caches, std::string_view path,
                                  std::shared_ptr<const std::vector<UBYTE>> image, uint64_t size,
                                  int64_t mtime, uint64_t mtime_nsec);
// The same for path and everything below it: a directory moved or replaced takes its whole tree.
void dir_cache_forget_tree(MetaCaches& caches, std::string_view path);

// The object cache. A hit needs the first slot holding path to be at most META_CACHE_SECONDS
// old; an older one ends the search as a miss.
struct ObjectCacheHit {
    bool absent = false;
    MetaRecord meta;
};
[[nodiscard]] bool object_cache_find(const MetaCaches& caches, std::string_view path, int64_t now,
                                     ObjectCacheHit& hit);
// Into the first slot that is free, holds path or is stale; with all of them live and other,
// into the one stored earliest.
void object_cache_store(MetaCaches& caches, std::string_view path, int64_t now, bool absent,
                        const MetaRecord& meta);
// Frees the slots of path and of everything below it.
void file_cache_forget(MetaCaches& caches, std::string_view path);

// The recent creations: a path the handler created less than RECENT_SECONDS ago, and
// everything below it, has no attributes.
void recent_note(MetaCaches& caches, std::string_view path, int64_t now);
[[nodiscard]] bool recent_check(const MetaCaches& caches, std::string_view path, int64_t now);
// Frees the slots of path and below it; with_ancestors also those of the directories above it.
void recent_forget(MetaCaches& caches, std::string_view path, bool with_ancestors);
