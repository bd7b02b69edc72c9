// Finding the server's own spelling of a path whose case differs from what is stored, and the
// common start of the packets that act on a named object. The server compares names with
// their case and the Amiga side does not: when an exact look-up misses (CASE=INSENSITIVE),
// directory listings are searched (case_folding.h), through the recent listings the case
// cache keeps (case_cache.h) before a new one is read.
#pragma once

#include "core/handler_state.h"
#include "objects/object_request.h"

#include <string>

// Start resolving request->path. 0: the resolution runs and the record belongs to it; the
// continuation is called later, once, with 0 and the object's attributes (request->path then
// is the path as the server spells it) or minus an errno value: -2 not found (with
// missing_parent set when only the last component is missing), -57 (ENOTCONN) a later call
// could not be started, -12 out of memory, else the server's status. Nonzero: nothing was started
// and the record is still the caller's, to be finished with ERROR_NO_DISK.
//
// Exact first: the path as built is tried before any listing (objects that must exist).
[[nodiscard]] int resolve_exact_first(ObjectRequestPtr& request, Continuation continuation);
// Exact first, the object's metadata read beside the exact look-up (meta_lookup_with_stat):
// found as written, request->meta_of_path says request->meta is the object's, for a packet
// that would read it next (a delete's protection) and now has it without a further round trip.
[[nodiscard]] int resolve_exact_first_with_metadata(ObjectRequestPtr& request,
                                                    Continuation continuation);
// Parent first: the parent's listing is searched at once (objects about to be created).
// Whichever way a listing is searched, cached or fresh, a byte-exact name wins over the names
// that differ from it only in case; without one the first folded match in listing order is
// taken.
[[nodiscard]] int resolve_parent_first(ObjectRequestPtr& request, Continuation continuation);

// The common start of the packets that act on a named object, called once the packet has
// passed the mount gate: builds the server path of name (a BSTR) relative to lock, makes the
// request carrying value and starts the resolution. Every failure answers the packet: a lock
// that is not the handler's with ERROR_INVALID_LOCK, a bad name with its error, a first call
// that cannot be started with ERROR_NO_DISK.
enum Resolution { EXACT_FIRST, EXACT_FIRST_WITH_METADATA, PARENT_FIRST };
void path_packet(HandlerState& hs, DosPacket* packet, BPTR lock, BSTR name,
                 Continuation continuation, SIPTR value, Resolution resolution);

// Where to create the object after a resolution ended in -2: beside the deepest directory
// the walk found, when only the last component was missing; else the path as built.
[[nodiscard]] std::string path_for_new_object(const ObjectRequest& request);
