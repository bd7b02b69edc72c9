#include "process/main_loop.h"

#include "connection/mount.h"
#include "connection/reachability.h"
#include "core/log.h"
#include "net/socket_library.h"
#include "notify/notify_delivery.h"
#include "notify/notify_polling.h"
#include "platform/bsdsocket.h"
#include "process/dispatch.h"
#include "process/shutdown.h"

#include <cerrno>

namespace {

struct Turn {
    int fd = -1;
    int events = 0;
    ULONG mask = 0;
    LONG rc = 0;
    DosPacket* exit_packet = nullptr;
    bool end = false;
};

ULONG build_signal_mask(const HandlerState& hs) {
    ULONG mask = 1UL << hs.packet_port->mp_SigBit;
    if (hs.timer_open) mask |= 1UL << hs.timer_port->mp_SigBit;
    if (hs.notify_port) mask |= 1UL << hs.notify_port->mp_SigBit;
    return mask | hs.requester_signals;
}

// A wake-up that brought nothing: logged now and then, and slowed down once it keeps coming, so
// that a broken wait cannot spin the processor.
void note_empty_wakeup(HandlerState& hs, const Turn& turn) {
    ++hs.empty_wakeups;
    if (hs.empty_wakeups == 1 || hs.empty_wakeups % EMPTY_WAKEUP_LOG_EVERY == 0)
        log_line(hs, "!! attesa a vuoto x%lu: rc=%ld errno=%ld fd=%ld events=%lx",
                 (unsigned long)hs.empty_wakeups, long(turn.rc), long(errno), long(turn.fd),
                 (unsigned long)turn.events);
    if (hs.empty_wakeups > EMPTY_WAKEUP_DELAY_AFTER) Delay(1);
}

// A socket numbered beyond the wait's descriptor sets cannot be watched, and a connection on it
// would pass for a server that never answers. It is given up as a local failure instead: a
// mounted connection is lost, a mount fails its packets (under HARD they wait for the next
// one), and the next access tries again on a new socket.
void give_up_unwatchable_socket(HandlerState& hs, int fd) {
    log_line(hs, "!! socket %ld oltre i %ld descrittori di WaitSelect", long(fd),
             long(SOCKET_SET_SIZE));
    if (hs.connection_state == MOUNTED) {
        connection_lost(hs, "socket non sorvegliabile");
        return;
    }
    destroy_context(hs);
    hs.destroy_pending = 0;
    hs.connection_state = IDLE;
    if (!hold_for_hard_remount(hs)) fail_mount_wait_queue(hs, ERROR_NO_DISK);
}

// What to watch on the NFS socket this turn; a socket that vanished under a mounted connection
// loses the connection.
void choose_socket_watch(HandlerState& hs, Turn& turn) {
    if (!hs.context) return;
    if (!socket_library_open()) {
        if (hs.connection_state == MOUNTED) connection_lost(hs, "socket chiuso");
        return;
    }
    turn.fd = hs.context->get_fd();
    if (turn.fd < 0) {
        if (hs.connection_state == MOUNTED) connection_lost(hs, "socket chiuso");
        turn.fd = -1;
        return;
    }
    if (turn.fd >= SOCKET_SET_SIZE) {
        give_up_unwatchable_socket(hs, turn.fd);
        turn.fd = -1;
        return;
    }
    turn.events = hs.context->which_events();
}

// Socket traffic: completions run inside service(). A failure while a mount is under way stays
// with the mount, and a reset asked for meanwhile is moot: false then skips the reset step.
bool service_socket(HandlerState& hs, const Turn& turn) {
    if (hs.context->service(static_cast<int>(turn.rc)) >= 0) return true;
    log_line(hs, "!! nfs_service: %s", hs.context ? hs.context->get_error() : "-");
    if (hs.connection_state == MOUNTED) {
        connection_lost(hs, "errore sul socket");
        return true;
    }
    hs.reset_requested = 0;
    return false;
}

void act_on_reset(HandlerState& hs) {
    if (!hs.reset_requested) return;
    hs.reset_requested = 0;
    if (hs.connection_state == MOUNTED) connection_lost(hs, "richiesta fallita");
}

// The first parked packet starts a mount once nothing holds it back.
void start_waiting_mount(HandlerState& hs) {
    if (hs.connection_state == IDLE && !hs.unreachable && !IsListEmpty(&hs.mount_wait_queue) &&
        !mount_throttled(hs))
        start_mount(hs);
}

void destroy_if_pending(HandlerState& hs) {
    if (hs.destroy_pending && hs.context) destroy_context(hs);
    hs.destroy_pending = 0;
}

// The duties of one two-second tick, in their order. Returns true when the loop is to end.
bool run_tick_duties(HandlerState& hs, const Turn& turn) {
    hs.ticks += 1;
    // The client library runs its own time-outs only when serviced.
    if (hs.context && turn.fd >= 0) hs.context->service(0);
    if (hs.ticks % ORPHAN_CHECK_TICKS == 0) check_orphan(hs);
    if (hs.connection_state == MOUNTING &&
        hs.ticks - hs.mount_started_tick >= ULONG(hs.config.timeout + 1) / 2)
        mount_timed_out(hs);
    if (notify_poll_due(hs)) poll_notifications(hs);
    if (hs.unreachable && !hs.checks_cancelled && !hs.check_in_flight &&
        hs.connection_state != MOUNTING && hs.ticks - hs.last_check_tick >= CHECK_INTERVAL_TICKS)
        start_server_check(hs);
    // Registrations watch the server while no program may be using the volume: a connection
    // lost meanwhile is mounted again, and the polls go on.
    if (hs.notifications && remount_by_itself_due(hs)) start_server_check(hs);
    if (hs.quit_requested) {
        if (hs.notify_port) collect_notify_replies(hs);
        return true;
    }
    arm_tick(hs);
    return false;
}

bool tick_arrived(HandlerState& hs) {
    if (!hs.timer_open || GetMsg(hs.timer_port) == nullptr) return false;
    hs.timer_outstanding = 0;
    return true;
}

// Every message on the packet port, one at a time; an accepted end request stops the loop.
void drain_packet_port(HandlerState& hs, Turn& turn) {
    while (Message* message = GetMsg(hs.packet_port)) {
        auto* packet = reinterpret_cast<DosPacket*>(message->mn_Node.ln_Name);
        if (packet->dp_Type == ACTION_DIE || packet->dp_Type == ACTION_SHUTDOWN) {
            if (handle_end_request(hs, packet)) {
                turn.exit_packet = packet;
                turn.end = true;
                return;
            }
            continue;
        }
        dispatch_packet(hs, packet);
    }
}

Turn run_turn(HandlerState& hs) {
    Turn turn;
    turn.mask = build_signal_mask(hs);
    choose_socket_watch(hs, turn);
    turn.rc = wait_for_events(turn.fd, turn.events, &turn.mask);
    bool reset_step = true;
    if (turn.rc < 0 || (turn.rc == 0 && turn.mask == 0)) {
        note_empty_wakeup(hs, turn);
    } else {
        hs.empty_wakeups = 0;
        if (turn.rc > 0) reset_step = service_socket(hs, turn);
    }
    if (reset_step) act_on_reset(hs);
    if (hs.requester_signals & turn.mask) handle_requester_input(hs);
    destroy_if_pending(hs);
    if (tick_arrived(hs) && run_tick_duties(hs, turn)) {
        turn.end = true;
        return turn;
    }
    // After the tick, so that a tick that had already come does not count against a mount
    // that starts in its turn.
    start_waiting_mount(hs);
    if (hs.notify_port) collect_notify_replies(hs);
    drain_packet_port(hs, turn);
    return turn;
}

} // namespace

LONG wait_for_events(int fd, int events, ULONG* mask) {
    if (fd < 0) {
        *mask = Wait(*mask);
        return 0;
    }
    SocketSet read_set, write_set;
    socket_set_zero(&read_set);
    socket_set_zero(&write_set);
    if ((events & NFS_POLLIN && !socket_set_add(&read_set, fd)) ||
        (events & NFS_POLLOUT && !socket_set_add(&write_set, fd))) {
        *mask = 0;
        errno = EBADF;
        return -1;
    }
    LONG rc = WaitSelect(fd + 1, &read_set, &write_set, nullptr, nullptr, mask);
    if (rc < 0) {
        *mask = 0;
        return -1;
    }
    if (rc == 0) return 0;
    LONG ready = 0;
    if (socket_set_has(&read_set, fd)) ready |= NFS_POLLIN;
    if (socket_set_has(&write_set, fd)) ready |= NFS_POLLOUT;
    return ready;
}

void arm_tick(HandlerState& hs) {
    hs.timer_request->tr_node.io_Command = TR_ADDREQUEST;
    hs.timer_request->tr_time.tv_secs = TICK_SECONDS;
    hs.timer_request->tr_time.tv_micro = 0;
    SendIO(&hs.timer_request->tr_node);
    hs.timer_outstanding = 1;
}

DosPacket* run_main_loop(HandlerState& hs) {
    for (;;) {
        Turn turn = run_turn(hs);
        if (turn.end) return turn.exit_packet;
    }
}
