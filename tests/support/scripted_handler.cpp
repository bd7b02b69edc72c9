/*
 * Runs a handler process that publishes its own port in the device node, then records each packet
 * before answering it. The test's thread shares the record under the mutex, and the destructor
 * ends the loop with ACTION_DIE.
 */
#include "support/scripted_handler.h"

#include "platform/dos_client.h"

#include <utility>

ScriptedHandler::ScriptedHandler(Answer answer) : answer_(std::move(answer)) {
    MountEntry entry;
    entry.device_name = "NFS0";
    entry.handler = [this] { serve(); };
    handler_ = start_handler(entry);
}

ScriptedHandler::~ScriptedHandler() {
    if (handler_.process) (void)DosClient(handler_.node->dn_Task).Die();
    finish_handler(handler_);
}

std::vector<SeenPacket> ScriptedHandler::take_packets() {
    std::lock_guard guard(mutex_);
    return std::exchange(seen_, {});
}

void ScriptedHandler::serve() {
    auto* self = reinterpret_cast<Process*>(FindTask(nullptr));
    WaitPort(&self->pr_MsgPort);
    auto* startup = reinterpret_cast<DosPacket*>(GetMsg(&self->pr_MsgPort)->mn_Node.ln_Name);
    auto* node = BADDR<DeviceNode>(startup->dp_Arg3);
    MsgPort* port = CreateMsgPort();
    node->dn_Task = port;
    ReplyPkt(startup, DOSTRUE, 0);
    for (;;) {
        // WaitPort leaves the message queued; GetMsg then takes it off.
        auto* packet = reinterpret_cast<DosPacket*>(WaitPort(port)->mn_Node.ln_Name);
        GetMsg(port);
        {
            // Held for the recording only, so the answer function runs unlocked and may call
            // take_packets() itself.
            std::lock_guard guard(mutex_);
            std::string name = packet->dp_Type == ACTION_LOCATE_OBJECT
                                   ? std::string(bstr_view(packet->dp_Arg2))
                                   : "";
            seen_.push_back({packet->dp_Type, packet->dp_Arg1, name, packet->dp_Arg3});
        }
        if (packet->dp_Type == ACTION_DIE) {
            // Cleared before the reply, so the sender finds the port gone once Die() returns.
            node->dn_Task = nullptr;
            ReplyPkt(packet, DOSTRUE, 0);
            break;
        }
        PacketResult r = answer_(*packet);
        ReplyPkt(packet, r.res1, r.res2);
    }
    DeleteMsgPort(port);
}
