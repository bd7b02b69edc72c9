// The handler against a real server that goes away: stopped with SIGSTOP (it keeps its sockets
// and answers nothing), and ended and started again (its connections close). Without HARD a
// request that gets no answer fails after the time-out and then everything fails at once until
// the server is back; with HARD the packet waits and is served after the server has come back.
// The handler must not spin while the server is away. These tests take the server for
// themselves (see the fixture); every way out of a test gives the server back running.
#include "real_server_fixture.h"

#include "platform/dos.h"
#include "platform/intuition.h"

#include <chrono>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

class RealServerOutage : public RealServerHandler {
  protected:
    bool disturbs_server() const override { return true; }
    void SetUp() override {
        RealServerHandler::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::filesystem::create_directories(local("Alpha/Beta"));
    }
    static double seconds_since(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }
    // Waits for the packet's answer, at most limit.
    static std::optional<PacketResult> answer(AsyncPacket& p, std::chrono::milliseconds limit) {
        if (!wait_until([&] { return p.answered(); }, limit)) return std::nullopt;
        return p.wait();
    }
    std::string mount_ok() const {
        return "   mount " + server() + ":" + export_dir() + " OK (readmax=";
    }
    // The handler's CPU time over two seconds of doing nothing but its ticks.
    double cpu_over_two_seconds() {
        double before = thread_cpu_seconds(handler_tid());
        EXPECT_GE(before, 0.0) << "no CPU figures for the handler's thread " << handler_tid();
        // A measurement window, not a wait for an event.
        std::this_thread::sleep_for(2s);
        return thread_cpu_seconds(handler_tid()) - before;
    }
};

TEST_F(RealServerOutage, AStoppedServerFailsTheRequestAfterTheTimeOutThenAtOnce) {
    ASSERT_EQ(start("TIMEOUT=2").res1, DOSTRUE);
    BPTR dir = lock(0, remote()); // mounted; the root and this directory are known from here
    ASSERT_NE(dir, 0);
    std::optional<AsyncPacket> first; // outlives the stop, in case it is not answered in time
    {
        StoppedServer stopped;
        ASSERT_TRUE(stopped.stopped());
        auto sent = std::chrono::steady_clock::now();
        first.emplace(port(), ACTION_LOCATE_OBJECT,
                      std::initializer_list<SIPTR>{0, name(remote("Alpha")), SHARED_LOCK});
        std::optional<PacketResult> r = answer(*first, 8s);
        ASSERT_TRUE(r) << "no answer within the time-out and a tick";
        double waited = seconds_since(sent);
        if (r->res1) keep(*r);
        EXPECT_EQ(r->res1, 0);
        EXPECT_EQ(r->res2, ERROR_OBJECT_NOT_FOUND);
        EXPECT_GE(waited, 1.5) << "the server was given its time-out";
        EXPECT_LE(waited, 5.0) << "two seconds of time-out, at most a tick more";
        EXPECT_TRUE(log_has(
            "!! server non raggiungibile (richiesta scaduta): errori immediati fino al ritorno"));
        sent = std::chrono::steady_clock::now();
        PacketResult second = locate(dir, "Alpha/Beta");
        EXPECT_EQ(second.res1, 0);
        EXPECT_EQ(second.res2, ERROR_OBJECT_NOT_FOUND);
        EXPECT_LT(seconds_since(sent), 0.5) << "failed at once while unreachable";
    }
    end_handler();
}

// The outage ends by itself: while the server is away the handler tries it every three ticks, and
// once it answers again the requester goes without anyone touching it or any packet arriving.
TEST_F(RealServerOutage, TheRequesterComesWithTheOutageAndGoesWhenTheServerAnswers) {
    ASSERT_EQ(start("TIMEOUT=2").res1, DOSTRUE);
    ASSERT_NE(lock(0, remote()), 0);
    std::optional<AsyncPacket> first;
    std::chrono::steady_clock::time_point resumed;
    {
        StoppedServer stopped;
        ASSERT_TRUE(stopped.stopped());
        first.emplace(port(), ACTION_LOCATE_OBJECT,
                      std::initializer_list<SIPTR>{0, name(remote("Alpha")), SHARED_LOCK});
        std::optional<PacketResult> r = answer(*first, 8s);
        ASSERT_TRUE(r) << "no answer within the time-out and a tick";
        if (r->res1) keep(*r);
        EXPECT_EQ(r->res2, ERROR_OBJECT_NOT_FOUND);
        EXPECT_TRUE(wait_until([] { return open_requesters().size() == 1; }, 1s))
            << "the requester opens with the outage";
        // A check or two against the silent server: they change nothing.
        std::this_thread::sleep_for(3s);
        EXPECT_EQ(count_lines("   server di nuovo raggiungibile"), 0u);
        EXPECT_EQ(open_requesters().size(), 1u);
        stopped.resume();
        resumed = std::chrono::steady_clock::now();
    }
    ASSERT_TRUE(wait_for_log("   server di nuovo raggiungibile", 9s))
        << "the background checks find the server back";
    EXPECT_LE(seconds_since(resumed), 8.0) << "a check every six seconds, and its mount";
    EXPECT_TRUE(wait_until([] { return open_requesters().empty(); }, 1s)) << "the requester goes";
    EXPECT_NE(lock(0, remote("Alpha")), 0) << "served again";
    end_handler();
}

// The first call's time-out condemns the connection, and the reset cancels the second call,
// which is still within its own time-out; no mount comes while the server is unreachable, so
// the second packet is answered then, like the first.
TEST_F(RealServerOutage, ARequestInFlightWhenAnotherTimesOutIsAnsweredToo) {
    ASSERT_EQ(start("TIMEOUT=6").res1, DOSTRUE);
    ASSERT_NE(lock(0, remote()), 0);
    std::optional<AsyncPacket> first;
    std::optional<AsyncPacket> second;
    std::optional<PacketResult> a;
    std::optional<PacketResult> b;
    {
        StoppedServer stopped;
        ASSERT_TRUE(stopped.stopped());
        first.emplace(port(), ACTION_LOCATE_OBJECT,
                      std::initializer_list<SIPTR>{0, name(remote("Alpha")), SHARED_LOCK});
        // More than a tick apart, less than the time-out: the first time-out the handler sees is
        // the first call's alone, whenever the ticks fall.
        std::this_thread::sleep_for(3s);
        second.emplace(port(), ACTION_LOCATE_OBJECT,
                       std::initializer_list<SIPTR>{0, name(remote("Alpha/Beta")), SHARED_LOCK});
        a = answer(*first, 10s);
        b = answer(*second, 5s);
    }
    ASSERT_TRUE(a) << "no answer within the time-out and a tick";
    if (a->res1) keep(*a);
    EXPECT_EQ(a->res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_TRUE(b) << "the cancelled packet was left waiting";
    if (b) {
        if (b->res1) keep(*b);
        EXPECT_EQ(b->res2, ERROR_OBJECT_NOT_FOUND);
    }
    EXPECT_TRUE(log_has("!! connessione persa (richiesta fallita): reset, rimount al prossimo "
                        "accesso"));
    end_handler(); // answers a packet left waiting, so that the test ends
}

TEST_F(RealServerOutage, WithHardAPacketWaitsForAStoppedServer) {
    ASSERT_EQ(start("TIMEOUT=2 HARD=YES").res1, DOSTRUE);
    ASSERT_NE(lock(0, remote()), 0);
    std::optional<AsyncPacket> waiting; // outlives the stop: answered once the server runs again
    {
        StoppedServer stopped;
        ASSERT_TRUE(stopped.stopped());
        waiting.emplace(port(), ACTION_LOCATE_OBJECT,
                        std::initializer_list<SIPTR>{0, name(remote("alpha/BETA")), SHARED_LOCK});
        // The call times out and the packet is parked for a remount instead of being answered.
        ASSERT_TRUE(
            wait_for_log("   8: connessione caduta, richiesta rifatta dopo il rimount", 8s));
        EXPECT_FALSE(waiting->answered());
    }
    std::optional<PacketResult> r = answer(*waiting, 12s);
    ASSERT_TRUE(r) << "served after the server came back";
    EXPECT_EQ(r->res2, 0);
    keep(*r);
    EXPECT_EQ(count_lines(mount_ok()), 2u) << "served on a new mount";
    EXPECT_EQ(count_lines("!! server non raggiungibile"), 0u) << "never unreachable under HARD";
    end_handler();
}

TEST_F(RealServerOutage, ARestartedServerIsMountedAgainByTheNextPacket) {
    ASSERT_EQ(start("TIMEOUT=2").res1, DOSTRUE);
    BPTR beta = lock(0, remote("Alpha/Beta"));
    ASSERT_NE(beta, 0);
    {
        DownServer down(export_dir());
        ASSERT_TRUE(down.down());
        ASSERT_TRUE(wait_for_log("!! connessione persa (", 5s)) << "the closed connection is seen";
        EXPECT_TRUE(log_has("!! nfs_service: connection closed by the server"));
        PacketResult refused = locate(0, remote("Alpha"));
        EXPECT_EQ(refused.res1, 0);
        EXPECT_EQ(refused.res2, ERROR_NO_DISK) << "the mount is refused";
        double cpu = cpu_over_two_seconds();
        EXPECT_LT(cpu, 0.2) << "the handler keeps still while the server is away";
        ASSERT_TRUE(down.start());
    }
    BPTR alpha = lock(0, remote("alpha"));
    EXPECT_EQ(count_lines(mount_ok()), 2u);
    // A lock taken before the restart still names its object.
    BPTR parent = keep(dos().ParentDir(beta));
    EXPECT_EQ(dos().SameLock(parent, alpha).res1, DOSTRUE);
    end_handler();
}

TEST_F(RealServerOutage, WithHardAPacketWaitsQuietlyThroughARestart) {
    ASSERT_EQ(start("TIMEOUT=2 HARD=YES").res1, DOSTRUE);
    ASSERT_NE(lock(0, remote()), 0);
    std::optional<AsyncPacket> waiting;
    {
        DownServer down(export_dir());
        ASSERT_TRUE(down.down());
        ASSERT_TRUE(wait_for_log("!! connessione persa (", 5s));
        waiting.emplace(port(), ACTION_LOCATE_OBJECT,
                        std::initializer_list<SIPTR>{0, name(remote("alpha/beta")), SHARED_LOCK});
        ASSERT_TRUE(wait_for_log("   HARD=YES: richieste in attesa", 5s));
        double cpu = cpu_over_two_seconds();
        EXPECT_FALSE(waiting->answered());
        EXPECT_LT(cpu, 0.2) << "the handler keeps still between mount attempts";
        ASSERT_TRUE(down.start());
    }
    std::optional<PacketResult> r = answer(*waiting, 10s);
    ASSERT_TRUE(r) << "served after the server came back";
    EXPECT_EQ(r->res2, 0);
    keep(*r);
    EXPECT_EQ(count_lines(mount_ok()), 2u);
    end_handler();
}

} // namespace
