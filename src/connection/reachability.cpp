/*
 * Tracks whether the NFS server answers, tells the user through a requester when it does not, and
 * refreshes the cached root attributes and space figures. Everything lives in HandlerState:
 * asynchronous calls set an in-flight flag, and their callbacks clear it, then store the result or
 * record the failure. An outage runs from mark_unreachable to mark_reachable; in between, a check
 * is a stat of "/" on a mounted connection or a new mount on an idle one. The callbacks do not
 * destroy the context they run in; they set reset_requested instead.
 */
#include "connection/reachability.h"

#include "connection/mount.h"
#include "connection/request.h"
#include "core/errors.h"
#include "core/log.h"
#include "net/nfs_status.h"
#include "platform/locale.h"

#include <cctype>
#include <cstring>

namespace {

void on_server_check_done(int status, NfsContext*, void* data, void* private_data) {
    HandlerState& hs = *static_cast<HandlerState*>(private_data);
    hs.check_in_flight = 0;
    if (status == 0) {
        keep_root_attrs(hs, *static_cast<const nfs_stat_64*>(data));
        if (hs.unreachable) mark_reachable(hs);
        return;
    }
    // A check the library gave up on leaves its context as untrustworthy as any timed-out call:
    // the next check runs on a fresh one, and is a mount.
    if (status == STATUS_INTERRUPTED && !hs.teardown) hs.reset_requested = 1;
    // Only a check that follows a Retry answer brings the requester back; other failed checks stay
    // silent.
    if (hs.unreachable && hs.requester_retry) reshow_requester_if_wanted(hs);
}

// What a failed refresh does: a time-out marks the server unreachable like a request's (not
// under HARD), and any connection failure condemns the context, as for a request.
void refresh_failed(HandlerState& hs, int status, ULONG started, const char* reason) {
    // Failures that do not map to ERROR_NO_DISK leave both the connection and the cached values as
    // they were.
    if (errno_to_dos_error(status) != ERROR_NO_DISK || hs.connection_state != MOUNTED) return;
    // connection_lost destroys the context before it sets IDLE, so a refresh completed by that
    // destruction still sees MOUNTED here; teardown keeps it from counting as a server time-out or
    // asking for another reset.
    const bool interrupted = status == STATUS_INTERRUPTED && !hs.teardown;
    if (interrupted && request_timed_out(hs, started) && !hs.unreachable && !hs.config.hard)
        mark_unreachable(hs, reason);
    if (!hs.teardown) hs.reset_requested = 1;
}

void on_root_refresh_done(int status, NfsContext*, void* data, void* private_data) {
    HandlerState& hs = *static_cast<HandlerState*>(private_data);
    hs.root_refresh_in_flight = 0;
    if (status == 0) return keep_root_attrs(hs, *static_cast<const nfs_stat_64*>(data));
    refresh_failed(hs, status, hs.root_refresh_started, "aggiornamento della radice scaduto");
}

void on_space_refresh_done(int status, NfsContext*, void* data, void* private_data) {
    HandlerState& hs = *static_cast<HandlerState*>(private_data);
    hs.space_refresh_in_flight = 0;
    if (status == 0) return keep_space_info(hs, *static_cast<const nfs_statvfs_64*>(data));
    refresh_failed(hs, status, hs.space_refresh_started,
                   "aggiornamento dello spazio libero scaduto");
}

// The in-flight flag keeps each kind of refresh to one call at a time, and during an outage the
// server checks do the probing instead.
bool refresh_due(const HandlerState& hs, WORD in_flight, ULONG cached_tick) {
    return hs.context && hs.connection_state == MOUNTED && !in_flight && !hs.unreachable &&
           !hs.teardown && hs.ticks - cached_tick >= CACHE_REFRESH_TICKS;
}

} // namespace

void mark_unreachable(HandlerState& hs, const char* reason) {
    hs.unreachable = 1;
    hs.checks_cancelled = 0;
    hs.requester_retry = 0;
    log_line(hs, "!! server non raggiungibile (%s): errori immediati fino al ritorno", reason);
    // No mount starts from here on, so the packets parked for one get the answer every packet
    // gets now.
    fail_mount_wait_queue(hs, ERROR_OBJECT_NOT_FOUND);
    // Zero signals mean no requester is showing. If one could not be opened the value stays zero,
    // so a later call tries again.
    if (hs.requester_signals == 0) show_unreachable_requester(hs);
}

void mark_reachable(HandlerState& hs) {
    hs.unreachable = 0;
    hs.requester_retry = 0;
    hs.checks_cancelled = 0;
    close_requester(hs);
    hs.requester_signals = 0;
    log_line(hs, "   server di nuovo raggiungibile");
}

// Appends to a string that must already be terminated. The body is a format string for
// BuildEasyRequestArgs, so each % is doubled to appear as itself: "5%" becomes "5%%". Stopping at
// size - 2 leaves room for a doubled % and the terminator: with size 10, the last character
// accepted goes to index 7, its second % to 8 and the terminator to 9. Longer text is cut.
void append_requester_text(char* buffer, size_t size, const char* piece) {
    size_t length = std::strlen(buffer);
    for (const char* p = piece; *p && length < size - 2; ++p) {
        buffer[length++] = *p;
        if (*p == '%') buffer[length++] = '%';
    }
    buffer[length] = '\0';
}

void show_unreachable_requester(HandlerState& hs) {
    const bool italian = prefer_italian();
    // The texts are built in the handler's state because requester_easy keeps pointers to them
    // after this function returns.
    char* title = hs.requester_title;
    char* body = hs.requester_body;
    title[0] = body[0] = '\0';
    append_requester_text(title, REQUESTER_TITLE_SIZE, hs.device_name);
    append_requester_text(title, REQUESTER_TITLE_SIZE, ": NFS");
    const char* server = hs.config.server ? hs.config.server->c_str() : "";
    const char* volume = hs.config.volume_name ? hs.config.volume_name->c_str() : "";
    const char* pieces[5] = {"The NFS server ", server, " does not answer.\n\nVolume ", volume,
                             ": requests fail until it is\nreachable again (checked every\n"
                             "few seconds).\n\nCancel: no more attempts until\nthe next access."};
    if (italian) {
        pieces[0] = "Il server NFS ";
        pieces[2] = " non risponde.\n\nVolume ";
        pieces[4] = ": le richieste falliscono finche'\nnon torna raggiungibile (controllo\n"
                    "ogni pochi secondi).\n\nAnnulla: niente altri tentativi\n"
                    "fino al prossimo accesso.";
    }
    for (const char* piece : pieces)
        append_requester_text(body, REQUESTER_BODY_SIZE, piece);
    hs.requester_signals =
        open_requester(hs, title, body, italian ? "Riprova|Annulla" : "Retry|Cancel");
}

void reshow_requester_if_wanted(HandlerState& hs) {
    hs.requester_retry = 0;
    if (hs.requester_signals == 0) show_unreachable_requester(hs);
}

void handle_requester_input(HandlerState& hs) {
    LONG answer = poll_requester(hs);
    if (answer < 0) return;
    // An answer has already freed the window in poll_requester, so its signal mask must go too.
    hs.requester_signals = 0;
    if (!hs.unreachable) return;
    if (answer == 1) {
        log_line(hs, "   Riprova: controllo del server");
        hs.requester_retry = 1;
        // The check or mount under way serves as the retry: with requester_retry set, its failure
        // shows the requester again.
        if (hs.check_in_flight || hs.connection_state == MOUNTING) return;
        start_server_check(hs);
        return;
    }
    log_line(hs, "   Annulla: niente controlli fino al prossimo accesso");
    // The next packet to reach ensure_mounted clears this together with unreachable, and is then
    // let through to a mounted connection or parked for a mount.
    hs.checks_cancelled = 1;
    hs.requester_retry = 0;
}

void start_server_check(HandlerState& hs) {
    // Set whether or not a check gets started, so remount_by_itself_due counts its interval from
    // the attempt.
    hs.last_check_tick = hs.ticks;
    switch (hs.connection_state) {
    case MOUNTED:
        if (!hs.context) return;
        if (hs.context->stat64_async("/", on_server_check_done, &hs) == 0)
            hs.check_in_flight = 1;
        else
            connection_lost(hs, "controllo del server non partito");
        return;
    case IDLE: start_mount(hs); return;
    case MOUNTING: return;
    }
}

// Covers an idle connection outside an outage. The throttle adds its own delay: held at tick 10,
// it blocks ticks 10 and 11 and lets go at 12.
bool remount_by_itself_due(const HandlerState& hs) {
    return hs.connection_state == IDLE && !hs.unreachable && !hs.checks_cancelled &&
           !mount_throttled(hs) && hs.ticks - hs.last_check_tick >= CHECK_INTERVAL_TICKS;
}

// Also called by a successful server check, which thereby postpones the next root refresh.
void keep_root_attrs(HandlerState& hs, const nfs_stat_64& attrs) {
    hs.root_attrs = attrs;
    hs.root_attrs_valid = 1;
    hs.root_attrs_tick = hs.ticks;
}

void keep_space_info(HandlerState& hs, const nfs_statvfs_64& figures) {
    hs.space_info = figures;
    hs.space_info_valid = 1;
    hs.space_info_tick = hs.ticks;
}

void refresh_root_attrs(HandlerState& hs) {
    if (!refresh_due(hs, hs.root_refresh_in_flight, hs.root_attrs_tick)) return;
    // Taken before the call so that refresh_failed can measure how long the request has been
    // waiting.
    hs.root_refresh_started = static_cast<ULONG>(coarse_seconds());
    if (hs.context->stat64_async("/", on_root_refresh_done, &hs) == 0)
        hs.root_refresh_in_flight = 1;
}

void refresh_space_info(HandlerState& hs) {
    if (!refresh_due(hs, hs.space_refresh_in_flight, hs.space_info_tick)) return;
    hs.space_refresh_started = static_cast<ULONG>(coarse_seconds());
    if (hs.context->statvfs64_async("/", on_space_refresh_done, &hs) == 0)
        hs.space_refresh_in_flight = 1;
}

bool prefer_italian() {
    Library* locale_base = OpenLibrary("locale.library", 38);
    if (locale_base == nullptr) return false;
    bool italian = false;
    if (Locale* locale = OpenLocale(nullptr)) {
        const char* language = locale->loc_LanguageName;
        // Compares the first three letters without regard to case, so "Italiano" matches. The &&
        // chain stops at the terminator of a shorter name.
        italian = language && std::tolower(UBYTE(language[0])) == 'i' &&
                  std::tolower(UBYTE(language[1])) == 't' &&
                  std::tolower(UBYTE(language[2])) == 'a';
        CloseLocale(locale);
    }
    CloseLibrary(locale_base);
    return italian;
}

namespace {
constexpr ULONG EASY_STRUCT_SIZE = 20;

ULONG window_signals(const Window* window) {
    return 1UL << window->UserPort->mp_SigBit;
}
} // namespace

ULONG open_requester(HandlerState& hs, const char* title, const char* body, const char* gadgets) {
    if (hs.requester_window) return window_signals(hs.requester_window);
    if (OpenLibrary("intuition.library", 37) == nullptr) return 0;
    // The system's record is 20 bytes; the host's, with its wider pointers, is read the same.
    hs.requester_easy = {EASY_STRUCT_SIZE, 0, title, body, gadgets};
    Window* window = BuildEasyRequestArgs(nullptr, &hs.requester_easy, 0, nullptr);
    // BuildEasyRequestArgs can return 0 or 1 in place of a window; neither may be stored or freed.
    if (reinterpret_cast<uintptr_t>(window) <= 1) return 0;
    hs.requester_window = window;
    return window_signals(window);
}

// Does not wait. Returns -1 while there is no requester or no answer yet, 1 for the left gadget
// (Retry) and 0 for the right one (Cancel). Other negative results count as Cancel.
LONG poll_requester(HandlerState& hs) {
    if (!hs.requester_window) return -1;
    LONG result = SysReqHandler(hs.requester_window, nullptr, false);
    if (result == -2) return -1;
    FreeSysRequest(hs.requester_window);
    hs.requester_window = nullptr;
    return result < 0 ? 0 : result;
}

// Leaves requester_signals alone; the caller clears it, as mark_reachable does.
void close_requester(HandlerState& hs) {
    if (!hs.requester_window) return;
    FreeSysRequest(hs.requester_window);
    hs.requester_window = nullptr;
}
