// The case cache: a few recent directory listings, kept so that a later case-insensitive miss
// in the same directory costs no new listing. A listing is valid while its directory keeps the
// size, modification time and change time it was taken at. The handler's own creations,
// removals and moves correct the listings they touch when the reply told the directory's
// attributes around the change and those before it are the listing's: nobody else changed the
// directory in between, and the listing takes the name and the attributes after. Any other
// change of a listed directory (no such attributes, or others before it: another client's
// change) drops its listing.
#pragma once

#include "core/handler_state.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct NfsWcc;

// Listings held at once; the least recently used one is reused first.
constexpr int CASE_CACHE_SLOTS = 4;

// The listing of one directory, valid while the directory's size, modification time and change
// time are the ones it was taken at.
struct CaseDirSlot {
    bool in_use = false;
    std::string dir_path;
    uint64_t dir_size = 0;
    uint64_t dir_mtime_sec = 0;
    uint64_t dir_mtime_nsec = 0;
    uint64_t dir_ctime_sec = 0;
    uint64_t dir_ctime_nsec = 0;
    std::vector<std::string> names; // as stored on the server, without "." and ".."
    // How many of the names fold to each key (folded_key): a name none folds like is answered
    // without a walk through the names.
    std::unordered_map<std::string, uint32_t> folded;
    uint32_t stamp = 0;
    // When (coarse_seconds) the listing was last known to be the directory's: read, found at
    // the directory's attributes, or moved along by the handler's own change.
    int64_t validated_at = 0;
};

// The key names equal without regard to case share (case_folding.h's folding).
[[nodiscard]] std::string folded_key(std::string_view name);
// Whether some name of the listing equals name without regard to case (folding as
// names_equal_folded); exactly, with slot_has_name.
[[nodiscard]] bool slot_may_hold(const CaseDirSlot& slot, std::string_view name);
[[nodiscard]] bool slot_has_name(const CaseDirSlot& slot, std::string_view name);

// One per handler, made on first use.
struct CaseDirCache {
    CaseDirSlot slots[CASE_CACHE_SLOTS];
    uint32_t use_counter = 0; // advanced by every fill and every successful look-up
};

// The cached listing of dir, whatever its time; nullptr when none is held.
CaseDirSlot* cached_slot(HandlerState& hs, std::string_view dir);
// Whether the listing was taken at the directory's size, modification and change times in attrs.
bool slot_matches_time(const CaseDirSlot& slot, const nfs_stat_64& attrs);
// Marks the listing as just used, the last to be reused, and as the directory's now.
void touch_slot(HandlerState& hs, CaseDirSlot& slot);
void empty_slot(CaseDirSlot& slot);
// The slot a new listing of dir goes into: the one holding dir, else a free one, else the
// least recently used. nullptr when memory runs out; the look-up goes on without it.
CaseDirSlot* take_slot(HandlerState& hs, const std::string& dir, const nfs_stat_64& attrs);
// False (and the slot emptied) when memory runs out.
bool add_name(CaseDirSlot& slot, std::string_view name);

// After the handler itself created or removed path (a move is both): the listing of its
// directory takes the change when the reply told the directory's attributes around it and the
// listing was taken at those before; otherwise it is dropped (the directory's new time may hide
// another client's change too).
void case_cache_note_added(HandlerState& hs, std::string_view path, const NfsWcc* parent);
void case_cache_note_removed(HandlerState& hs, std::string_view path, const NfsWcc* parent);
// Whether the listing of path's directory, known to be the directory's at most
// META_CACHE_SECONDS ago, shows neither path's sidecar nor a database: path then certainly has
// no Amiga attributes, as a directory listing of the metadata caches would tell.
[[nodiscard]] bool case_cache_shows_no_metadata(HandlerState& hs, std::string_view path);
// The same for the object's sidecar alone (a database may be listed).
[[nodiscard]] bool case_cache_shows_no_sidecar(HandlerState& hs, std::string_view path);
// Drops the listing of the directory dir alone: the handler changed names in it without telling
// (the metadata files' own write-back).
void case_cache_forget_dir(HandlerState& hs, std::string_view dir);
// Drops the listings of path and of every directory below it.
void case_cache_forget_tree(HandlerState& hs, std::string_view path);
