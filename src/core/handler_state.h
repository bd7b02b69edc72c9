// The one record a handler process keeps: its ports and device entries, the configuration, the
// connection, the lists of locks, open files and notifications with their counts, the tick
// counter and the log. The handler's entry owns it; everything else receives it by reference.
#pragma once

#include "core/config.h"
#include "platform/devices.h"
#include "platform/dos.h"
#include "platform/intuition.h"
#include "time/time_zone.h"

#include "metadata/lookup_cache.h"
#include "net/nfs_client.h"

#include <memory>
#include <string>
#include <vector>

struct LockEntry;
struct OpenFile;
struct NotifyEntry;
struct HandlerState;

// What a layer above keeps for the handler derives from this, so that the handler's state
// frees it with itself without knowing its record.
struct LayerState {
    virtual ~LayerState() = default;
};

// A packet that has been answered: it is its sender's again, who may already have freed or
// reused it, so only its address is left to compare.
class AnsweredPacket {
  public:
    explicit AnsweredPacket(const DosPacket* packet) : address_(packet) {}
    bool is(const DosPacket* packet) const { return packet == address_; }

  private:
    const void* address_;
};

// The calls the connection and the objects make into the layers above them. Each may be
// nullptr (a test that builds only part of the handler), and is then simply not called.
struct HandlerHooks {
    // Runs a packet that waited (for a mount, or behind another packet on its file) from the
    // start, as if it had just arrived.
    void (*run_packet)(HandlerState& hs, DosPacket* packet) = nullptr;
    // After every answer, so that packets waiting behind the answered one may run.
    void (*packet_answered)(HandlerState& hs, AnsweredPacket packet) = nullptr;
    // The context is about to be destroyed: every listing and file handle made on it is let go,
    // while the context still exists.
    void (*context_ending)(HandlerState& hs) = nullptr;
    // The handler changed the object at path (a Latin-1 server path), or the directory holding it.
    void (*path_changed)(HandlerState& hs, const std::string& path) = nullptr;
    // The metadata files' write-back alone changed the directory at dir, from the attributes
    // before to those after, nobody else's change between its steps: nothing a program sees.
    void (*metadata_files_changed)(HandlerState& hs, const std::string& dir,
                                   const nfs_stat_64& before, const nfs_stat_64& after) = nullptr;
};

// The reachability requester's texts, terminating zero included.
constexpr size_t REQUESTER_TITLE_SIZE = 80;
constexpr size_t REQUESTER_BODY_SIZE = 400;

enum ConnectionState : LONG {
    IDLE = 0,
    MOUNTING = 1,
    MOUNTED = 2,
};

struct HandlerState {
    // the reachability requester
    Window* requester_window = nullptr;
    EasyStruct requester_easy{};
    char requester_title[REQUESTER_TITLE_SIZE] = {};
    char requester_body[REQUESTER_BODY_SIZE] = {};

    Process* process = nullptr;
    MsgPort* packet_port = nullptr;
    DeviceNode* device_node = nullptr;
    DosList* volume_node = nullptr;
    WORD teardown = 0;
    char device_name[64] = {};
    std::unique_ptr<NfsContext> context;
    WORD check_in_flight = 0;
    WORD root_refresh_in_flight = 0;
    WORD space_refresh_in_flight = 0;
    ConnectionState connection_state = IDLE;
    WORD destroy_pending = 0;
    ULONG ticks = 0;
    ULONG mount_started_tick = 0;
    MinList mount_wait_queue{};
    LockEntry* locks = nullptr;
    LONG lock_count = 0;
    OpenFile* open_files = nullptr;
    LONG open_file_count = 0;
    ULONG rpc_count = 0;
    ULONG eclock_frequency = 0;
    LONG notify_messages_out = 0;
    WORD quit_requested = 0;
    HandlerConfig config;
    WORD unreachable = 0;
    WORD checks_cancelled = 0;
    WORD requester_retry = 0;
    ULONG requester_signals = 0;
    ULONG last_check_tick = 0;
    WORD reset_requested = 0;
    WORD shutting_down = 0;
    ULONG failure_count = 0;
    WORD remount_throttle = 0;
    // A stack without TCP_NODELAY refuses it on every connection: told once.
    WORD no_delay_refusal_logged = 0;
    ULONG throttle_tick = 0;
    ULONG root_refresh_started = 0;
    ULONG space_refresh_started = 0;
    nfs_stat_64 root_attrs{};
    WORD root_attrs_valid = 0;
    ULONG root_attrs_tick = 0;
    nfs_statvfs_64 space_info{};
    WORD space_info_valid = 0;
    ULONG space_info_tick = 0;
    BPTR log_file = 0;
    NotifyEntry* notifications = nullptr;
    LONG notify_count = 0;
    MsgPort* notify_port = nullptr;
    // The poll pass under way: the next registration to poll and the stats in flight.
    NotifyEntry* notify_poll_next = nullptr;
    LONG notify_polls_in_flight = 0;
    WORD orphan_report_pending = 1;
    // Amiga attributes of recently listed directories and looked-up objects, and the paths
    // created lately; made on first use.
    std::unique_ptr<MetaCaches> meta_caches;
    // The objects layer's own (objects/objects_state.h).
    std::unique_ptr<LayerState> objects;

    // The zone local times are shown in, chosen once at start-up.
    ZoneRule zone{};
    // Where the handler's dynamic memory comes from.
    APTR pool = nullptr;

    // The two-second tick.
    MsgPort* timer_port = nullptr;
    timerequest* timer_request = nullptr;
    WORD timer_open = 0;
    WORD timer_outstanding = 0;
    ULONG empty_wakeups = 0;

    // Where the lower layers call up into the ones above them; installed by the handler's
    // entry.
    HandlerHooks hooks;
};

constexpr LONG TICK_SECONDS = 2;

// Tells change notification that the handler changed the object at path, and so its directory.
inline void notify_path_changed(HandlerState& hs, const std::string& path) {
    if (hs.hooks.path_changed) hs.hooks.path_changed(hs, path);
}
