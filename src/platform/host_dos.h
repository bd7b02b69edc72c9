// The client side of the packet protocol, as dos.library offers it to programs: start a handler
// from a mount entry, find devices and volumes, send packets and wait for their answers. The
// shell and the tests are its clients; none of them reaches into a handler's state.
#pragma once

#include "platform/dos.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

struct PacketResult {
    SIPTR res1 = 0;
    SIPTR res2 = 0;
};

// A mount entry: the device's name (without colon), its start-up string as written in the
// entry (quotes included, as dos.library stores it) and the handler's start-up entry.
struct MountEntry {
    std::string device_name;
    std::string startup;
    ProcessEntry handler;
    // A mount entry may carry a plain number instead of a start-up string.
    std::optional<BPTR> startup_value;
    // The name the start-up packet carries; by default the device name with its colon.
    std::optional<std::string> startup_name;
};

struct StartedHandler {
    PacketResult startup_reply; // the handler's answer to the start-up packet
    DeviceNode* node = nullptr; // in the device list while the handler may serve it
    Process* process = nullptr;
    BSTR startup_string = 0; // the start-up BSTR made for the node; freed with it
};

// Makes the DeviceNode, adds it to the device list, starts the handler process, sends it the
// start-up packet and waits for the answer. When the handler refuses, its process is waited for
// and the node is taken out of the list and freed; node and process are then nullptr. A name or
// start-up string that makes no BSTR (make_bstr) starts nothing: the reply is DOSFALSE with
// ERROR_LINE_TOO_LONG.
StartedHandler start_handler(const MountEntry& entry);

// Waits for a handler process to end after it accepted ACTION_DIE (or was orphaned), then takes
// its DeviceNode out of the list (if still there) and frees it.
void finish_handler(StartedHandler& handler);

// Takes the DeviceNode out of the device list without telling the handler, as an orphaning
// program would; the node stays allocated until finish_handler.
void remove_device_node(DeviceNode* node);

// The port of a device's or volume's handler by name ("NFS0", "NFS0:", "Work:dir"); nullptr
// when no such entry exists or its handler is gone.
MsgPort* device_port(const char* name);
// A volume entry by name, under the read lock; only for looking at its fields.
bool volume_exists(const char* name);

// A packet on its way: sent at construction from the calling task, answered later.
class AsyncPacket {
  public:
    AsyncPacket(MsgPort* port, LONG type, std::initializer_list<SIPTR> args);
    ~AsyncPacket();
    AsyncPacket(const AsyncPacket&) = delete;
    AsyncPacket& operator=(const AsyncPacket&) = delete;

    // Whether the answer has come (never blocks).
    bool answered();
    // Blocks until the answer has come.
    PacketResult wait();
    const DosPacket& packet() const { return sp_->sp_Pkt; }

  private:
    StandardPacket* sp_;
    MsgPort* reply_port_;
    bool delivered_ = true;
    bool done_ = false;
    PacketResult result_;
};

// Sends one packet and waits for its answer. A port that no longer exists answers DOSFALSE,
// ERROR_DEVICE_NOT_MOUNTED.
PacketResult send_packet(MsgPort* port, LONG type, std::initializer_list<SIPTR> args);

// dos.library's own form: the primary result, with the secondary one in IoErr.
SIPTR DoPkt(MsgPort* port, LONG action, SIPTR arg1 = 0, SIPTR arg2 = 0, SIPTR arg3 = 0,
            SIPTR arg4 = 0, SIPTR arg5 = 0);
