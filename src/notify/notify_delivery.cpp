#include "notify/notify_delivery.h"

#include "core/log.h"
#include "notify/notifications.h"

namespace {

// A message to the program's port; a lost one (no memory, no notify port) is lost silently, as
// a notification may be.
void send_message(HandlerState& hs, NotifyEntry& entry) {
    NotifyRequest* nr = entry.request;
    if ((nr->nr_Flags & NRF_WAIT_REPLY) && entry.messages_out != 0) {
        entry.deliver_pending = 1;
        return;
    }
    auto* message =
        static_cast<NotifyMessage*>(AllocVec(sizeof(NotifyMessage), MEMF_PUBLIC | MEMF_CLEAR));
    if (message == nullptr) return;
    if (hs.notify_port == nullptr) {
        FreeVec(message);
        return;
    }
    message->nm_ExecMessage.mn_ReplyPort = hs.notify_port;
    message->nm_ExecMessage.mn_Length = sizeof(NotifyMessage);
    message->nm_Class = NOTIFY_CLASS;
    message->nm_Code = NOTIFY_CODE;
    message->nm_NReq = nr;
    message->nm_DoNotTouch = reinterpret_cast<SIPTR>(&entry);
    // The host refuses a port that is gone; such a message would never come back and would
    // keep the handler from ending.
    if (!PutMsg(nr->nr_Port, &message->nm_ExecMessage)) {
        FreeVec(message);
        return;
    }
    entry.messages_out += 1;
    nr->nr_MsgCount += 1;
    hs.notify_messages_out += 1;
    log_line(hs, "   notify -> %s", entry.path.c_str());
}

} // namespace

void deliver_notification(HandlerState& hs, NotifyEntry& entry) {
    if (entry.removed) return;
    const NotifyRequest* nr = entry.request;
    if (nr->nr_Flags & NRF_SEND_SIGNAL) {
        Signal(nr->nr_Task, 1UL << nr->nr_SignalNum);
        log_line(hs, "   notify -> %s", entry.path.c_str());
    } else if (nr->nr_Flags & NRF_SEND_MESSAGE) {
        send_message(hs, entry);
    } else {
        log_line(hs, "   notify -> %s", entry.path.c_str());
    }
}

void collect_notify_replies(HandlerState& hs) {
    while (Message* reply = GetMsg(hs.notify_port)) {
        auto* message = reinterpret_cast<NotifyMessage*>(reply);
        auto* entry = reinterpret_cast<NotifyEntry*>(message->nm_DoNotTouch);
        FreeVec(message);
        entry->messages_out -= 1;
        hs.notify_messages_out -= 1;
        if (!entry->removed) {
            NotifyRequest* nr = entry->request;
            if (nr->nr_MsgCount != 0) nr->nr_MsgCount -= 1;
            if (entry->deliver_pending && entry->messages_out == 0) {
                entry->deliver_pending = 0;
                deliver_notification(hs, *entry);
            }
        }
        free_notify_if_idle(entry);
    }
}
