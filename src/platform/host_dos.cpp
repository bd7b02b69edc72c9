#include "platform/host_dos.h"

#include <string>

StartedHandler start_handler(const MountEntry& entry) {
    StartedHandler started;
    BSTR name = 0;
    auto refuse = [&](LONG error) {
        FreeVec(BADDR(started.startup_string));
        FreeVec(BADDR(name));
        started.startup_string = 0;
        started.startup_reply = {DOSFALSE, error};
        return started;
    };
    // dos.library passes the device name with its colon, the start-up value and the node. Every
    // BSTR is made before anything starts: a text that makes none (too long) starts nothing.
    name = make_bstr(entry.startup_name ? *entry.startup_name : entry.device_name + ":");
    if (name == 0) return refuse(IoErr());
    if (!entry.startup_value) {
        started.startup_string = make_bstr(entry.startup);
        if (started.startup_string == 0) return refuse(IoErr());
    }
    DeviceNode* node = MakeDosEntry(entry.device_name.c_str(), DLT_DEVICE);
    if (node == nullptr) return refuse(IoErr());
    node->dn_Startup = entry.startup_value ? *entry.startup_value : started.startup_string;
    LockDosList(LDF_DEVICES | LDF_WRITE);
    LONG added = AddDosEntry(node);
    UnLockDosList(LDF_DEVICES | LDF_WRITE);
    if (!added) {
        FreeDosEntry(node);
        return refuse(ERROR_OBJECT_EXISTS);
    }

    Process* process = CreateNewProc(entry.device_name.c_str(), entry.handler);
    started.startup_reply =
        send_packet(&process->pr_MsgPort, ACTION_STARTUP, {name, node->dn_Startup, MKBADDR(node)});
    FreeVec(BADDR(name));
    started.node = node;
    started.process = process;
    if (started.startup_reply.res1 == DOSFALSE) finish_handler(started);
    return started;
}

void finish_handler(StartedHandler& handler) {
    if (handler.process) wait_for_process_end(handler.process);
    if (handler.node) {
        remove_device_node(handler.node);
        FreeVec(BADDR(handler.startup_string));
        FreeDosEntry(handler.node);
    }
    handler.process = nullptr;
    handler.node = nullptr;
    handler.startup_string = 0;
}

void remove_device_node(DeviceNode* node) {
    LockDosList(LDF_DEVICES | LDF_WRITE);
    RemDosEntry(node);
    UnLockDosList(LDF_DEVICES | LDF_WRITE);
}

MsgPort* device_port(const char* name) {
    DosList* list = LockDosList(LDF_DEVICES | LDF_VOLUMES | LDF_READ);
    DosList* entry = FindDosEntry(list, name, LDF_DEVICES | LDF_VOLUMES);
    MsgPort* port = entry ? entry->dol_Task : nullptr;
    UnLockDosList(LDF_DEVICES | LDF_VOLUMES | LDF_READ);
    return port;
}

bool volume_exists(const char* name) {
    DosList* list = LockDosList(LDF_VOLUMES | LDF_READ);
    bool found = FindDosEntry(list, name, LDF_VOLUMES) != nullptr;
    UnLockDosList(LDF_VOLUMES | LDF_READ);
    return found;
}

AsyncPacket::AsyncPacket(MsgPort* port, LONG type, std::initializer_list<SIPTR> args)
    : sp_(static_cast<StandardPacket*>(AllocVec(sizeof(StandardPacket), MEMF_PUBLIC))),
      reply_port_(CreateMsgPort()) {
    init_standard_packet(sp_);
    DosPacket& p = sp_->sp_Pkt;
    p.dp_Type = type;
    p.dp_Port = reply_port_;
    SIPTR* slots[] = {&p.dp_Arg1, &p.dp_Arg2, &p.dp_Arg3, &p.dp_Arg4,
                      &p.dp_Arg5, &p.dp_Arg6, &p.dp_Arg7};
    size_t i = 0;
    for (SIPTR a : args)
        if (i < 7) *slots[i++] = a;
    sp_->sp_Msg.mn_ReplyPort = reply_port_;
    if (!PutMsg(port, &sp_->sp_Msg)) {
        delivered_ = false;
        done_ = true;
        result_ = {DOSFALSE, ERROR_DEVICE_NOT_MOUNTED};
    }
}

AsyncPacket::~AsyncPacket() {
    if (!done_) wait();
    DeleteMsgPort(reply_port_);
    FreeVec(sp_);
}

bool AsyncPacket::answered() {
    if (done_) return true;
    if (GetMsg(reply_port_) == nullptr) return false;
    done_ = true;
    result_ = {sp_->sp_Pkt.dp_Res1, sp_->sp_Pkt.dp_Res2};
    return true;
}

PacketResult AsyncPacket::wait() {
    while (!answered())
        WaitPort(reply_port_);
    return result_;
}

PacketResult send_packet(MsgPort* port, LONG type, std::initializer_list<SIPTR> args) {
    AsyncPacket packet(port, type, args);
    return packet.wait();
}

SIPTR DoPkt(MsgPort* port, LONG action, SIPTR arg1, SIPTR arg2, SIPTR arg3, SIPTR arg4,
            SIPTR arg5) {
    PacketResult r = send_packet(port, action, {arg1, arg2, arg3, arg4, arg5});
    SetIoErr(static_cast<LONG>(r.res2));
    return r.res1;
}
