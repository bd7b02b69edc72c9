#include "connection/mount.h"

#include "connection/reachability.h"
#include "core/log.h"
#include "core/reply.h"
#include "net/nfs_status.h"
#include "net/socket_library.h"

namespace {

DosPacket* packet_of(MinNode* node) {
    return reinterpret_cast<DosPacket*>(reinterpret_cast<Message*>(node)->mn_Node.ln_Name);
}

// A mount the user asked for with Retry failed: the requester comes back.
void reshow_after_failed_retry(HandlerState& hs) {
    if (hs.unreachable && hs.requester_retry) reshow_requester_if_wanted(hs);
}

// A mount the server never answered: the packets fail (205 once the server is taken for
// unreachable) or, under HARD, wait for the next mount.
void give_up_unanswered_mount(HandlerState& hs) {
    const HandlerConfig& c = hs.config;
    log_line(hs, "!! mount %s:%s: nessuna risposta in %ld s", c.server->c_str(),
             c.export_path->c_str(), long(c.timeout));
    if (!hs.unreachable && !c.hard) mark_unreachable(hs, "mount senza risposta");
    hs.connection_state = IDLE;
    if (hold_for_hard_remount(hs)) return;
    fail_mount_wait_queue(hs, hs.unreachable ? ERROR_OBJECT_NOT_FOUND : ERROR_NO_DISK);
    reshow_after_failed_retry(hs);
}

void count_rpc_call(void* private_data) {
    auto* hs = static_cast<HandlerState*>(private_data);
    hs->rpc_count += 1;
}

void configure(HandlerState& hs, NfsContext& context) {
    const HandlerConfig& c = hs.config;
    context.set_version(3);
    context.set_uid(c.uid);
    context.set_gid(c.gid);
    context.set_timeout(c.timeout * 1000);
    if (!c.hard) context.set_retrans(0);
    context.set_readmax(static_cast<uint64_t>(c.rsize));
    context.set_writemax(static_cast<uint64_t>(c.wsize));
    // The library's own reconnection would spin on a dead server; a lost connection is the
    // handler's to remount, on a fresh context.
    context.set_autoreconnect(0);
    if (logging_on(hs)) context.set_call_counter(count_rpc_call, &hs);
}

void on_mount_done(int status, NfsContext* context, void* data, void* private_data) {
    HandlerState& hs = *static_cast<HandlerState*>(private_data);
    // Cancelled by the destruction of its context: whoever destroys it decides what becomes of
    // the waiting packets (a mount time-out fails them with its own error, the exit with 218).
    if (hs.teardown) return;
    const HandlerConfig& c = hs.config;
    if (status == 0) {
        log_line(hs, "   mount %s:%s OK (readmax=%lu)", c.server->c_str(), c.export_path->c_str(),
                 (unsigned long)context->get_readmax());
        if (const char* why = context->no_delay_error(); why && !hs.no_delay_refusal_logged) {
            log_line(hs, "!! TCP_NODELAY non disponibile: %s", why);
            hs.no_delay_refusal_logged = 1;
        }
        hs.connection_state = MOUNTED;
        // The outage is over only now, whatever mounts failed on the way: the next one is
        // announced again, and its first remount is not held back.
        hs.remount_throttle = 0;
        if (hs.unreachable) mark_reachable(hs);
        // Take the queue over first: a re-dispatched packet may park itself again.
        MinList waiting;
        NewMinList(&waiting);
        while (MinNode* node = RemHead(&hs.mount_wait_queue))
            AddTail(&waiting, node);
        while (MinNode* node = RemHead(&waiting))
            run_waiting_packet(hs, packet_of(node));
        return;
    }
    // The client library times the mount's own calls out after the same time-out, on the tick
    // just before the mount time-out would be looked at: that is a server that does not answer,
    // not a mount the server refused.
    if (status == STATUS_INTERRUPTED) {
        give_up_unanswered_mount(hs);
        hs.destroy_pending = 1; // not here, inside the library's callback
        return;
    }
    log_line(hs, "!! mount %s:%s fallito: %s", c.server->c_str(), c.export_path->c_str(),
             data ? static_cast<const char*>(data) : "?");
    hs.connection_state = IDLE;
    hs.destroy_pending = 1;
    if (hold_for_hard_remount(hs)) return;
    fail_mount_wait_queue(hs, ERROR_NO_DISK);
    reshow_after_failed_retry(hs);
}

} // namespace

bool mount_throttled(const HandlerState& hs) {
    return hs.remount_throttle && hs.ticks - hs.throttle_tick <= 1;
}

bool ensure_mounted(HandlerState& hs, DosPacket* packet) {
    if (hs.unreachable) {
        if (!hs.checks_cancelled) {
            reply_failure(hs, packet, ERROR_OBJECT_NOT_FOUND);
            return false;
        }
        hs.checks_cancelled = 0;
        hs.unreachable = 0;
        log_line(hs, "   nuovo tentativo di accesso al server");
    }
    if (hs.connection_state == MOUNTED) return true;
    park_for_mount(hs, packet);
    if (hs.connection_state == MOUNTING) return false;
    if (mount_throttled(hs)) return false;
    start_mount(hs);
    return false;
}

void park_for_mount(HandlerState& hs, DosPacket* packet) {
    AddTail(&hs.mount_wait_queue, reinterpret_cast<MinNode*>(packet->dp_Link));
}

void start_mount(HandlerState& hs) {
    if (open_socket_library() != 0) {
        log_line(hs, "!! bsdsocket.library non disponibile");
        fail_mount_wait_queue(hs, ERROR_NO_DISK);
        return;
    }
    // A context whose failed mount is still to be destroyed is not used again.
    if (hs.context && hs.destroy_pending) destroy_context(hs);
    hs.destroy_pending = 0;
    if (!hs.context) {
        hs.context = nfs_backend().init_context();
        if (!hs.context) {
            fail_mount_wait_queue(hs, ERROR_NO_FREE_STORE);
            return;
        }
        configure(hs, *hs.context);
    }
    const HandlerConfig& c = hs.config;
    log_line(hs, "   mount %s:%s ...", c.server->c_str(), c.export_path->c_str());
    // The callback may run before the call returns; the state is set first so that it finds
    // the mount under way.
    hs.mount_started_tick = hs.ticks;
    hs.connection_state = MOUNTING;
    if (hs.context->mount_async(c.server->c_str(), c.export_path->c_str(), on_mount_done, &hs) == 0)
        return;
    hs.connection_state = IDLE;
    log_line(hs, "!! nfs_mount_async: %s", hs.context->get_error());
    destroy_context(hs);
    if (!hold_for_hard_remount(hs)) fail_mount_wait_queue(hs, ERROR_NO_DISK);
}

void mount_timed_out(HandlerState& hs) {
    give_up_unanswered_mount(hs);
    destroy_context(hs);
    hs.destroy_pending = 0;
}

bool hold_for_hard_remount(HandlerState& hs) {
    if (!hs.config.hard || hs.shutting_down || IsListEmpty(&hs.mount_wait_queue)) return false;
    if (!hs.remount_throttle)
        log_line(hs, "   HARD=YES: richieste in attesa, nuovo mount fra qualche secondo");
    hs.remount_throttle = 1;
    hs.throttle_tick = hs.ticks;
    return true;
}

void connection_lost(HandlerState& hs, const char* reason) {
    log_line(hs, "!! connessione persa (%s): reset, rimount al prossimo accesso", reason);
    destroy_context(hs);
    hs.connection_state = IDLE;
    hs.destroy_pending = 0;
}

LONG fail_mount_wait_queue(HandlerState& hs, LONG error) {
    LONG count = 0;
    while (MinNode* node = RemHead(&hs.mount_wait_queue)) {
        reply_failure(hs, packet_of(node), error);
        ++count;
    }
    return count;
}

void destroy_context(HandlerState& hs) {
    if (!hs.context) return;
    // Listings and file handles belong to this context: they go first, and are made again on
    // the next one as they are needed.
    if (hs.hooks.context_ending) hs.hooks.context_ending(hs);
    hs.teardown = 1;
    // Outstanding calls complete inside the destruction; they find no context to use.
    std::unique_ptr<NfsContext> dying = std::move(hs.context);
    dying.reset();
    hs.check_in_flight = 0;
    hs.root_refresh_in_flight = 0;
    hs.space_refresh_in_flight = 0;
    hs.teardown = 0;
}
