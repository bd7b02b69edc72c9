// Requests that fail with the connection: parked, the connection reset once, served again.
#include "support/handler_fixture.h"

#include <algorithm>
#include <memory>

namespace {

class Requests : public HandlerFixture {
  protected:
    void TearDown() override {
        HandlerFixture::TearDown();
        for (BSTR b : names_)
            FreeVec(BADDR(b));
    }
    BSTR name(const char* text) {
        names_.push_back(make_bstr(text));
        return names_.back();
    }
    // Mounted, with a lock on the root and the file /a on the server.
    PacketResult mount_with_root_lock(const std::string& startup) {
        EXPECT_EQ(start(startup).res1, DOSTRUE);
        nfs().add_file("/a");
        PacketResult root = dos().Lock(0, "");
        EXPECT_NE(root.res1, 0);
        return root;
    }
    std::vector<BSTR> names_;
};

TEST_F(Requests, ThreeFailedTogetherAreParkedWithOneResetAndOneMount) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    for (const char* f : {"/a", "/b", "/c"})
        nfs().add_file(f);
    PacketResult root = dos().Lock(0, ""); // mounted now
    ASSERT_NE(root.res1, 0);
    nfs().fail_next(NfsOp::stat64, -14, 3); // a transport failure for each

    // All three reach the handler in one turn, so their calls are out together.
    Forbid();
    AsyncPacket a(port(), ACTION_LOCATE_OBJECT, {0, name("a"), SHARED_LOCK});
    AsyncPacket b(port(), ACTION_LOCATE_OBJECT, {0, name("b"), SHARED_LOCK});
    AsyncPacket c(port(), ACTION_LOCATE_OBJECT, {0, name("c"), SHARED_LOCK});
    Permit();
    for (AsyncPacket* p : {&a, &b, &c}) {
        PacketResult r = p->wait();
        EXPECT_NE(r.res1, 0) << "served after the remount";
        EXPECT_EQ(r.res2, 0);
        dos().UnLock(r.res1);
    }
    dos().UnLock(root.res1);
    EXPECT_EQ(count_lines("   8: connessione caduta, richiesta rifatta dopo il rimount"), 3u);
    EXPECT_EQ(count_lines("!! connessione persa (richiesta fallita): reset, rimount al prossimo "
                          "accesso"),
              1u);
    EXPECT_EQ(nfs().count(NfsOp::mount), 2u);
    EXPECT_EQ(nfs().contexts_made(), 2);
}

TEST_F(Requests, ALostConnectionParksWhatWasOutstandingAndRemounts) {
    PacketResult root = mount_with_root_lock(STARTUP);
    nfs().hold_replies(true);
    AsyncPacket a(port(), ACTION_LOCATE_OBJECT, {0, name("a"), SHARED_LOCK});
    settle();
    nfs().drop_connection();
    nfs().hold_replies(false); // the new connection answers; the old one is gone
    PacketResult r = a.wait();
    EXPECT_NE(r.res1, 0);
    EXPECT_EQ(count_lines("!! connessione persa (errore sul socket)"), 1u);
    EXPECT_EQ(count_lines("   8: connessione caduta, richiesta rifatta dopo il rimount"), 1u);
    EXPECT_EQ(nfs().count(NfsOp::mount), 2u);
    dos().UnLock(r.res1);
    dos().UnLock(root.res1);
}

TEST_F(Requests, ACallTheServerNeverAnswersMarksItUnreachableWithoutHard) {
    PacketResult root = mount_with_root_lock("SERVER=127.0.0.1 EXPORT=/export TIMEOUT=2 LOG=$LOG");
    nfs().hold_replies(true);
    AsyncPacket a(port(), ACTION_LOCATE_OBJECT, {0, name("a"), SHARED_LOCK});
    settle();
    tick(1); // two seconds: the call times out on the tick's service
    ASSERT_TRUE(a.answered());
    EXPECT_EQ(a.wait().res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_TRUE(log_has(
        "!! server non raggiungibile (richiesta scaduta): errori immediati fino al ritorno"));
    EXPECT_EQ(dos().Lock(0, "a").res2, ERROR_OBJECT_NOT_FOUND);
    // The context that timed out is not trusted again: it is dropped before the next packet.
    EXPECT_EQ(count_lines("!! connessione persa (richiesta fallita)"), 1u);
    EXPECT_EQ(nfs().live_contexts(), 0);
    nfs().hold_replies(false);
    dos().UnLock(root.res1);
}

// The second call is still running when the first times out and condemns the connection; the
// reset cancels it, and since no mount comes while the server is unreachable it is answered
// there and then, as every packet is until the server is back.
TEST_F(Requests, ARequestInFlightWhenAnotherTimesOutIsAnsweredToo) {
    PacketResult root = mount_with_root_lock("SERVER=127.0.0.1 EXPORT=/export TIMEOUT=4 LOG=$LOG");
    nfs().hold_replies(true);
    AsyncPacket first(port(), ACTION_LOCATE_OBJECT, {0, name("a"), SHARED_LOCK});
    settle();
    tick(1);
    AsyncPacket second(port(), ACTION_LOCATE_OBJECT, {0, name("a"), SHARED_LOCK});
    settle();
    tick(1); // four seconds for the first call, two for the second
    ASSERT_TRUE(first.answered());
    EXPECT_EQ(first.wait().res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_FALSE(second.answered());
    tick(1); // the reset comes first in the turn and cancels the second call
    EXPECT_EQ(count_lines("!! connessione persa (richiesta fallita)"), 1u);
    EXPECT_EQ(count_lines("   8: connessione caduta"), 0u);
    // The one further mount is the server check of the same tick, not a packet's.
    EXPECT_EQ(nfs().count(NfsOp::mount), 2u);
    dos().UnLock(root.res1);
    if (!second.answered()) {
        ADD_FAILURE() << "left waiting for a mount that does not come";
        die(); // the exit answers it, so that the test ends
    }
    EXPECT_EQ(second.wait().res2, ERROR_OBJECT_NOT_FOUND);
    nfs().hold_replies(false);
}

} // namespace
