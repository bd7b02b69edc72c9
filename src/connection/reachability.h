// Whether the server is taken to answer. While it is marked unreachable, every packet that
// needs it fails at once, a requester that does not block the handler tells the user, and the
// server is checked in the background until it answers. Also the background refreshes of the
// cached root attributes and free-space figures that keep the volume visible meanwhile.
#pragma once

#include "core/handler_state.h"

constexpr ULONG CHECK_INTERVAL_TICKS = 3;
constexpr ULONG CACHE_REFRESH_TICKS = 2;

// Callers check first that the server is not marked already and, except the request time-out
// rule (which runs only without HARD), that HARD is off. Also answers, 205, the packets waiting
// for a mount: none comes while the server is unreachable.
void mark_unreachable(HandlerState& hs, const char* reason);
// Closes the requester too.
void mark_reachable(HandlerState& hs);

void show_unreachable_requester(HandlerState& hs);
// Only when unreachable and requester_retry are set: the Retry's check failed.
void reshow_requester_if_wanted(HandlerState& hs);
// The requester's signal arrived: Retry checks at once, Cancel stops the checks.
void handle_requester_input(HandlerState& hs);
// A stat of "/" while mounted, a mount attempt while idle, nothing while a mount runs.
void start_server_check(HandlerState& hs);
// Whether a connection that was lost is to be mounted again without a packet asking for it
// (someone above still needs the server): idle, reachable, checks not cancelled, no HARD
// throttle, and a check period since the last attempt.
[[nodiscard]] bool remount_by_itself_due(const HandlerState& hs);

// Start a background refresh of root_attrs / space_info when it is due (mounted, reachable,
// none running, the copy at least CACHE_REFRESH_TICKS old).
void refresh_root_attrs(HandlerState& hs);
void refresh_space_info(HandlerState& hs);
// Keep what the server just said of the root or of its space, stamped with the tick.
void keep_root_attrs(HandlerState& hs, const nfs_stat_64& attrs);
void keep_space_info(HandlerState& hs, const nfs_statvfs_64& figures);

// True when the user's locale language is Italian.
bool prefer_italian();

// The signal mask of the requester's window (the one already open if any), 0 when none opens.
ULONG open_requester(HandlerState& hs, const char* title, const char* body, const char* gadgets);
// The chosen button (1 left, 0 right), -1 while none has been chosen.
LONG poll_requester(HandlerState& hs);
void close_requester(HandlerState& hs);

// Appends piece to the zero-ended text in a buffer of size bytes, every '%' doubled (the
// requester formats its texts), cutting silently what does not fit.
void append_requester_text(char* buffer, size_t size, const char* piece);
