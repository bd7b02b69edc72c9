// The judgement of ACTION_DIE on the handler's state as it stands when the packet is taken.
#include "process/shutdown.h"

#include "notify/notifications.h"
#include "platform/host_dos.h"

#include <gtest/gtest.h>

namespace {

// A program can reply its last notification message and send DIE so close together that both
// arrive after the main loop collected the replies of its turn: the end request must see the
// reply all the same.
TEST(EndRequest, AMessageRepliedJustBeforeTheDieDoesNotHoldTheEnd) {
    HandlerState hs;
    hs.notify_port = CreateMsgPort();
    MsgPort* program = CreateMsgPort();

    auto* entry = new NotifyEntry{};
    entry->hs = &hs;
    entry->removed = 1; // the registration ended while the message was out
    entry->messages_out = 1;
    hs.notify_messages_out = 1;
    auto* message =
        static_cast<NotifyMessage*>(AllocVec(sizeof(NotifyMessage), MEMF_PUBLIC | MEMF_CLEAR));
    message->nm_ExecMessage.mn_ReplyPort = hs.notify_port;
    message->nm_DoNotTouch = reinterpret_cast<SIPTR>(entry);
    ASSERT_TRUE(PutMsg(program, &message->nm_ExecMessage));
    ReplyMsg(GetMsg(program)); // back on the notify port, not yet collected

    StandardPacket sp;
    init_standard_packet(&sp);
    sp.sp_Pkt.dp_Type = ACTION_DIE;
    sp.sp_Pkt.dp_Port = program;
    sp.sp_Msg.mn_ReplyPort = program;
    EXPECT_TRUE(handle_end_request(hs, &sp.sp_Pkt));
    EXPECT_EQ(hs.notify_messages_out, 0);
    EXPECT_EQ(GetMsg(program), nullptr); // accepted: answered only at the end of the exit

    DeleteMsgPort(program);
    DeleteMsgPort(hs.notify_port);
}

} // namespace
