/*
 * Turns one finished change into a run of updates: the case cache's listings first, then paths and
 * metadata caches, and change notification last, when the caches are already in step. A rename is
 * treated as a removal at the old path and an addition at the new. Changed attributes only notify;
 * changed contents only reach the read-ahead.
 */
#include "objects/changes.h"

#include "objects/case_cache.h"
#include "objects/locks.h"
#include "objects/meta_lookup.h"
#include "objects/open_files.h"
#include "objects/paths.h"
#include "objects/read_ahead.h"

#include <optional>
#include <string>

namespace {

// The slash test keeps neighbours out: `/a/b` holds `/a/b/c` but not `/a/bc`.
bool within(std::string_view path, std::string_view dir) {
    return path == dir || (path.size() > dir.size() && path.substr(0, dir.size()) == dir &&
                           path[dir.size()] == '/');
}

void rebase(std::string& path, std::string_view old_path, std::string_view new_path) {
    if (!within(path, old_path)) return;
    try {
        // `/a/b/c` becomes `/x/c` when `/a/b` moves to `/x`; it is built aside so that a failed
        // allocation cannot leave half a path.
        std::string moved(new_path);
        moved.append(path, old_path.size());
        path = std::move(moved);
    } catch (const std::bad_alloc&) {
        // The record keeps its old path.
    }
}

void rebase_paths(HandlerState& hs, std::string_view old_path, std::string_view new_path) {
    for (LockEntry* lock = hs.locks; lock; lock = lock->next)
        rebase(lock->path, old_path, new_path);
    for (OpenFile* file = hs.open_files; file; file = file->next)
        rebase(file->path, old_path, new_path);
}

void tell(HandlerState& hs, std::string_view path) {
    notify_path_changed(hs, std::string(path));
}

} // namespace

const NfsWcc* answered_wcc(const void* data, bool to_dir) {
    if (data == nullptr) return nullptr;
    const auto& result = *static_cast<const NfsChangeResult*>(data);
    return to_dir ? &result.to_dir : &result.dir;
}

void object_added(HandlerState& hs, const ChangedObject& object) {
    case_cache_note_added(hs, object.path, object.parent);
    // Known to have no Amiga attributes: its examines read nothing.
    recent_note(hs, object.path);
    tell(hs, object.path);
}

void object_removed(HandlerState& hs, const ChangedObject& object) {
    case_cache_forget_tree(hs, object.path);
    case_cache_note_removed(hs, object.path, object.parent);
    dir_cache_forget_tree(hs, object.path);
    recent_forget(hs, object.path, false);
    tell(hs, object.path);
}

void object_renamed(HandlerState& hs, const ChangedObject& from, const ChangedObject& to) {
    case_cache_forget_tree(hs, from.path);
    // Within one directory both ends are told the directory's attributes around the whole move:
    // the name goes at its time before, and comes at its time after.
    const std::optional<std::string> from_dir = parent_path(from.path);
    if (from.parent && from_dir && from_dir == parent_path(to.path)) {
        NfsWcc unmoved = *from.parent;
        // Say the directory went from time 1 to time 2. Removing at 1 leaves the listing there, so
        // the addition, whose before is 1, matches and moves it to 2. Removed at 2, the listing
        // would no longer match and would be dropped.
        unmoved.after = unmoved.before;
        case_cache_note_removed(hs, from.path, &unmoved);
    } else {
        case_cache_note_removed(hs, from.path, from.parent);
    }
    case_cache_note_added(hs, to.path, to.parent);
    // Both paths are read again below, so they must not be views into a lock's or open file's
    // path, which this replaces.
    rebase_paths(hs, from.path, to.path);
    dir_cache_forget_tree(hs, from.path);
    dir_cache_forget_tree(hs, to.path);
    recent_forget(hs, to.path, true);
    tell(hs, from.path);
    tell(hs, to.path);
}

void attributes_changed(HandlerState& hs, const ChangedObject& object) {
    tell(hs, object.path);
}

void contents_changed(HandlerState& hs, const OpenFile& file) {
    read_ahead_object_changed(hs, file);
}
