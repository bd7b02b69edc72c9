// How a finished request is settled: answered, answered with an error of the request layer's
// choice, parked for a remount, or dropped.
#include "connection/request.h"

#include "connection/reachability.h"
#include "core/errors.h"
#include "platform/clock.h"
#include "platform/host_dos.h"

#include <gtest/gtest.h>

namespace {

class CompleteRequest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock = &use_virtual_clock();
        reply = CreateMsgPort();
        NewMinList(&hs.mount_wait_queue);
        init_standard_packet(&sp);
        sp.sp_Pkt.dp_Type = ACTION_LOCATE_OBJECT;
        sp.sp_Pkt.dp_Port = reply;
        sp.sp_Msg.mn_ReplyPort = reply;
    }
    void TearDown() override {
        // The requester a marked outage opened; a handler closes it in its exit sequence.
        close_requester(hs);
        DeleteMsgPort(reply);
        use_host_clock();
    }
    enum Seen { ANSWERED, PARKED, NOTHING };
    // Completes a request made `age` seconds ago whose call ended with `status` (0: success).
    Seen finish(SIPTR res1, LONG status, int age = 0, bool with_packet = true) {
        sp.sp_Pkt.dp_Port = reply; // a reply leaves the replier's port here
        RequestPtr r = new_request(hs, &sp.sp_Pkt);
        if (!with_packet) r->packet = nullptr;
        clock->advance_seconds(age);
        if (status)
            fail_request(std::move(r), res1, status);
        else
            complete_request(std::move(r), res1, 0);
        if (Message* m = GetMsg(reply)) {
            (void)m;
            answer = {sp.sp_Pkt.dp_Res1, sp.sp_Pkt.dp_Res2};
            return ANSWERED;
        }
        if (MinNode* n = RemHead(&hs.mount_wait_queue)) {
            (void)n;
            return PARKED;
        }
        return NOTHING;
    }

    VirtualClock* clock = nullptr;
    HandlerState hs;
    StandardPacket sp;
    MsgPort* reply = nullptr;
    PacketResult answer;
};

TEST_F(CompleteRequest, AnOrdinaryResultIsAnsweredAndASuccessResetsTheFailureCount) {
    hs.connection_state = MOUNTED;
    hs.failure_count = 5;
    EXPECT_EQ(finish(DOSFALSE, -2), ANSWERED);
    EXPECT_EQ(answer.res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(hs.failure_count, 5u) << "a failure keeps the count";
    EXPECT_EQ(finish(0, 0), ANSWERED);
    EXPECT_EQ(hs.failure_count, 5u) << "primary result 0 without error is no success";
    EXPECT_EQ(finish(4096, 0), ANSWERED);
    EXPECT_EQ(answer.res1, 4096);
    EXPECT_EQ(hs.failure_count, 0u);
}

TEST_F(CompleteRequest, AConnectionFailureWhileNotMountedIsAnswered) {
    hs.connection_state = IDLE;
    EXPECT_EQ(finish(DOSFALSE, -14), ANSWERED);
    EXPECT_EQ(answer.res2, ERROR_NO_DISK);
    EXPECT_EQ(hs.reset_requested, 0);
}

TEST_F(CompleteRequest, WithoutHardAFailureIsParkedUntilTheBudgetIsSpent) {
    hs.connection_state = MOUNTED;
    for (ULONG i = 1; i <= RETRY_LIMIT; ++i) {
        EXPECT_EQ(finish(DOSFALSE, -14), PARKED) << i;
        EXPECT_EQ(hs.failure_count, i);
        EXPECT_EQ(hs.reset_requested, 1);
        hs.reset_requested = 0;
    }
    EXPECT_EQ(finish(DOSFALSE, -14), ANSWERED) << "the 17th is answered";
    EXPECT_EQ(answer.res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(hs.failure_count, RETRY_LIMIT);
}

TEST_F(CompleteRequest, WithoutHardATimedOutCallMarksTheServerUnreachableAndCondemnsTheContext) {
    hs.connection_state = MOUNTED;
    hs.config.timeout = 10;
    EXPECT_EQ(finish(DOSFALSE, -4, 3), PARKED) << "an interruption after 3 s is no time-out";
    EXPECT_EQ(hs.unreachable, 0);
    EXPECT_EQ(finish(DOSFALSE, -4, 9), ANSWERED);
    EXPECT_EQ(answer.res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(hs.unreachable, 1);
    EXPECT_EQ(hs.reset_requested, 1) << "the next use runs on a fresh context";

    // The cancellations of a context's end are no time-out, however old their requests.
    hs.unreachable = 0;
    hs.reset_requested = 0;
    hs.teardown = 1;
    EXPECT_EQ(finish(DOSFALSE, -4, 9), PARKED);
    EXPECT_EQ(hs.unreachable, 0);
}

// While the server is taken for unreachable no mount starts, so nothing may wait for one: a
// request failed with the connection (by its own failure or by the reset that cancels it) is
// answered at once, and what already waited is answered when the server is marked.
TEST_F(CompleteRequest, WhileUnreachableNothingIsParked) {
    hs.config.timeout = 10;
    hs.unreachable = 1;
    hs.connection_state = MOUNTED;
    EXPECT_EQ(finish(DOSFALSE, -14), ANSWERED);
    EXPECT_EQ(answer.res2, ERROR_OBJECT_NOT_FOUND);
    hs.teardown = 1; // the cancellations of the reset
    EXPECT_EQ(finish(DOSFALSE, -4), ANSWERED);
    EXPECT_EQ(answer.res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(hs.failure_count, 0u) << "an answer is no retry";
}

TEST_F(CompleteRequest, MarkingTheServerUnreachableAnswersThePacketsWaitingForAMount) {
    hs.connection_state = MOUNTED;
    hs.config.timeout = 10;
    MsgPort* other = CreateMsgPort();
    StandardPacket parked;
    init_standard_packet(&parked);
    parked.sp_Pkt.dp_Type = ACTION_READ;
    parked.sp_Pkt.dp_Port = other;
    parked.sp_Msg.mn_ReplyPort = other;
    AddTail(&hs.mount_wait_queue, reinterpret_cast<MinNode*>(&parked.sp_Msg));

    EXPECT_EQ(finish(DOSFALSE, -4, 9), ANSWERED);
    EXPECT_EQ(answer.res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_TRUE(IsListEmpty(&hs.mount_wait_queue));
    EXPECT_EQ(GetMsg(other), &parked.sp_Msg);
    EXPECT_EQ(GetMsg(other), nullptr) << "answered once";
    EXPECT_EQ(parked.sp_Pkt.dp_Res1, -1);
    EXPECT_EQ(parked.sp_Pkt.dp_Res2, ERROR_OBJECT_NOT_FOUND);
    DeleteMsgPort(other);
}

TEST_F(CompleteRequest, WithATimeoutOfOneSecondTheLimitIsOneSecond) {
    hs.connection_state = MOUNTED;
    hs.config.timeout = 1;
    EXPECT_EQ(finish(DOSFALSE, -4, 0), PARKED);
    EXPECT_EQ(finish(DOSFALSE, -4, 1), ANSWERED);
    EXPECT_EQ(answer.res2, ERROR_OBJECT_NOT_FOUND);
}

TEST_F(CompleteRequest, UnderHardEveryConnectionFailureIsParked) {
    hs.connection_state = MOUNTED;
    hs.config.hard = 1;
    hs.config.timeout = 2;
    for (ULONG i = 1; i <= RETRY_LIMIT + 2; ++i)
        EXPECT_EQ(finish(DOSFALSE, -4, 5), PARKED) << i;
    EXPECT_EQ(hs.unreachable, 0) << "never unreachable under HARD";
    EXPECT_EQ(hs.remount_throttle, 1) << "from the 16th failure on, mounts are throttled";
    hs.shutting_down = 1;
    EXPECT_EQ(finish(DOSFALSE, -14), ANSWERED) << "but not while shutting down";
    EXPECT_EQ(answer.res2, ERROR_NO_DISK);
}

TEST_F(CompleteRequest, DuringTeardownNoResetIsAskedAndWithoutPacketNothingHappens) {
    hs.connection_state = IDLE;
    hs.teardown = 1;
    EXPECT_EQ(finish(DOSFALSE, -4), PARKED);
    EXPECT_EQ(hs.reset_requested, 0);
    EXPECT_EQ(finish(DOSFALSE, -4, 0, false), NOTHING);
}

TEST_F(CompleteRequest, AFailed64BitPacketAnswersDosFalse) {
    hs.connection_state = MOUNTED;
    sp.sp_Pkt.dp_Type = ACTION_SEEK64;
    EXPECT_EQ(finish(-1, -22), ANSWERED);
    EXPECT_EQ(answer.res1, DOSFALSE);
    EXPECT_EQ(answer.res2, ERROR_NOT_A_DOS_DISK);
}

} // namespace
