/*
 * Settles requests that needed the server: each result goes through one decision that answers the
 * packet, parks it until the connection is mounted again, or drops it when nobody waits.
 * start_request stamps the clocks that the time-out rule and the log use later. complete_request
 * and fail_request both lead into settle, which asks decide and carries out its verdict.
 * ERROR_NO_DISK is the code taken for a lost connection, and failure_count in the handler's state
 * counts such losses across requests until a success clears it.
 */
#include "connection/request.h"

#include "connection/mount.h"
#include "connection/reachability.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/reply.h"
#include "net/nfs_status.h"
#include "time/datestamp.h"

#include <new>

namespace {

enum class Outcome { Answer, Park, Drop };

uint64_t eclock_now() {
    EClockVal now;
    ReadEClock(&now);
    return (uint64_t(now.ev_hi) << 32) | now.ev_lo;
}

struct Decision {
    Outcome outcome;
    SIPTR res2;
};

// `interrupted`: the request's call failed with an interruption outside teardown, which may be
// the time-out.
Decision decide(HandlerState& hs, const PendingRequest& r, SIPTR res1, SIPTR res2,
                bool interrupted) {
    // Only ERROR_NO_DISK goes on to the retry rules. A success with res1 zero leaves the count as
    // it was.
    if (res2 != ERROR_NO_DISK) {
        if (res2 == 0 && res1 != 0) hs.failure_count = 0;
        return {Outcome::Answer, res2};
    }
    // Stands before the HARD branch, so even with HARD a loss found while no mount stands is
    // answered, not parked.
    if (hs.connection_state != MOUNTED && !hs.teardown) return {Outcome::Answer, ERROR_NO_DISK};
    if (hs.config.hard) {
        if (r.packet == nullptr) return {Outcome::Drop, 0};
        if (hs.shutting_down || r.no_retry) return {Outcome::Answer, ERROR_NO_DISK};
        if (!hs.teardown) hs.reset_requested = 1;
        hs.failure_count += 1;
        // Failures 1 to 15 park without a throttle. From the 16th on each one still parks but
        // restarts the throttle at the current tick; the equality test keeps the log to one line
        // per run of failures.
        if (hs.failure_count > RETRY_LIMIT - 1) {
            if (hs.failure_count == RETRY_LIMIT)
                log_line(hs, "   HARD=YES: %lu tentativi falliti, rimount ogni %d s",
                         (unsigned long)RETRY_LIMIT, 4);
            hs.remount_throttle = 1;
            hs.throttle_tick = hs.ticks;
        }
        return {Outcome::Park, 0};
    }
    // Tested before the check for a packet, so a request without one still marks the server
    // unreachable when it times out.
    if (interrupted && request_timed_out(hs, r.started)) {
        if (!hs.unreachable) mark_unreachable(hs, "richiesta scaduta");
        // A call the client library gave up on can leave its connection unusable (later calls
        // time out, some "timed-out" writes land): the next use runs on a fresh context.
        if (!hs.teardown) hs.reset_requested = 1;
        return {Outcome::Answer, ERROR_OBJECT_NOT_FOUND};
    }
    if (r.packet == nullptr) return {Outcome::Drop, 0};
    // No mount starts while the server is taken for unreachable: a packet parked now would wait
    // for ever (the calls the reset of a timed-out connection cancels end here).
    if (hs.shutting_down || r.no_retry || hs.failure_count >= RETRY_LIMIT || hs.unreachable)
        return {Outcome::Answer, ERROR_OBJECT_NOT_FOUND};
    // Losses 1 to 16 park; with the count at 16 the test above answers the next one.
    hs.failure_count += 1;
    if (!hs.teardown) hs.reset_requested = 1;
    return {Outcome::Park, 0};
}

} // namespace

int64_t coarse_seconds() {
    DateStamp now;
    DateStampNow(&now);
    return now_seconds(now);
}

void start_request(PendingRequest& request, HandlerState& hs, DosPacket* packet) {
    request.hs = &hs;
    request.packet = packet;
    request.started = coarse_seconds();
    if (logging_on(hs) && hs.eclock_frequency != 0) {
        request.rpc_at_start = hs.rpc_count;
        request.eclock_at_start = eclock_now();
    }
}

namespace {

void settle(RequestPtr request, SIPTR res1, SIPTR res2, bool interrupted) {
    HandlerState& hs = *request->hs;
    // Runs even when there is no packet, because decide also updates the failure count, the reset
    // request and the unreachable mark.
    Decision d = decide(hs, *request, res1, res2, interrupted);
    DosPacket* packet = request->packet;
    if (d.outcome == Outcome::Drop || packet == nullptr) return;

    // Logged before the reply, since the packet is its sender's again afterwards. At 1000000 clock
    // ticks a second, 2500000 elapsed ticks print as 2500 ms.
    if (logging_on(hs) && hs.eclock_frequency != 0) {
        uint64_t elapsed = eclock_now() - request->eclock_at_start;
        log_line(hs, "   %4ld: rpc=%lu t=%lums", long(packet->dp_Type),
                 (unsigned long)(hs.rpc_count - request->rpc_at_start),
                 (unsigned long)(elapsed * 1000 / hs.eclock_frequency));
    }
    if (d.outcome == Outcome::Park) {
        log_line(hs, "   %ld: connessione caduta, richiesta rifatta dopo il rimount",
                 long(packet->dp_Type));
        park_for_mount(hs, packet);
        return;
    }
    // A failure of these two types goes out through reply_failure with the error alone; res1 is
    // not passed on.
    bool failure_64 = packet->dp_Type == ACTION_SEEK64 || packet->dp_Type == ACTION_SET_FILE_SIZE64;
    if (d.res2 != 0 && failure_64)
        reply_failure(hs, packet, static_cast<LONG>(d.res2));
    else
        reply_packet(hs, packet, res1, d.res2);
}

} // namespace

void complete_request(RequestPtr request, SIPTR res1, SIPTR res2) {
    settle(std::move(request), res1, res2, false);
}

void fail_request(RequestPtr request, SIPTR res1, int status) {
    fail_request(std::move(request), res1, status, errno_to_dos_error(status));
}

void fail_request(RequestPtr request, SIPTR res1, int status, LONG error) {
    // The handler is read here, before the record is moved away. The flag matters only when error
    // is ERROR_NO_DISK, as decide answers other codes first.
    const bool interrupted = status == STATUS_INTERRUPTED && !request->hs->teardown;
    settle(std::move(request), res1, error, interrupted);
}

bool request_timed_out(HandlerState& hs, int64_t started) {
    auto elapsed = static_cast<unsigned long>(coarse_seconds() - started);
    // TIMEOUT=10 gives a limit of 9, so 9 counted seconds are already a time-out; 1 and 2 both
    // give 1.
    long limit = hs.config.timeout < 2 ? 1 : hs.config.timeout - 1;
    if (elapsed >= static_cast<unsigned long>(limit)) return true;
    log_line(hs, "!! EINTR dopo %lu s (TIMEOUT=%ld): %s", elapsed, long(hs.config.timeout),
             hs.context ? hs.context->get_error() : "-");
    return false;
}
