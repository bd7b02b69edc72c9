// Finding the server's own spelling of a path whose case differs from what is stored, and the
// common start of the packets that act on a named object. The server compares names with
// their case and the Amiga side does not: when an exact look-up misses (CASE=INSENSITIVE),
// directory listings are searched, and a few recent listings are kept so that a later miss
// in the same directory costs no new listing.
#pragma once

#include "connection/request.h"
#include "core/handler_state.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Listings held at once; the least recently used one is reused first.
constexpr int CASE_CACHE_SLOTS = 4;

// The listing of one directory, valid while the directory's modification time is the one it
// was taken at.
struct CaseDirSlot {
    bool in_use = false;
    std::string dir_path;
    uint64_t dir_mtime_sec = 0;
    uint64_t dir_mtime_nsec = 0;
    std::vector<std::string> names; // as stored on the server, without "." and ".."
    uint32_t stamp = 0;
};

// One per handler, made on first use.
struct CaseDirCache {
    CaseDirSlot slots[CASE_CACHE_SLOTS];
    uint32_t use_counter = 0; // advanced by every fill and every successful look-up
};

// Reads one character at cursor and advances it: 'A'-'Z' fold to 'a'-'z'; the UTF-8 forms
// of the Latin-1 capitals (0xC3 0x80-0x9E except 0x97, the multiplication sign) fold to
// their small letters as 0xC300 | byte, other 0xC3 pairs give 0xC300 | byte; a 0xC3 before
// the end of the text is one byte. Every other byte is itself.
[[nodiscard]] unsigned fold_char(const char*& cursor);

// Whether the length bytes of text and the NUL-terminated name are equal when folded.
[[nodiscard]] bool names_equal_folded(const char* text, std::size_t length, const char* name);

// Start resolving request->path. 0: the resolution runs and the record belongs to it; the
// continuation is called later, once, with 0 and the object's attributes (request->path then
// is the path as the server spells it) or minus an errno value: -2 not found (with
// missing_parent set when only the last component is missing), -57 (ENOTCONN) a later call
// could not be started, -12 out of memory, else the server's status. Nonzero: nothing was started
// and the record is still the caller's, to be finished with ERROR_NO_DISK.
//
// Exact first: the path as built is tried before any listing (objects that must exist).
[[nodiscard]] int resolve_exact_first(RequestPtr& request, Continuation continuation);
// Parent first: the parent's listing is searched at once (objects about to be created).
// Whichever way a listing is searched, cached or fresh, a byte-exact name wins over the names
// that differ from it only in case; without one the first folded match in listing order is
// taken.
[[nodiscard]] int resolve_parent_first(RequestPtr& request, Continuation continuation);

// The common start of the packets that act on a named object, called once the packet has
// passed the mount gate: builds the server path of name (a BSTR) relative to lock, makes the
// request carrying value and starts the resolution. Every failure answers the packet: a lock
// that is not the handler's with ERROR_INVALID_LOCK, a bad name with its error, a first call
// that cannot be started with ERROR_NO_DISK.
void path_packet(HandlerState& hs, DosPacket* packet, BPTR lock, BSTR name,
                 Continuation continuation, SIPTR value, bool parent_first);

// Where to create the object after a resolution ended in -2: beside the deepest directory
// the walk found, when only the last component was missing; else the path as built.
[[nodiscard]] std::string path_for_new_object(const PendingRequest& request);

// Keep the cached listings right after the handler itself created, removed or moved
// something, so that its own changes do not throw the listings away.
void case_cache_note_added(HandlerState& hs, std::string_view path);
void case_cache_note_removed(HandlerState& hs, std::string_view path);
// Drops the listings of path and of every directory below it.
void case_cache_forget_tree(HandlerState& hs, std::string_view path);
