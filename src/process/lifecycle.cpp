#include "process/lifecycle.h"

#include "process/handler_settings.h"

#include "connection/mount.h"
#include "connection/reachability.h"
#include "core/log.h"
#include "core/reply.h"
#include "core/version.h"
#include "net/socket_library.h"
#include "notify/notifications.h"
#include "objects/locks.h"
#include "objects/objects_state.h"
#include "objects/open_files.h"
#include "process/dispatch.h"
#include "process/main_loop.h"
#include "time/zone_sources.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Requests above the threshold get memory of their own instead of a share of a puddle; exec
// requires the threshold not to exceed the puddle size.
constexpr ULONG POOL_PUDDLE_SIZE = 32 * 1024;
constexpr ULONG POOL_THRESHOLD = 8 * 1024;

// DOS links a packet to its message through ln_Name, which holds the packet's address and not a
// name. The message must not be null.
DosPacket* packet_of(Message* message) {
    return reinterpret_cast<DosPacket*>(message->mn_Node.ln_Name);
}

// The device name without colon, at most 63 characters; the DeviceNode's own name when the
// start-up packet brings none.
void take_device_name(HandlerState& hs, BSTR name) {
    std::string_view given = bstr_view(name).substr(0, sizeof hs.device_name - 1);
    // "NFS0:" becomes "NFS0". Without a colon find returns npos and the whole name stays; a name
    // of just ":" becomes empty and takes the fallback below.
    given = given.substr(0, given.find(':'));
    std::memcpy(hs.device_name, given.data(), given.size());
    hs.device_name[given.size()] = '\0';
    if (given.empty() && hs.device_node && hs.device_node->dn_Name) {
        std::string_view own =
            bstr_view(hs.device_node->dn_Name).substr(0, sizeof hs.device_name - 1);
        std::memcpy(hs.device_name, own.data(), own.size());
        hs.device_name[own.size()] = '\0';
    }
}

// The zone is chosen before the start-up is answered, so that the front ends find it with the
// options (process/handler_settings.h); what the choice says is logged after the announcement.
std::vector<std::string> choose_time_zone(HandlerState& hs) {
    const char* option = hs.config.tz ? hs.config.tz->c_str() : nullptr;
    std::vector<std::string> said;
    hs.zone = select_time_zone(option, system_zone_sources(),
                               [&said](const char* line) { said.emplace_back(line); });
    return said;
}

const char* yes_no(WORD flag) {
    return flag ? "YES" : "NO";
}

// Needs parsed options: volume_name, server and export_path are dereferenced without a test. The
// umask is printed in octal, so a value of 18 shows as 022.
void log_configuration(HandlerState& hs, bool volume_created) {
    const HandlerConfig& c = hs.config;
    log_line(hs, "   device=%s volume=%s server=%s export=%s uid=%ld gid=%ld rsize=%ld",
             hs.device_name, c.volume_name->c_str(), c.server->c_str(), c.export_path->c_str(),
             long(c.uid), long(c.gid), long(c.rsize));
    if (!volume_created) log_line(hs, "!! impossibile creare il volume %s", c.volume_name->c_str());
    log_line(hs,
             "   timeout=%ld case=%s charset=%s sync=%s readonly=%s notifypoll=%ld par=%ld "
             "umask=%03lo",
             long(c.timeout), c.case_sensitive ? "SENSITIVE" : "INSENSITIVE",
             c.charset_raw ? "RAW" : "LATIN1", yes_no(c.sync), c.read_only ? "si" : "no",
             long(c.notify_poll), long(c.par), (unsigned long)c.umask);
    log_line(hs, "   uaemeta=%s uaefsdb=%s hard=%s", yes_no(c.uaemeta), yes_no(c.uaefsdb),
             yes_no(c.hard));
    log_line(hs, "   indirizzi: processo=%08lx porta=%08lx devnode=%08lx volnode=%08lx",
             (unsigned long)(uintptr_t)hs.process, (unsigned long)(uintptr_t)hs.packet_port,
             (unsigned long)(uintptr_t)hs.device_node, (unsigned long)(uintptr_t)hs.volume_node);
}

// The tick: a port, a request on it and the timer device. Without any of them the handler runs
// without ticks and keeps what it did create until exit.
void open_timer(HandlerState& hs) {
    hs.timer_port = CreateMsgPort();
    if (hs.timer_port == nullptr) return;
    hs.timer_request =
        reinterpret_cast<timerequest*>(CreateIORequest(hs.timer_port, sizeof(timerequest)));
    if (hs.timer_request == nullptr) return;
    if (OpenDevice("timer.device", UNIT_VBLANK, &hs.timer_request->tr_node, 0) != 0) return;
    // Set only after OpenDevice succeeded; the main loop and close_timer go by this flag, not by
    // the port or the request.
    hs.timer_open = 1;
    EClockVal now;
    // The return value is the number of E-clock counts per second; the reading stored in now is
    // not used.
    hs.eclock_frequency = ReadEClock(&now);
    arm_tick(hs);
}

// Start-up steps up to the answer of the start-up packet. False when the start-up failed; the
// packet has then been answered and everything made on the way released.
bool start_up(HandlerState& hs, DosPacket* startup, std::vector<std::string>& zone_lines) {
    hs.device_node = BADDR<DeviceNode>(startup->dp_Arg3);
    take_device_name(hs, startup->dp_Arg1);
    hs.pool = CreatePool(MEMF_PUBLIC, POOL_PUDDLE_SIZE, POOL_THRESHOLD);
    if (hs.pool && hs.device_node) hs.packet_port = CreateMsgPort();
    LONG refusal = ERROR_BAD_TEMPLATE;
    if (hs.packet_port == nullptr ||
        !parse_options(hs.config, hs.device_node->dn_Startup, hs.device_name, &refusal)) {
        DeleteMsgPort(hs.packet_port);
        hs.packet_port = nullptr;
        ReplyPkt(startup, DOSFALSE, refusal);
        DeletePool(hs.pool);
        return false;
    }
    install_assertion_hook(hs);
    zone_lines = choose_time_zone(hs);
    publish_handler_settings(hs.process, {hs.config, hs.zone});
    hs.device_node->dn_Task = hs.packet_port;
    ReplyPkt(startup, DOSTRUE, 0);
    return true;
}

void announce(HandlerState& hs, const std::vector<std::string>& zone_lines) {
    bool volume_created = create_volume_node(hs);
    if (volume_created) post_disk_event(true);
    log_line(hs, "==== %s avviato ====", corvane::version_text());
    for (const std::string& line : zone_lines)
        log_line(hs, "%s", line.c_str());
    log_configuration(hs, volume_created);
    hs.notify_port = CreateMsgPort();
    open_timer(hs);
}

// Packets that arrive while the handler is ending are answered "not mounted".
void refuse_waiting_packets(HandlerState& hs, bool log_each) {
    while (Message* message = GetMsg(hs.packet_port)) {
        DosPacket* packet = packet_of(message);
        if (log_each)
            log_line(hs, "   in pausa: rifiutato %ld da '%s'", long(packet->dp_Type),
                     sender_name(packet->dp_Port).c_str());
        reply_failure(hs, packet, ERROR_DEVICE_NOT_MOUNTED);
    }
}

void close_timer(HandlerState& hs) {
    if (hs.timer_open) {
        // A request still with the device must be aborted and then waited for, because AbortIO
        // alone does not take it back. After a tick was received and not armed again the flag is
        // 0, and there is nothing to wait for.
        if (hs.timer_outstanding) {
            AbortIO(&hs.timer_request->tr_node);
            WaitIO(&hs.timer_request->tr_node);
            hs.timer_outstanding = 0;
        }
        hs.eclock_frequency = 0;
        CloseDevice(&hs.timer_request->tr_node);
        hs.timer_open = 0;
    }
    // With or without a tick, no requester outlives the handler.
    close_requester(hs);
    DeleteIORequest(&hs.timer_request->tr_node);
    hs.timer_request = nullptr;
    DeleteMsgPort(hs.timer_port);
    hs.timer_port = nullptr;
}

// exit_packet is null when the loop ended through quit_requested instead of an end request; then
// no final answer is sent and dn_Task keeps its value.
void exit_sequence(HandlerState& hs, DosPacket* exit_packet) {
    close_timer(hs);
    hs.shutting_down = 1;
    if (fail_mount_wait_queue(hs, ERROR_DEVICE_NOT_MOUNTED) > 0) {
        log_line(hs, "   risposto alle richieste in attesa, pausa di 1 s");
        // Delay counts fiftieths of a second, so 10 rounds of 5 make one second. Each round
        // refuses what senders have sent since the last one; if nobody was waiting for a mount,
        // the pause is skipped.
        for (int round = 0; round < 10; ++round) {
            Delay(5);
            refuse_waiting_packets(hs, true);
        }
    }
    remove_all_notifications(hs);
    free_all_locks(hs);
    free_all_open_files(hs); // each close is sent, not waited for
    log_line(hs, "   totale RPC inviate: %lu", (unsigned long)hs.rpc_count);
    // The closes above are sent through the context, and the context uses the socket library, so
    // the three steps keep this order.
    destroy_context(hs);
    close_socket_library();
    remove_volume_node(hs);
    log_line(hs, "==== uscita (%s) ====",
             exit_packet == nullptr               ? "orfano"
             : exit_packet->dp_Type == ACTION_DIE ? "ACTION_DIE"
                                                  : "ACTION_SHUTDOWN");
    close_log(hs);

    // From here no other task may reach the ports until the process has ended.
    Forbid();
    hs.config.log_path.reset();
    // The log is closed by now, hence no logging of these refusals.
    refuse_waiting_packets(hs, false);
    if (exit_packet) {
        // Cleared before the reply, so that DOS does not send to the port deleted below; with a
        // null dn_Task the next access starts a new handler process.
        hs.device_node->dn_Task = nullptr;
        ReplyPkt(exit_packet, DOSTRUE, 0);
    }
    // Takes what is left just before the port goes: a message still queued on a deleted port would
    // never be answered.
    while (Message* message = GetMsg(hs.packet_port))
        ReplyPkt(packet_of(message), DOSFALSE, ERROR_ACTION_NOT_KNOWN);
    DeleteMsgPort(hs.packet_port);
    DeleteMsgPort(hs.notify_port);
    DeletePool(hs.pool);
}

// What an ending context made goes with it.
void release_context_objects(HandlerState& hs) {
    close_all_listings(hs);
    drop_file_handles(hs);
}

// An answered packet's sent change is no longer to be recognised, and the packets waiting behind
// it on its file may run.
void packet_answered(HandlerState& hs, AnsweredPacket packet) {
    forget_sent_change(hs, packet);
    file_packet_answered(hs, packet);
}

void install_hooks(HandlerState& hs) {
    hs.hooks.run_packet = dispatch_packet;
    hs.hooks.packet_answered = packet_answered;
    hs.hooks.context_ending = release_context_objects;
    hs.hooks.path_changed = notify_changed_path;
    hs.hooks.metadata_files_changed = notify_metadata_files_changed;
}

} // namespace

// Needs the packet port and the parsed volume name. The node is filled in completely before it is
// added, because other tasks can find it as soon as the list is unlocked.
bool create_volume_node(HandlerState& hs) {
    DosList* volume = MakeDosEntry(hs.config.volume_name->c_str(), DLT_VOLUME);
    if (volume == nullptr) return false;
    volume->dol_Task = hs.packet_port;
    DateStampNow(&volume->dol_VolumeDate);
    volume->dol_DiskType = ID_NFS_DISK;
    LockDosList(LDF_VOLUMES | LDF_WRITE);
    LONG added = AddDosEntry(volume);
    UnLockDosList(LDF_VOLUMES | LDF_WRITE);
    // AddDosEntry refuses a name that is already taken; the node is then still ours to free, and
    // volume_node stays null.
    if (!added) {
        FreeDosEntry(volume);
        return false;
    }
    hs.volume_node = volume;
    return true;
}

// RemDosEntry only unlinks the node, so it is freed separately after the unlock. A null
// volume_node makes this a no-op, without a disk event.
void remove_volume_node(HandlerState& hs) {
    if (hs.volume_node == nullptr) return;
    LockDosList(LDF_VOLUMES | LDF_WRITE);
    RemDosEntry(hs.volume_node);
    UnLockDosList(LDF_VOLUMES | LDF_WRITE);
    FreeDosEntry(hs.volume_node);
    hs.volume_node = nullptr;
    post_disk_event(false);
}

void post_disk_event(bool inserted) {
    MsgPort* port = CreateMsgPort();
    if (port == nullptr) return;
    auto* io = reinterpret_cast<IOStdReq*>(CreateIORequest(port, sizeof(IOStdReq)));
    if (io && OpenDevice("input.device", 0, reinterpret_cast<IORequest*>(io), 0) == 0) {
        InputEvent event{};
        event.ie_Class = inserted ? IECLASS_DISKINSERTED : IECLASS_DISKREMOVED;
        io->io_Command = IND_WRITEEVENT;
        io->io_Data = &event;
        io->io_Length = sizeof event;
        // DoIO returns only when the request is finished, which lets the event live on the stack.
        DoIO(reinterpret_cast<IORequest*>(io));
        CloseDevice(reinterpret_cast<IORequest*>(io));
    }
    DeleteIORequest(reinterpret_cast<IORequest*>(io));
    DeleteMsgPort(port);
}

void handler_main() {
    auto* self = reinterpret_cast<Process*>(FindTask(nullptr));
    Library* dos_base = OpenLibrary("dos.library", 39);
    if (dos_base == nullptr) {
        // Without dos.library nobody can be answered: take the start-up message and end.
        WaitPort(&self->pr_MsgPort);
        GetMsg(&self->pr_MsgPort);
        return;
    }
    auto hs = std::make_unique<HandlerState>();
    (void)objects_state(*hs); // made with the state, so that no later use has to
    hs->process = self;
    install_hooks(*hs);
    self->pr_WindowPtr = reinterpret_cast<APTR>(-1);
    NewMinList(&hs->mount_wait_queue);
    WaitPort(&self->pr_MsgPort);
    DosPacket* startup = packet_of(GetMsg(&self->pr_MsgPort));
    std::vector<std::string> zone_lines;
    if (start_up(*hs, startup, zone_lines)) {
        announce(*hs, zone_lines);
        DosPacket* exit_packet = run_main_loop(*hs);
        withdraw_handler_settings(hs->process);
        exit_sequence(*hs, exit_packet);
    }
    CloseLibrary(dos_base);
}
