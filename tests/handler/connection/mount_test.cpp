// The mount on demand: parked packets, their re-dispatch, failures and the mount time-out.
#include "support/handler_fixture.h"
#include "support/held_descriptors.h"

#include "platform/bsdsocket.h"
#include "platform/exec.h"

#include <algorithm>
#include <memory>

namespace {

class Mount : public HandlerFixture {
  protected:
    // A packet that needs the server: a lock on the root of the volume.
    std::unique_ptr<AsyncPacket> post_locate(const char* name) {
        names_.push_back(make_bstr(name));
        return std::make_unique<AsyncPacket>(
            port(), ACTION_LOCATE_OBJECT,
            std::initializer_list<SIPTR>{0, names_.back(), SHARED_LOCK});
    }
    void release(PacketResult r) {
        if (r.res1 != 0 && r.res2 == 0) dos().UnLock(r.res1);
    }
    void TearDown() override {
        HandlerFixture::TearDown();
        for (BSTR b : names_)
            FreeVec(BADDR(b));
    }
    size_t index_of(const std::string& message) {
        auto log = log_messages();
        return size_t(std::find(log.begin(), log.end(), message) - log.begin());
    }
    std::vector<BSTR> names_;
};

TEST_F(Mount, TheFirstPacketThatNeedsTheServerMountsAndIsAnsweredAfterIt) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    EXPECT_EQ(send(ACTION_IS_FILESYSTEM).res1, DOSTRUE);
    EXPECT_EQ(nfs().count(NfsOp::mount), 0u) << "no mount before a packet needs the server";

    auto packet = post_locate("");
    PacketResult r = packet->wait();
    EXPECT_NE(r.res2, ERROR_NO_DISK);
    EXPECT_EQ(nfs().count(NfsOp::mount), 1u);
    size_t ok = index_of("   mount 127.0.0.1:/export OK (readmax=16384)");
    EXPECT_LT(index_of("   mount 127.0.0.1:/export ..."), ok);
    // Traced on arrival and again when dispatched after the mount.
    auto log = log_messages();
    ASSERT_LT(ok, log.size());
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("<-    8 ", 0) == 0; }),
              2);
    EXPECT_EQ(log[ok + 1].rfind("<-    8 ", 0), 0u);
    release(r);
    EXPECT_EQ(nfs().context_config(1).version, 3);
}

TEST_F(Mount, PacketsArrivingDuringTheMountAreServedInArrivalOrder) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().hold_next(NfsOp::mount);
    std::vector<std::unique_ptr<AsyncPacket>> packets;
    const char* names[] = {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"};
    for (const char* name : names)
        packets.push_back(post_locate(name));
    settle();
    for (auto& p : packets)
        EXPECT_FALSE(p->answered()) << "parked during the mount";
    EXPECT_EQ(nfs().count(NfsOp::mount), 1u) << "one mount for all of them";

    nfs().release_held();
    for (auto& p : packets)
        release(p->wait());
    auto log = log_messages();
    size_t ok = index_of("   mount 127.0.0.1:/export OK (readmax=16384)");
    ASSERT_LT(ok, log.size());
    // After the OK line the parked packets come again, oldest first.
    std::vector<std::string> order;
    for (size_t i = ok + 1; i < log.size(); ++i) {
        size_t at = log[i].find("name=\"n");
        if (log[i].rfind("<-    8 ", 0) == 0 && at != std::string::npos)
            order.push_back(log[i].substr(at + 6, 2));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8",
                                               "n9"}));
}

TEST_F(Mount, AFailedMountFailsTheParkedPacketsAndTheNextAccessMountsAgain) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().fail_next(NfsOp::mount, -13);
    auto a = post_locate("a");
    PacketResult r = a->wait();
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_NO_DISK);
    auto log = log_messages();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("!! mount 127.0.0.1:/export fallito: ", 0) == 0;
    }));
    release(post_locate("")->wait());
    EXPECT_EQ(nfs().count(NfsOp::mount), 2u);
    EXPECT_EQ(nfs().contexts_made(), 2) << "a failed mount's context is not used again";
}

TEST_F(Mount, AnUnknownServerFailsTheMountEveryTime) {
    ASSERT_EQ(start("SERVER=nowhere EXPORT=/export LOG=$LOG").res1, DOSTRUE);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(post_locate("")->wait().res2, ERROR_NO_DISK);
    EXPECT_EQ(nfs().count(NfsOp::mount), 2u);
}

TEST_F(Mount, AMountWithoutAnswerTimesOutAndMarksTheServerUnreachable) {
    ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export TIMEOUT=4 LOG=$LOG").res1, DOSTRUE);
    nfs().hold_replies(true);
    auto a = post_locate("a");
    settle();
    tick(2); // (4 + 1) / 2 = 2 ticks after the mount began
    ASSERT_TRUE(a->answered());
    EXPECT_EQ(a->wait().res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_TRUE(log_has("!! mount 127.0.0.1:/export: nessuna risposta in 4 s"));
    EXPECT_TRUE(log_has(
        "!! server non raggiungibile (mount senza risposta): errori immediati fino al ritorno"));
    // From now on packets that need the server fail at once; others are still served.
    EXPECT_EQ(post_locate("b")->wait().res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(send(ACTION_IS_FILESYSTEM).res1, DOSTRUE);
    EXPECT_EQ(nfs().live_contexts(), 0);
}

TEST_F(Mount, UnderHardTheParkedPacketsWaitForALaterMount) {
    ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export TIMEOUT=2 HARD=YES LOG=$LOG").res1, DOSTRUE);
    nfs().add_file("/a");
    nfs().hold_replies(true);
    auto a = post_locate("a");
    settle();
    tick(1); // the library fails the mount with -4 at its time-out, HARD or not: the packet stays
    EXPECT_FALSE(a->answered());
    EXPECT_EQ(count_lines("!! mount 127.0.0.1:/export: nessuna risposta in 2 s"), 1u);
    EXPECT_TRUE(log_has("   HARD=YES: richieste in attesa, nuovo mount fra qualche secondo"));
    EXPECT_FALSE(log_has(
        "!! server non raggiungibile (mount senza risposta): errori immediati fino al ritorno"));
    nfs().hold_replies(false);
    // The waiting packets start the next mount two ticks after the failure.
    tick(1);
    EXPECT_EQ(nfs().count(NfsOp::mount), 1u) << "the throttle holds the next mount back";
    tick(1);
    EXPECT_EQ(nfs().count(NfsOp::mount), 2u);
    PacketResult r = a->wait();
    EXPECT_NE(r.res1, 0);
    EXPECT_EQ(r.res2, 0);
    release(r);
}

// However the attempts fail (no answer, a refused start, an error), one outage is announced
// once; the packet waits through all of them and is served by the mount that succeeds.
TEST_F(Mount, UnderHardAnOutageIsAnnouncedOnceHoweverManyMountsFail) {
    ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export TIMEOUT=2 HARD=YES LOG=$LOG").res1, DOSTRUE);
    nfs().add_file("/a");
    release(post_locate("")->wait());
    nfs().hold_replies(true);
    auto a = post_locate("a");
    settle();
    tick(4); // the call times out and is parked; the mount after it goes unanswered
    nfs().refuse_next_start(NfsOp::mount);
    nfs().fail_next(NfsOp::mount, -111);
    nfs().hold_replies(false);
    tick(6);
    EXPECT_EQ(nfs().count(NfsOp::mount), 5u) << "the first, unanswered, refused, failed, OK";
    EXPECT_EQ(count_lines("   HARD=YES: richieste in attesa, nuovo mount fra qualche secondo"), 1u);
    EXPECT_EQ(count_lines("!! server non raggiungibile"), 0u);
    ASSERT_TRUE(a->answered());
    PacketResult r = a->wait();
    EXPECT_EQ(r.res2, 0);
    release(r);
}

TEST_F(Mount, AStackWithoutNoDelayIsLoggedOnceAndTheConnectionsServe) {
    nfs().refuse_no_delay("Protocol not available");
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    PacketResult first = post_locate("")->wait();
    EXPECT_NE(first.res1, 0);
    release(first);
    nfs().drop_connection();
    settle();
    PacketResult after_remount = post_locate("")->wait();
    EXPECT_NE(after_remount.res1, 0);
    release(after_remount);
    EXPECT_EQ(nfs().count(NfsOp::mount), 2u);
    EXPECT_EQ(count_lines("!! TCP_NODELAY non disponibile: Protocol not available"), 1u);
}

TEST_F(Mount, WithoutTheSocketLibraryParkedPacketsFailWithNoDisk) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    set_library_available("bsdsocket.library", false);
    EXPECT_EQ(post_locate("a")->wait().res2, ERROR_NO_DISK);
    EXPECT_TRUE(log_has("!! bsdsocket.library non disponibile"));
    set_library_available("bsdsocket.library", true);
    release(post_locate("")->wait());
    EXPECT_EQ(nfs().count(NfsOp::mount), 1u) << "the next access tries again";
}

TEST_F(Mount, NoContextMeansNoFreeStore) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().refuse_next_context();
    EXPECT_EQ(post_locate("a")->wait().res2, ERROR_NO_FREE_STORE);
}

TEST_F(Mount, ASocketBeyondTheWaitsSetsFailsTheMountWithoutMarkingTheServerUnreachable) {
    ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export TIMEOUT=4 LOG=$LOG").res1, DOSTRUE);
    std::unique_ptr<AsyncPacket> a;
    {
        HeldDescriptors held(SOCKET_SET_SIZE + 44); // the new context's socket gets 300 or more
        a = post_locate("a");
        settle();
    }
    tick(2); // the mount time-out an unwatched socket would run into
    ASSERT_TRUE(a->answered()) << "the mount's socket was left unwatched";
    EXPECT_EQ(a->wait().res2, ERROR_NO_DISK);
    EXPECT_EQ(count_lines("!! socket "), 1u);
    EXPECT_EQ(count_lines("!! server non raggiungibile"), 0u);
    EXPECT_EQ(nfs().live_contexts(), 0);
    // With descriptors free again the next access mounts on a socket the wait holds.
    release(post_locate("")->wait());
    EXPECT_EQ(nfs().count(NfsOp::mount), 2u);
}

TEST_F(Mount, DieWhilePacketsWaitAnswersThemAndPausesOneSecond) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().hold_next(NfsOp::mount);
    auto parked = post_locate("a");
    settle();
    clock_->set_sleepers_advance(false);
    int64_t before = clock_->monotonic_us();
    AsyncPacket die(port(), ACTION_DIE, {});
    EXPECT_EQ(parked->wait().res2, ERROR_DEVICE_NOT_MOUNTED);
    // A packet arriving during the pause is refused with one line.
    clock_->wait_for_sleepers(1);
    AsyncPacket newcomer(port(), ACTION_IS_FILESYSTEM, {});
    for (int round = 0; round < 10; ++round) {
        clock_->wait_for_sleepers(1);
        clock_->advance_us(100000);
    }
    EXPECT_EQ(newcomer.wait().res2, ERROR_DEVICE_NOT_MOUNTED);
    EXPECT_EQ(die.wait().res1, DOSTRUE);
    wait_for_exit();
    EXPECT_EQ(clock_->monotonic_us() - before, 1000000);
    EXPECT_TRUE(log_has("   risposto alle richieste in attesa, pausa di 1 s"));
    EXPECT_TRUE(log_has("   in pausa: rifiutato 1027 da 'tester'"));
    // The exit cancels the mount (-4, as a time-out ends it); that is no mount without answer.
    EXPECT_EQ(count_lines("!! mount 127.0.0.1:/export"), 0u);
    EXPECT_EQ(count_lines("!! server non raggiungibile"), 0u);
}

TEST_F(Mount, AWaitThatKeepsFailingIsLoggedAndSlowedDown) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    release(post_locate("")->wait()); // mounted: the loop now waits on the socket too
    int64_t before = clock_->monotonic_us();
    fail_next_waits(25, EINTR);
    send(ACTION_IS_FILESYSTEM);
    settle();
    // 25 failing waits: logged on the first; the last five are each slowed by one tick.
    for (int spins = 0; clock_->monotonic_us() - before < 100000 && spins < 1000000; ++spins)
        std::this_thread::yield();
    EXPECT_EQ(clock_->monotonic_us() - before, 100000);
    auto log = log_messages();
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(),
                      [](const std::string& l) { return l.rfind("!! attesa a vuoto x", 0) == 0; }),
        1);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("!! attesa a vuoto x1: rc=-1 errno=4 fd=", 0) == 0;
    }));
}

} // namespace
