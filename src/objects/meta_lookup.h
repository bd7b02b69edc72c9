// Finding the Amiga attributes of objects while UAEMETA is on: of one object (examine, and
// before a delete or a replacing open), and of a whole directory when a listing starts. Reads
// go through the caches of lookup_cache.h, which live in the handler's state, so that a listing
// followed by examines of its objects, or a burst of packets on new objects, reads nothing
// twice.
#pragma once

#include "metadata/lookup_cache.h"
#include "objects/object_request.h"

#include <string_view>

// Fills request->meta (flags 0: none found), request->meta_absent (certainly without
// attributes) and request->meta_unreadable (a read the server refused left them unknown), then
// runs the continuation, at once or after the sidecar and database reads.
// Finds nothing for "/", with UAEMETA off, or when the connection cannot take calls.
void meta_lookup(ObjectRequestPtr request, std::string_view path, MetaContinuation continuation);

// After meta_lookup, for a packet that would delete the object or replace what it holds: true
// when its stored protection lets it. Otherwise the request is answered and gone: with the
// lookup's connection failure or the read the server refused (the protection is not known, so
// nothing is deleted), or ERROR_DELETE_PROTECTED.
[[nodiscard]] bool deletable_else_answered(ObjectRequestPtr& request);

// As meta_lookup, with the object's own stat (following links, as the resolution's exact
// look-up makes it) sent beside the reads, so that a packet that needs both waits for one round
// trip: request->meta_stat_status is the stat's outcome and request->attrs the attributes when
// it is 0. The stat is sent whatever the caches answer and with UAEMETA off.
void meta_lookup_with_stat(ObjectRequestPtr request, std::string_view path,
                           MetaContinuation continuation);

// Builds the attributes of the directory at dir_path from its open listing (which it walks and
// rewinds), reading only the sidecars and the database that changed since the directory's last
// record, at most PAR at a time; then leaves the record in request->meta_dir, puts it in the
// directory cache and runs the continuation. Out of memory, or with UAEMETA off, the
// continuation runs with no record.
void meta_preload_directory(ObjectRequestPtr request, NfsDir* listing, std::string_view dir_path,
                            MetaContinuation continuation);

// The handler's caches, made on first use; nullptr only when memory ran out.
MetaCaches* meta_caches(HandlerState& hs);

// The cache upkeep other packets call, on the coarse clock.
void recent_note(HandlerState& hs, std::string_view path);
[[nodiscard]] bool recent_check(HandlerState& hs, std::string_view path);
void recent_forget(HandlerState& hs, std::string_view path, bool with_ancestors);
void file_cache_forget(HandlerState& hs, std::string_view path);
void dir_cache_forget(HandlerState& hs, std::string_view path);
void dir_cache_database_rewritten(HandlerState& hs, std::string_view path,
                                  std::shared_ptr<const std::vector<UBYTE>> image,
                                  const nfs_stat_64& attrs);
void dir_cache_forget_tree(HandlerState& hs, std::string_view path);
[[nodiscard]] bool dir_cache_fresh_without_db(HandlerState& hs, std::string_view path);
// Whether the directory cache's record of path's directory, fresh, lists no sidecar of path.
[[nodiscard]] bool dir_cache_fresh_without_sidecar(HandlerState& hs, std::string_view path);
