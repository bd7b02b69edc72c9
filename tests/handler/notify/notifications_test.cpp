// Change notification: registrations watched by polling the server, the handler's own changes
// told at once, messages held and replied by the program, and the handler's end held back by
// what is still out.
#include "support/handler_fixture.h"

#include <deque>

namespace {

// A program watching one name through the DOS client: its request, and the port its messages
// come to (on the test's own task; its own unless it is given one to share).
class Watcher {
  public:
    Watcher(DosClient dos, std::string name, ULONG flags = NRF_SEND_MESSAGE,
            MsgPort* shared_port = nullptr)
        : dos_(dos), name_(std::move(name)), own_port_(shared_port == nullptr),
          port_(own_port_ ? CreateMsgPort() : shared_port) {
        request_.nr_Name = reinterpret_cast<UBYTE*>(name_.data());
        request_.nr_Flags = flags;
        request_.nr_Port = port_;
    }
    // A test that stopped half-way still ends its registration, so that the handler can end.
    ~Watcher() {
        if (started_) end();
        reply_held();
        if (own_port_) {
            take();
            DeleteMsgPort(port_);
        }
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    PacketResult start() {
        PacketResult r = dos_.StartNotify(&request_);
        started_ = r.res1 == DOSTRUE;
        return r;
    }
    PacketResult end() {
        started_ = false;
        return dos_.EndNotify(&request_);
    }
    NotifyRequest& request() { return request_; }

    // The messages that have come, replied at once; how many.
    int take() {
        int n = 0;
        while (Message* m = GetMsg(port_)) {
            check(m);
            ReplyMsg(m);
            ++n;
        }
        return n;
    }
    // The same, kept unreplied until reply_held().
    int hold() {
        int n = 0;
        while (Message* m = GetMsg(port_)) {
            check(m);
            held_.push_back(m);
            ++n;
        }
        return n;
    }
    void reply_held() {
        for (Message* m : held_)
            ReplyMsg(m);
        held_.clear();
    }

  private:
    void check(Message* m) {
        auto* message = reinterpret_cast<NotifyMessage*>(m);
        EXPECT_EQ(message->nm_Class, NOTIFY_CLASS);
        EXPECT_EQ(message->nm_Code, NOTIFY_CODE);
        EXPECT_EQ(message->nm_NReq, &request_);
        EXPECT_NE(m->mn_ReplyPort, nullptr);
    }

    DosClient dos_;
    std::string name_;
    bool own_port_;
    MsgPort* port_;
    NotifyRequest request_{};
    std::deque<Message*> held_;
    bool started_ = false;
};

class Notification : public HandlerFixture {
  protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        nfs().add_dir("/d");
        nfs().add_file("/d/x", "old");
    }
    // The default period, four seconds, polls on every second tick: the next tick that polls.
    void to_next_poll() {
        tick();
        if (clock_ticks_ % 2 != 0) tick();
    }
    void tick(int count = 1) {
        HandlerFixture::tick(count);
        clock_ticks_ += count;
    }
    int clock_ticks_ = 0;
};

TEST_F(Notification, InitialNotificationComesRightAfterTheAnswerAndOnlyWhenAskedFor) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    Watcher plain(dos(), "d/x");
    Watcher initial(dos(), "NFS0:d/x", NRF_SEND_MESSAGE | NRF_NOTIFY_INITIAL);
    ASSERT_EQ(plain.start().res1, DOSTRUE);
    ASSERT_EQ(initial.start().res1, DOSTRUE);
    settle();
    EXPECT_EQ(plain.take(), 0);
    EXPECT_EQ(initial.request().nr_MsgCount, 1u);
    EXPECT_EQ(initial.take(), 1);
    settle();
    EXPECT_EQ(initial.request().nr_MsgCount, 0u);
    EXPECT_TRUE(log_has("   notify aggiunto: /d/x"));
    EXPECT_EQ(count_lines("   notify -> /d/x"), 1u);
    plain.end();
    initial.end();
}

TEST_F(Notification, AChangeThroughTheHandlerIsToldAtOnceToFileAndDirectoryAndAgainAtThePoll) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    Watcher file(dos(), "d/new");
    Watcher dir(dos(), "d");
    ASSERT_EQ(file.start().res1, DOSTRUE);
    ASSERT_EQ(dir.start().res1, DOSTRUE);
    Watcher other(dos(), "d/x");
    ASSERT_EQ(other.start().res1, DOSTRUE);
    tick(); // so that the changes give the directory a new time

    PacketResult f = dos().Open(0, "d/new", MODE_NEWFILE);
    ASSERT_NE(f.res1, 0);
    settle();
    EXPECT_EQ(file.take(), 1); // the create
    EXPECT_EQ(dir.take(), 1);
    ASSERT_EQ(dos().Write(f.res1, "data", 4).res1, 4);
    ASSERT_EQ(dos().Close(f.res1).res1, DOSTRUE);
    settle();
    EXPECT_EQ(file.take(), 1); // the close of the written file
    EXPECT_EQ(dir.take(), 1);
    EXPECT_EQ(other.take(), 0);

    to_next_poll(); // the poll sees the same changes on the server
    EXPECT_EQ(file.take(), 1);
    EXPECT_EQ(dir.take(), 1);
    EXPECT_EQ(other.take(), 0);
    to_next_poll();
    EXPECT_EQ(file.take() + dir.take(), 0);
    file.end();
    dir.end();
    other.end();
}

// The sidecar a comment writes changes the directory's times, yet holds nothing a program sees:
// the directory's watcher is told of the comment at once, and its next poll tells nothing more
// where the write-back's answers showed no other change between its steps (over the handle
// cache; the library's path calls do not tell, and the poll tells it as a change). What
// another client does meanwhile is still told.
TEST_F(Notification, TheHandlersOwnSidecarWriteIsNotToldAgainByThePoll) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    Watcher dir(dos(), "d");
    ASSERT_EQ(dir.start().res1, DOSTRUE);
    tick(); // so that the changes give the directory a new time
    for (const char* comment : {"first", "second"}) {
        SCOPED_TRACE(comment);
        ASSERT_EQ(dos().SetComment(0, "d/x", comment).res1, DOSTRUE);
        ASSERT_TRUE(nfs().exists("/d/x.uaem"));
        settle();
        EXPECT_EQ(dir.take(), 1);
        to_next_poll();
        EXPECT_EQ(dir.take(), handle_cache_suite() ? 0 : 1);
    }
    ASSERT_EQ(dos().SetComment(0, "d/x", "third").res1, DOSTRUE);
    settle();
    EXPECT_EQ(dir.take(), 1);
    nfs().add_file("/d/theirs");
    to_next_poll();
    EXPECT_EQ(dir.take(), 1) << "another client's file";
    dir.end();
}

TEST_F(Notification, EveryKindOfChangeThroughTheHandlerIsTold) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/d/y");
    Watcher dir(dos(), "d");
    ASSERT_EQ(dir.start().res1, DOSTRUE);
    Watcher moved(dos(), "d/z");
    ASSERT_EQ(moved.start().res1, DOSTRUE);
    const DateStamp date{100, 0, 0};

    struct Change {
        const char* what;
        std::function<SIPTR()> make;
        int told = 1; // a rename inside the directory changes two of its names
    };
    const std::vector<Change> changes = {
        {"protect", [&] { return dos().SetProtection(0, "d/x", 0).res1; }},
        {"comment", [&] { return dos().SetComment(0, "d/x", "note").res1; }},
        {"date", [&] { return dos().SetFileDate(0, "d/x", &date).res1; }},
        {"soft link", [&] { return dos().MakeSoftLink(0, "d/l", "x").res1; }},
        {"delete", [&] { return dos().DeleteFile(0, "d/l").res1; }},
        {"rename", [&] { return dos().Rename(0, "d/y", 0, "d/z").res1; }, 2},
        {"mkdir",
         [&] {
             PacketResult r = dos().CreateDir(0, "d/sub");
             if (r.res1) dos().UnLock(r.res1);
             return r.res1 ? DOSTRUE : DOSFALSE;
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        ASSERT_EQ(change.make(), DOSTRUE);
        settle();
        EXPECT_EQ(dir.take(), change.told);
    }
    EXPECT_EQ(moved.take(), 1); // the rename's new path
    dir.end();
    moved.end();
}

TEST_F(Notification, AChangeOnTheServerIsToldWithinOnePeriodAndOnlyWhenTheAttributesDiffer) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    Watcher w(dos(), "d/x");
    ASSERT_EQ(w.start().res1, DOSTRUE);
    const nfs_stat_64 at_start = *nfs().stat("/d/x");

    struct Case {
        const char* what;
        std::function<void()> change;
        int told;
    };
    const std::vector<Case> cases = {
        {"mode alone", [&] { nfs().set_mode("/d/x", 0600); }, 0},
        {"mtime seconds", [&] { nfs().set_mtime("/d/x", 1000); }, 1},
        {"mtime nanoseconds", [&] { nfs().set_mtime("/d/x", 1000, 5); }, 1},
        {"ctime seconds", [&] { nfs().set_ctime("/d/x", 2000); }, 1},
        {"ctime nanoseconds", [&] { nfs().set_ctime("/d/x", 2000, 7); }, 1},
        {"the same times again", [&] { nfs().set_mtime("/d/x", 1000, 5); }, 0},
        {"size",
         [&] {
             nfs().remove("/d/x");
             nfs().add_file("/d/x", "a longer text");
             nfs().set_mtime("/d/x", 1000, 5);
             nfs().set_ctime("/d/x", 2000, 7);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        to_next_poll();
        EXPECT_EQ(w.take(), c.told);
    }
    EXPECT_NE(nfs().stat("/d/x")->nfs_size, at_start.nfs_size);
    w.end();
}

TEST_F(Notification, ADeleteIsToldOnceAndTheObjectComingBackOnceMore) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    Watcher w(dos(), "d/x");
    ASSERT_EQ(w.start().res1, DOSTRUE);
    Watcher missing(dos(), "d/later");
    ASSERT_EQ(missing.start().res1, DOSTRUE); // watched for its appearance

    nfs().remove("/d/x");
    to_next_poll();
    EXPECT_EQ(w.take(), 1);
    to_next_poll();
    EXPECT_EQ(w.take(), 0);
    EXPECT_EQ(missing.take(), 0);

    nfs().add_file("/d/x", "again");
    nfs().add_file("/d/later");
    to_next_poll();
    EXPECT_EQ(w.take(), 1);
    EXPECT_EQ(missing.take(), 1);
    w.end();
    missing.end();
}

TEST_F(Notification, AMissingObjectUnderACaseBlindParentIsWatchedWhereItWillBeCreated) {
    nfs().add_dir("/Docs");
    ASSERT_EQ(start(std::string(STARTUP) + " CASE=INSENSITIVE").res1, DOSTRUE);
    Watcher w(dos(), "docs/new");
    ASSERT_EQ(w.start().res1, DOSTRUE);
    EXPECT_TRUE(log_has("   notify aggiunto: /Docs/new"));

    PacketResult f = dos().Open(0, "DOCS/new", MODE_NEWFILE);
    ASSERT_NE(f.res1, 0);
    settle();
    EXPECT_EQ(w.take(), 1); // told at the create, not one poll later
    dos().Close(f.res1);
    w.end();

    // Another client makes it in another case: the next poll finds it as a packet would.
    Watcher other(dos(), "Docs/Later");
    ASSERT_EQ(other.start().res1, DOSTRUE);
    to_next_poll();
    EXPECT_EQ(other.take(), 0);
    nfs().add_file("/Docs/later");
    to_next_poll();
    EXPECT_EQ(other.take(), 1);
    nfs().set_mtime("/Docs/later", 1000);
    to_next_poll();
    EXPECT_EQ(other.take(), 1) << "watched under the server's spelling";
    to_next_poll();
    EXPECT_EQ(other.take(), 0);
    other.end();
}

TEST_F(Notification, UnderWaitReplyChangesWhileAMessageIsOutGiveOneMessageAfterTheReply) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    Watcher w(dos(), "d/x", NRF_SEND_MESSAGE | NRF_WAIT_REPLY);
    ASSERT_EQ(w.start().res1, DOSTRUE);
    ASSERT_EQ(dos().SetComment(0, "d/x", "one").res1, DOSTRUE);
    settle();
    EXPECT_EQ(w.hold(), 1);
    for (const char* comment : {"two", "three", "four"})
        ASSERT_EQ(dos().SetComment(0, "d/x", comment).res1, DOSTRUE);
    settle();
    EXPECT_EQ(w.hold(), 0);
    EXPECT_EQ(w.request().nr_MsgCount, 1u);

    w.reply_held();
    settle();
    EXPECT_EQ(w.hold(), 1);
    w.reply_held();
    settle();
    EXPECT_EQ(w.take(), 0);
    w.end();
}

TEST_F(Notification, ASignalRequestSignalsTheTask) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    const LONG bit = AllocSignal(-1);
    ASSERT_GE(bit, 0);
    SetSignal(0, 1UL << bit);
    Watcher w(dos(), "d/x", NRF_SEND_SIGNAL);
    w.request().nr_Task = FindTask(nullptr);
    w.request().nr_SignalNum = UBYTE(bit);
    ASSERT_EQ(w.start().res1, DOSTRUE);
    ASSERT_EQ(dos().SetComment(0, "d/x", "c").res1, DOSTRUE);
    settle();
    EXPECT_EQ(SetSignal(0, 1UL << bit) & (1UL << bit), 1UL << bit);
    EXPECT_EQ(w.take(), 0);
    w.end();
    FreeSignal(bit);
}

TEST_F(Notification, RemovingAnUnknownRequestAnswersTrue) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    NotifyRequest never{};
    EXPECT_EQ(send(ACTION_REMOVE_NOTIFY, {reinterpret_cast<SIPTR>(&never)}).res1, DOSTRUE);
    EXPECT_EQ(send(ACTION_REMOVE_NOTIFY, {0}).res1, DOSTRUE);
}

TEST_F(Notification, ARequestWithoutANameIsRefused) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    NotifyRequest nameless{};
    PacketResult r = send(ACTION_ADD_NOTIFY, {reinterpret_cast<SIPTR>(&nameless)});
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_REQUIRED_ARG_MISSING);
}

// The message out keeps the handler from ending even with no registration left; once it comes
// back the record is freed (the sanitizer run sees a leak otherwise) without a further message.
TEST_F(Notification, AMessageOutHoldsTheEndAndItsReturnAfterTheRemovalTellsNothing) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    Watcher w(dos(), "d/x", NRF_SEND_MESSAGE | NRF_WAIT_REPLY);
    ASSERT_EQ(w.start().res1, DOSTRUE);

    PacketResult refused = dos().Die();
    EXPECT_EQ(refused.res2, ERROR_OBJECT_IN_USE);
    EXPECT_TRUE(log_has("<-    5 ACTION_DIE (locks=0 files=0 notify=1)"));
    EXPECT_TRUE(log_has("     notify /d/x"));

    ASSERT_EQ(dos().SetComment(0, "d/x", "one").res1, DOSTRUE);
    ASSERT_EQ(dos().SetComment(0, "d/x", "two").res1, DOSTRUE); // pending behind the first
    settle();
    EXPECT_EQ(w.hold(), 1);
    EXPECT_EQ(w.end().res1, DOSTRUE);
    EXPECT_TRUE(log_has("   notify rimosso: /d/x"));

    refused = dos().Die();
    EXPECT_EQ(refused.res1, DOSFALSE);
    EXPECT_EQ(refused.res2, ERROR_OBJECT_IN_USE);

    w.reply_held();
    settle();
    EXPECT_EQ(w.take(), 0);
    die();
}

TEST_F(Notification, APollPassKeepsAtMostParStatsInFlight) {
    ASSERT_EQ(start(std::string(STARTUP) + " PAR=3").res1, DOSTRUE);
    MsgPort* shared = CreateMsgPort();
    std::vector<std::unique_ptr<Watcher>> watchers;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "d/f" + std::to_string(i);
        nfs().add_file("/" + name);
        watchers.push_back(std::make_unique<Watcher>(dos(), name, NRF_SEND_MESSAGE, shared));
        ASSERT_EQ(watchers.back()->start().res1, DOSTRUE);
    }
    nfs().hold_replies(true);
    nfs().reset_counts();
    to_next_poll();
    EXPECT_EQ(nfs().outstanding(), 3u);
    // A program's packet is served beside the pass, not behind all of it.
    AsyncPacket examine(port(), ACTION_SAME_LOCK, {0, 0});
    nfs().hold_replies(false);
    settle();
    examine.wait();
    EXPECT_EQ(nfs().count(NfsOp::stat64), 20u); // every registration polled once
    watchers.clear();
    DeleteMsgPort(shared);
}

struct PeriodCase {
    int notify_poll;
    std::vector<int> polled; // per tick, 1 to 6: whether the registration was polled
};

class NotifyPeriod : public Notification, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(NotifyPeriod, ThePollPeriodFollowsNotifyPoll) {
    const PeriodCase& c = GetParam();
    const std::string startup =
        std::string(STARTUP) + " NOTIFYPOLL=" + std::to_string(c.notify_poll);
    ASSERT_EQ(start(startup).res1, DOSTRUE);
    Watcher w(dos(), "d/x");
    ASSERT_EQ(w.start().res1, DOSTRUE);
    std::vector<int> polled;
    for (int t = 0; t < 6; ++t) {
        nfs().reset_counts();
        tick();
        polled.push_back(int(nfs().count(NfsOp::stat64)));
    }
    EXPECT_EQ(polled, c.polled);
    w.end();
}

INSTANTIATE_TEST_SUITE_P(Periods, NotifyPeriod,
                         ::testing::Values(PeriodCase{1, {1, 1, 1, 1, 1, 1}},
                                           PeriodCase{2, {1, 1, 1, 1, 1, 1}},
                                           PeriodCase{4, {0, 1, 0, 1, 0, 1}},
                                           PeriodCase{5, {0, 0, 1, 0, 0, 1}}));

TEST_F(Notification, AChangeDuringALostConnectionIsToldByTheFirstPollAfterTheRemount) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    Watcher w(dos(), "d/x");
    ASSERT_EQ(w.start().res1, DOSTRUE);
    nfs().hold_replies(true);
    to_next_poll(); // the poll is out when the connection goes
    ASSERT_EQ(nfs().outstanding(), 1u);
    nfs().drop_connection();
    nfs().hold_replies(false);
    settle();
    nfs().set_mtime("/d/x", 4000);
    PacketResult lock = dos().Lock(0, "d"); // the next access mounts again
    ASSERT_NE(lock.res1, 0);
    dos().UnLock(lock.res1);
    to_next_poll();
    EXPECT_EQ(w.take(), 1);
    w.end();
}

// Nobody uses the volume, yet it is watched: a connection that went (here in the middle of a
// poll pass, whose next stat cannot start) is mounted again by itself once the server answers,
// and the first poll after it tells each change once.
TEST_F(Notification, WhileWatchedALostConnectionIsMountedAgainByItself) {
    ASSERT_EQ(start(std::string(STARTUP) + " PAR=1").res1, DOSTRUE);
    nfs().add_file("/d/y", "old");
    Watcher x(dos(), "d/x");
    Watcher y(dos(), "d/y");
    ASSERT_EQ(x.start().res1, DOSTRUE);
    ASSERT_EQ(y.start().res1, DOSTRUE);
    nfs().hold_next(NfsOp::stat64);
    to_next_poll();
    ASSERT_EQ(nfs().held(), 1u);
    nfs().fail_next(NfsOp::mount, -61, 2); // refused while the server restarts
    nfs().drop_connection();
    settle();
    ASSERT_EQ(count_lines("!! connessione persa"), 1u);
    nfs().set_mtime("/d/x", 4000);
    nfs().set_mtime("/d/y", 4000);

    // Two refused mounts, then one that succeeds within two check periods of the second.
    int ticks_after_refusals = -1;
    for (int t = 0; t < 20 && count_lines("   mount 127.0.0.1:/export OK") < 2; ++t) {
        tick();
        if (ticks_after_refusals >= 0) ++ticks_after_refusals;
        if (ticks_after_refusals < 0 && count_lines("!! mount 127.0.0.1:/export fallito") == 2)
            ticks_after_refusals = 0;
    }
    ASSERT_EQ(count_lines("   mount 127.0.0.1:/export OK"), 2u);
    EXPECT_GE(ticks_after_refusals, 1);
    EXPECT_LE(ticks_after_refusals, 2 * 3);
    for (int t = 0; t < 2; ++t)
        to_next_poll();
    EXPECT_EQ(x.take(), 1) << "each change once";
    EXPECT_EQ(y.take(), 1);
    x.end();
    y.end();
}

} // namespace
