// The fake NFS server behind the client seam: answers through the descriptor, the faults the
// handler tests rely on, time on the virtual clock, and the Unix semantics of its tree.
#include "support/fake_nfs.h"

#include "platform/clock.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <deque>
#include <functional>

namespace {

// What one call's callback saw.
struct Reply {
    int* sequence = nullptr; // shared by the test: the order of all completions
    int completions = 0;
    int status = 1; // 1: not called back
    // The value of the shared counter after this completion; the counter is raised first, so 0
    // means no callback has come.
    int order = 0;
    std::string error;
    void* data = nullptr;
    nfs_stat_64 st{};
};

// Stores one completion in the Reply passed as private data. That record must have its sequence
// pointer set, as reply() does, because it is dereferenced here. A negative status means data is
// an error text; otherwise data is kept as a bare pointer, which is good for handles such as
// NfsFile but not for records that end with the callback.
void on_done(int status, NfsContext*, void* data, void* private_data) {
    Reply& r = *static_cast<Reply*>(private_data);
    // Counted rather than flagged, so that a call answered twice shows up as 2.
    r.completions += 1;
    r.status = status;
    r.order = ++*r.sequence;
    if (status < 0)
        r.error = static_cast<const char*>(data);
    else
        r.data = data;
}

// The record lives only during the callback, so it is copied here.
void on_stat(int status, NfsContext* context, void* data, void* private_data) {
    // Runs first so that a failure is recorded as well. The status test then guards the cast,
    // since a failed call passes text and not a stat record.
    on_done(status, context, data, private_data);
    if (status >= 0) static_cast<Reply*>(private_data)->st = *static_cast<nfs_stat_64*>(data);
}

// The private data is the test's own int, which a test may set back to 0 to count from a later
// point.
void count_call(void* private_data) {
    ++*static_cast<int*>(private_data);
}

bool readable(NfsContext& context) {
    // The time-out of 0 makes poll look and return at once, so a test can also assert that nothing
    // is waiting.
    pollfd p{context.get_fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// One turn of a main loop: what the wait reports on the descriptor goes to service().
int turn(NfsContext& context) {
    // Service is called even when nothing is readable, with no event, so a turn does not wait for
    // an answer that a test is holding back.
    return context.service(readable(context) ? NFS_POLLIN_EVENT : 0);
}

std::vector<std::string> failures_of(const std::function<void()>& body) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // The reporter puts the former one back when this block ends, so the results are read with
        // normal reporting in force.
        body();
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i)
        messages.push_back(results.GetTestPartResult(i).message());
    return messages;
}

// Shared set-up: one server, contexts mounted on it, and a Reply for each call. Member order
// matters: the contexts are declared last and so are destroyed first, while the replies, the
// backend and the server they may still reach are alive.
class FakeNfs : public ::testing::Test {
  protected:
    void SetUp() override { clock = &use_virtual_clock(); }
    void TearDown() override {
        contexts.clear(); // cancels into replies that are still alive
        // Comes after the contexts have gone, so that they are destroyed with the clock they were
        // made under.
        use_host_clock();
    }

    // Hands out a fresh record whose address goes to a call as private data. Adding at the end of
    // a deque leaves references to older elements valid; a vector would move them as it grew,
    // under calls still waiting.
    Reply& reply() {
        Reply& r = replies.emplace_back();
        r.sequence = &sequence;
        return r;
    }

    // A new context, configured as the handler configures one, and mounted.
    NfsContext& mount(int retrans = 0) {
        // The vector holds pointers, so this reference survives later mounts that make the vector
        // grow.
        NfsContext& c = *contexts.emplace_back(backend.init_context());
        // The settings come before the mount. MisuseOfTheSeamFailsTheTest shows that changing the
        // user on a mounted context is reported as a failure.
        c.set_version(3);
        // In milliseconds: the time-out test advances the clock by 10000000 microseconds to reach
        // it.
        c.set_timeout(10000);
        c.set_retrans(retrans);
        c.set_autoreconnect(0);
        Reply& r = reply();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns one. The mount's completion also uses up a sequence number: in a
        // test with one mount, the first call after it gets order 2.
        EXPECT_EQ(c.mount_async("127.0.0.1", "/export", on_done, &r), 0);
        turn(c);
        EXPECT_EQ(r.status, 0) << r.error;
        return c;
    }

    // Opens in one turn and returns the handle. After a failed open the result is null, as on_done
    // stores data for non-negative statuses alone; the failure is reported but the test runs on.
    // The mode matters only with O_CREAT, which no test here passes.
    NfsFile* open(NfsContext& c, const char* path, int flags) {
        Reply& r = reply();
        EXPECT_EQ(c.open2_async(path, flags, 0644, on_done, &r), 0);
        turn(c);
        EXPECT_EQ(r.status, 0) << r.error;
        return static_cast<NfsFile*>(r.data);
    }

    // Expects only that the call starts. The status is left to the caller, since several tests
    // look for a refusal.
    Reply& stat(NfsContext& c, const char* path) {
        Reply& r = reply();
        EXPECT_EQ(c.stat64_async(path, on_stat, &r), 0);
        turn(c);
        return r;
    }

    FakeNfsServer server;
    FakeNfsBackend backend{server};
    VirtualClock* clock = nullptr;
    int sequence = 0;
    // Declared before the contexts, whose destruction writes into these records when calls are
    // still out.
    std::deque<Reply> replies;
    std::vector<std::unique_ptr<NfsContext>> contexts;
};

// Two calls are started before any turn, one that will succeed and one that will fail, so both the
// delivery and its order can be seen.
TEST_F(FakeNfs, AnswersWaitForTheDescriptorAndArriveInCallOrder) {
    server.add_file("/a", "12345", 0640);
    NfsContext& c = mount();
    Reply& found = reply();
    Reply& missing = reply();
    ASSERT_EQ(c.stat64_async("/a", on_stat, &found), 0);
    ASSERT_EQ(c.stat64_async("/b", on_stat, &missing), 0);
    EXPECT_TRUE(readable(c));
    // A tick's service(0) runs time-outs only; the answers wait for the socket to be read.
    EXPECT_EQ(c.service(0), 0);
    // The sum is 0 only if neither call was answered.
    EXPECT_EQ(found.completions + missing.completions, 0);
    EXPECT_EQ(turn(c), 0);
    EXPECT_EQ(found.status, 0);
    // The mode carries the file type as well as the permission bits.
    EXPECT_EQ(found.st.nfs_mode, S_IFREG | 0640u);
    EXPECT_EQ(found.st.nfs_size, 5u);
    EXPECT_EQ(missing.status, nfs_status::noent);
    EXPECT_NE(missing.error.find("NFS3ERR_NOENT"), std::string::npos) << missing.error;
    EXPECT_LT(found.order, missing.order);
    // One turn took both answers, so nothing is left to wake the loop.
    EXPECT_FALSE(readable(c));
}

TEST_F(FakeNfs, MountNeedsTheServerNameAndTheExport) {
    struct Case {
        const char* server;
        const char* export_path;
        uint64_t asked; // readmax and writemax set on the context, 0: none
        int status;
        const char* text;
        // Compared only in the rows that mount; the failing rows hold 0 as a filler.
        uint64_t in_force;
    };
    const Case cases[] = {
        {"127.0.0.1", "/export", 16384, 0, "", 16384},
        {"127.0.0.1", "/export/", 0, 0, "", 65536}, // the server's preference
        {"nosuchhost", "/export", 0, nfs_status::fault, "Can not resolv", 0},
        {"127.0.0.1", "/other", 0, nfs_status::noent, "MNT3ERR_NOENT", 0},
    };
    // The server allows 65536 both ways. The first row asks for 16384, which is less and stays;
    // the second asks for nothing and gets 65536.
    server.set_max_transfer(65536, 65536);
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.server) + ":" + t.export_path);
        // Made by hand, because mount() expects success and sets no transfer sizes. The context
        // ends with each row, while its reply lives on in the fixture.
        auto c = backend.init_context();
        if (t.asked) c->set_readmax(t.asked), c->set_writemax(t.asked);
        Reply& r = reply();
        ASSERT_EQ(c->mount_async(t.server, t.export_path, on_done, &r), 0);
        // The descriptor must exist as soon as the mount has started, since a main loop has to
        // wait on it for the answer.
        EXPECT_GE(c->get_fd(), 0);
        turn(*c);
        EXPECT_EQ(r.status, t.status);
        // An empty text is found at position 0 of any string, so the rows that succeed pass here
        // with no error recorded.
        EXPECT_NE(r.error.find(t.text), std::string::npos) << r.error;
        if (t.status == 0) {
            EXPECT_EQ(c->get_readmax(), t.in_force);
            EXPECT_EQ(c->get_writemax(), t.in_force);
        }
    }
}

TEST_F(FakeNfs, HeldCallsAreAnsweredOnReleaseAgainstTheTreeAsItIsThen) {
    NfsContext& c = mount();
    int sent = 0;
    c.set_call_counter(count_call, &sent);
    // Set after mount(), which needs its own answer to complete.
    server.hold_replies(true);
    Reply& r = reply();
    ASSERT_EQ(c.stat64_async("/late", on_stat, &r), 0);
    EXPECT_EQ(sent, 1) << "a held call was still sent";
    turn(c);
    EXPECT_EQ(r.completions, 0);
    EXPECT_EQ(server.held(), 1u);
    // The file is made after the call was sent and before its release. Had the answer been worked
    // out at sending, the status would be noent and not 0.
    server.add_file("/late", "x");
    server.release_held();
    turn(c);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(server.outstanding(), 0u);
}

// libnfs 4.0 never sends a call again: without answer it fails at its time-out whatever the
// retransmission setting, so HARD runs into the same -4 as a handler without it.
TEST_F(FakeNfs, AHeldCallTimesOutOnTheVirtualClockWhateverTheRetransmission) {
    for (int retrans : {0, 2}) {
        SCOPED_TRACE(retrans);
        NfsContext& c = mount(retrans);
        // Held only from here, so the mount gets through. The hold is lifted at the end of the
        // round for the same reason: the next round mounts again.
        server.hold_replies(true);
        Reply& r = reply();
        ASSERT_EQ(c.stat64_async("/", on_stat, &r), 0);
        // One microsecond short of the 10000 ms set by mount(), so the two service calls stand on
        // either side of the limit.
        clock->advance_us(10000000 - 1);
        c.service(0);
        EXPECT_EQ(r.completions, 0) << "not yet at the time-out";
        clock->advance_us(1);
        c.service(0);
        EXPECT_EQ(r.completions, 1);
        EXPECT_EQ(r.status, nfs_status::intr);
        EXPECT_EQ(r.error, "Command timed out");
        server.hold_replies(false);
        turn(c);
        EXPECT_EQ(r.completions, 1) << "the late answer is not delivered";
    }
}

TEST_F(FakeNfs, DestroyingCancelsEveryOutstandingCallBeforeItReturns) {
    server.add_file("/gone", "x");
    NfsContext& c = mount();
    std::vector<Reply*> five;
    // The calls are left in different states on purpose: held, answered but not yet read, and
    // started after the connection broke. Destruction has to end them all alike.
    server.hold_next(NfsOp::stat64);
    for (const char* path : {"/", "/", "/"}) {
        five.push_back(&reply());
        ASSERT_EQ(c.stat64_async(path, on_stat, five.back()), 0);
    }
    five.push_back(&reply());
    ASSERT_EQ(c.unlink_async("/gone", on_done, five.back()), 0);
    server.drop_connection();
    five.push_back(&reply());
    ASSERT_EQ(c.mkdir2_async("/never", 0755, on_done, five.back()), 0);
    // No turn was made since the calls started, so these callbacks can come only from the
    // destruction. The replies belong to the fixture and outlive the contexts.
    contexts.clear();
    // The mount took sequence number 1, so the five calls must carry 2 to 6.
    for (size_t i = 0; i < five.size(); ++i) {
        EXPECT_EQ(five[i]->completions, 1) << i;
        EXPECT_EQ(five[i]->status, nfs_status::intr) << i;
        EXPECT_EQ(five[i]->error, "Command was cancelled") << i;
        EXPECT_EQ(five[i]->order, int(i) + 2) << "in call order, after the mount";
    }
    // The server had answered the unlink; the mkdir never reached it.
    EXPECT_FALSE(server.exists("/gone"));
    EXPECT_FALSE(server.exists("/never"));
    EXPECT_EQ(server.live_contexts(), 0);
}

TEST_F(FakeNfs, ARefusedStartNeverCallsBackAndIsNotSent) {
    NfsContext& c = mount();
    int sent = 0;
    c.set_call_counter(count_call, &sent);
    server.refuse_next_start(NfsOp::stat64);
    Reply& refused = reply();
    // A non-zero return tells the caller that no callback will follow, so whatever it passed as
    // private data is its own to release.
    EXPECT_NE(c.stat64_async("/", on_stat, &refused), 0);
    EXPECT_NE(std::string(c.get_error()).find("refused"), std::string::npos);
    Reply& next = stat(c, "/");
    // stat() has already made a turn; this second one gives a wrongly queued callback another
    // chance to show.
    turn(c);
    EXPECT_EQ(refused.completions, 0);
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(sent, 1);
    // The server's record lists the refused start too, though the call counter above saw only one
    // call. The mount stands at index 0, so the refused stat is at index 1.
    ASSERT_EQ(server.count(NfsOp::stat64), 2u);
    EXPECT_TRUE(server.calls()[1].refused);
}

TEST_F(FakeNfs, SomeCallbacksRunInsideTheStartingCall) {
    server.add_file("/a", "abc");
    NfsContext& c = mount();
    int sent = 0;
    c.set_call_counter(count_call, &sent);
    server.complete_inside_call(NfsOp::stat64);
    Reply& inside = reply();
    ASSERT_EQ(c.stat64_async("/a", on_stat, &inside), 0);
    EXPECT_EQ(inside.status, 0) << "called back before the start returned";
    // A handle never written to is closed by the client alone; a written one commits first.
    NfsFile* clean = open(c, "/a", O_RDONLY);
    NfsFile* dirty = open(c, "/a", O_RDWR);
    Reply& wrote = reply();
    ASSERT_EQ(c.pwrite_async(dirty, "x", 1, 0, on_done, &wrote), 0);
    Reply& clean_closed = reply();
    Reply& dirty_closed = reply();
    // Forgets the stat, the opens and the write, so that the count covers the two closes alone.
    sent = 0;
    ASSERT_EQ(c.close_async(clean, on_done, &clean_closed), 0);
    ASSERT_EQ(c.close_async(dirty, on_done, &dirty_closed), 0);
    // Checked before the turn: the clean handle's close has called back already, while the written
    // one's still waits for the server.
    EXPECT_EQ(clean_closed.status, 0);
    EXPECT_EQ(dirty_closed.completions, 0);
    EXPECT_EQ(sent, 1) << "only the written handle's close goes to the server";
    turn(c);
    EXPECT_EQ(dirty_closed.status, 0);
    EXPECT_EQ(server.commits(), 1u);
}

// As libnfs 4.0 against a server killed with calls out: every call not yet called back fails
// with -14 from inside the service call, which then fails (the contract holds the start refused
// meanwhile).
TEST_F(FakeNfs, ADroppedConnectionFailsItsWaitingCallsInsideService) {
    NfsContext& old = mount();
    int in_service = 0;
    // Adds to a Reply whether the callback came during the service call. The flag is reached
    // through a pointer because the callback has only its private data to work from.
    struct Seen {
        Reply reply;
        int* in_service;
        bool inside = false;
    };
    // Captures nothing, so that it converts to the plain function pointer the calls take.
    auto on_seen = [](int status, NfsContext* c, void* data, void* private_data) {
        Seen& seen = *static_cast<Seen*>(private_data);
        seen.inside = *seen.in_service != 0;
        on_stat(status, c, data, &seen.reply);
    };
    std::deque<Seen> seens;
    // The Reply is copied into the Seen, and the copy still points at the shared sequence. The
    // deque keeps each Seen at its address while later ones are added.
    auto seen = [&] { return &seens.emplace_back(Seen{reply(), &in_service}); };
    Seen* answered = seen(); // the answer is there, but not yet read
    ASSERT_EQ(old.stat64_async("/", on_seen, answered), 0);
    server.hold_replies(true);
    Seen* first = seen();
    Seen* second = seen();
    ASSERT_EQ(old.stat64_async("/", on_seen, first), 0);
    ASSERT_EQ(old.opendir_async("/", on_seen, second), 0);
    server.drop_connection();
    Seen* after = seen(); // queued on the broken connection, failed with the rest
    // The start still returns 0 on the broken connection; the failure comes later, through the
    // callback.
    ASSERT_EQ(old.stat64_async("/", on_seen, after), 0);
    EXPECT_TRUE(readable(old)) << "the loop must wake to notice";
    // Set around this one call, so a callback from any other place would leave inside false.
    in_service = 1;
    EXPECT_EQ(old.service(NFS_POLLIN_EVENT), -1);
    in_service = 0;
    EXPECT_EQ(std::string(old.get_error()), "connection closed by the server");
    for (Seen* s : {answered, first, second, after}) {
        EXPECT_EQ(s->reply.completions, 1);
        EXPECT_EQ(s->reply.status, nfs_status::fault);
        EXPECT_EQ(s->reply.error, "RPC ERROR: Failed to reconnect async");
        EXPECT_TRUE(s->inside) << "called back from inside service()";
    }
    EXPECT_LT(answered->reply.order, first->reply.order);
    EXPECT_LT(first->reply.order, second->reply.order);
    EXPECT_LT(second->reply.order, after->reply.order);
    EXPECT_EQ(old.service(NFS_POLLIN_EVENT), -1) << "the connection stays broken";
    // Lifted so that the new mount can be answered.
    server.hold_replies(false);

    // A remount gets a connection of its own over the same tree.
    NfsContext& fresh = mount();
    server.add_dir("/made");
    EXPECT_EQ(stat(fresh, "/made").status, 0);
}

TEST_F(FakeNfs, InjectedStatusesOverrideTheAnswer) {
    struct Case {
        const char* name;
        std::function<void(FakeNfsServer&)> arm;
        int status;
        // Whether the unlink took effect is judged apart from its status: a failure leaves the
        // file, while an unexpected status is reported after the file has gone.
        bool file_left;
    };
    const Case cases[] = {
        {"failed", [](FakeNfsServer& s) { s.fail_next(NfsOp::unlink, nfs_status::acces); },
         nfs_status::acces, true},
        {"failed, any op", [](FakeNfsServer& s) { s.fail_next(NfsOp::any, nfs_status::io); },
         nfs_status::io, true},
        {"done, then ENOENT",
         [](FakeNfsServer& s) { s.unexpected_status_next(NfsOp::unlink, nfs_status::noent); },
         nfs_status::noent, false},
        {"done, odd positive", [](FakeNfsServer& s) { s.unexpected_status_next(NfsOp::unlink, 7); },
         7, false},
        {"armed for another op",
         [](FakeNfsServer& s) { s.fail_next(NfsOp::rmdir, nfs_status::acces); }, 0, false},
    };
    NfsContext& c = mount();
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Each row starts with no fault armed and with the file in place, so the rows do not
        // depend on their order.
        server.clear_faults();
        server.add_file("/f");
        t.arm(server);
        Reply& r = reply();
        ASSERT_EQ(c.unlink_async("/f", on_done, &r), 0);
        turn(c);
        EXPECT_EQ(r.status, t.status);
        EXPECT_EQ(server.exists("/f"), t.file_left);
        // Some rows leave the file behind and some do not; either way the next one starts from the
        // same tree.
        server.remove("/f");
    }
}

TEST_F(FakeNfs, OpenFilesReadWriteTruncateCommitAndGoStale) {
    server.add_file("/f", "abc");
    NfsContext& c = mount();
    NfsFile* file = open(c, "/f", O_RDWR);
    Reply& wrote = reply();
    // Writing 2 bytes at offset 5 of a 3-byte file leaves a gap at 3 and 4, and the size becomes
    // 7.
    ASSERT_EQ(c.pwrite_async(file, "xy", 2, 5, on_done, &wrote), 0);
    turn(c);
    EXPECT_EQ(wrote.status, 2);
    // The length is given because the text holds zero bytes, at which a plain literal would be cut
    // to "abc".
    EXPECT_EQ(server.read_file("/f"), std::string("abc\0\0xy", 7)) << "grown with zeros";

    char buffer[8];
    // A filler that is not in the file: the read of 4 bytes must leave the last four marks as they
    // are.
    std::memset(buffer, '#', sizeof buffer);
    Reply& read = reply();
    ASSERT_EQ(c.pread_async(file, buffer, 4, 1, on_done, &read), 0);
    turn(c);
    EXPECT_EQ(read.status, 4);
    EXPECT_EQ(std::string(buffer, 8), std::string("bc\0\0####", 8)) << "nothing past count";
    server.short_read_next(1);
    Reply& short_read = reply();
    ASSERT_EQ(c.pread_async(file, buffer, 4, 0, on_done, &short_read), 0);
    turn(c);
    EXPECT_EQ(short_read.status, 1);

    Reply& truncated = reply();
    Reply& synced = reply();
    // Both calls start before one turn. The size proves the truncation and the single commit
    // proves the sync.
    ASSERT_EQ(c.ftruncate_async(file, 2, on_done, &truncated), 0);
    ASSERT_EQ(c.fsync_async(file, on_done, &synced), 0);
    turn(c);
    EXPECT_EQ(server.read_file("/f"), "ab");
    EXPECT_EQ(server.commits(), 1u);

    // Without its last name the inode is gone: the handle is stale, which the server says and
    // the library, as for every READ or WRITE refused, tells as -14; a truncation says it.
    server.remove("/f");
    Reply& stale = reply();
    Reply& stale_truncation = reply();
    ASSERT_EQ(c.pread_async(file, buffer, 4, 0, on_done, &stale), 0);
    ASSERT_EQ(c.ftruncate_async(file, 0, on_done, &stale_truncation), 0);
    turn(c);
    EXPECT_EQ(stale.status, nfs_status::fault);
    EXPECT_EQ(stale_truncation.status, nfs_status::stale);
}

TEST_F(FakeNfs, StatFollowsLinksWhileTheListingShowsEachEntryItself) {
    uint64_t target = server.add_file("/dir/target", "12345", 0640);
    server.add_symlink("/dir/link", "target");
    server.add_symlink("/dir/dangling", "nowhere");
    server.add_symlink("/up", "/dir/link"); // a chain, absolute from the export root
    NfsContext& c = mount();
    for (const char* path : {"/dir/link", "/up"}) {
        // "/up" takes two steps, to "/dir/link" and then to "target", which is looked up in the
        // link's own directory.
        Reply& r = stat(c, path);
        EXPECT_EQ(r.st.nfs_ino, target) << path;
        EXPECT_EQ(r.st.nfs_mode, S_IFREG | 0640u) << path;
    }
    EXPECT_EQ(stat(c, "/dir/dangling").status, nfs_status::noent);
    // A file in the middle of a path gives notdir, not noent.
    EXPECT_EQ(stat(c, "/dir/target/x").status, nfs_status::notdir);

    Reply& listed = reply();
    ASSERT_EQ(c.opendir_async("/dir", on_done, &listed), 0);
    turn(c);
    auto* dir = static_cast<NfsDir*>(listed.data);
    std::vector<std::string> names;
    // A null entry ends the listing.
    for (nfsdirent* e; (e = c.readdir(dir));) {
        names.push_back(e->name);
        if (names.back() != "link") continue;
        EXPECT_EQ(e->type, NFS_ENTRY_SYMLINK);
        EXPECT_EQ(e->mode & S_IFMT, uint32_t(S_IFLNK));
        EXPECT_EQ(e->size, 6u) << "the link's own size: its target's length";
        EXPECT_NE(e->inode, target);
    }
    // In order of creation, as a server lists, not sorted.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "target", "link", "dangling"}));
    // The listing has been read to its end, so finding "." again shows that the position went back
    // to the start.
    c.rewinddir(dir);
    EXPECT_STREQ(c.readdir(dir)->name, ".");
    c.closedir(dir);
}

TEST_F(FakeNfs, HardLinksShareOneInodeUntilTheLastNameGoes) {
    server.add_file("/a", "one");
    server.add_hardlink("/a", "/sub/b");
    NfsContext& c = mount();
    Reply& a = stat(c, "/a");
    Reply& b = stat(c, "/sub/b");
    EXPECT_EQ(a.st.nfs_ino, b.st.nfs_ino);
    EXPECT_EQ(b.st.nfs_nlink, 2u);
    NfsFile* file = open(c, "/sub/b", O_WRONLY);
    Reply& wrote = reply();
    // The write through one name and the removal of the other are both out before the turn. The
    // data must survive under the name that is left, with the link count down from 2 to 1.
    ASSERT_EQ(c.pwrite_async(file, "ONE", 3, 0, on_done, &wrote), 0);
    Reply& removed = reply();
    ASSERT_EQ(c.unlink_async("/a", on_done, &removed), 0);
    turn(c);
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(server.read_file("/sub/b"), "ONE");
    EXPECT_EQ(stat(c, "/sub/b").st.nfs_nlink, 1u);
}

// What a call by handle answered, copied out of its record.
struct HandleReply {
    // Tells on_handle_call which record data points to, so it must match the call that was
    // started.
    NfsOp op = NfsOp::any;
    Reply* reply = nullptr;
    std::string fh;
    nfs_stat_64 attrs{};
    uint32_t granted = 0;
    std::vector<NfsHandleEntry> entries;
};

// Records the completion through the inner Reply, then copies out what the caller needs, by the
// kind of call. A Reply keeps only the pointer to data, so handles and attributes have to be taken
// here.
void on_handle_call(int status, NfsContext* c, void* data, void* private_data) {
    auto& h = *static_cast<HandleReply*>(private_data);
    on_done(status, c, data, h.reply);
    // On failure data is a text, and the casts below would misread it.
    if (status < 0) return;
    if (h.op == NfsOp::root_fh) h.fh = *static_cast<std::string*>(data);
    if (h.op == NfsOp::lookup) {
        auto& found = *static_cast<NfsLookupResult*>(data);
        h.fh = found.fh;
        h.attrs = found.attrs;
    }
    if (h.op == NfsOp::access) {
        auto& access = *static_cast<NfsAccessResult*>(data);
        h.granted = access.granted;
        h.attrs = access.attrs;
    }
    // The entries are moved out, so the record holds them no longer once the callback returns.
    if (h.op == NfsOp::readdirplus)
        h.entries = std::move(static_cast<NfsHandleListing*>(data)->entries);
}

// Adds the calls by handle to the fixture. Each helper makes one call, takes one turn and returns
// the stored answer, so tests can chain them, passing one answer's handle to the next.
class FakeNfsHandles : public FakeNfs {
  protected:
    using Start = std::function<int(NfsHandleCalls&, HandleReply&)>;
    // One call by handle, answered.
    HandleReply& call(NfsContext& c, NfsOp op, const Start& start) {
        // A deque again, so that a reference such as a directory's answer stays valid while later
        // calls add more.
        HandleReply& h = handle_replies.emplace_back();
        h.op = op;
        h.reply = &reply();
        // A context without the calls by handle makes the cast throw, which fails the test instead
        // of going on.
        EXPECT_EQ(start(dynamic_cast<NfsHandleCalls&>(c), h), 0);
        turn(c);
        // The status is not checked here, because callers also look for noent, notdir and stale.
        EXPECT_EQ(h.reply->completions, 1);
        return h;
    }
    std::string root_fh(NfsContext& c) {
        return call(c, NfsOp::root_fh,
                    [](NfsHandleCalls& calls, HandleReply& h) {
                        return calls.root_fh_async(on_handle_call, &h);
                    })
            .fh;
    }
    HandleReply& lookup(NfsContext& c, const std::string& dir, const char* name) {
        // Capturing by reference is enough: call() runs the function before it returns.
        return call(c, NfsOp::lookup, [&](NfsHandleCalls& calls, HandleReply& h) {
            return calls.lookup_async(dir, name, on_handle_call, &h);
        });
    }
    HandleReply& access(NfsContext& c, const std::string& fh, uint32_t rights) {
        return call(c, NfsOp::access, [&](NfsHandleCalls& calls, HandleReply& h) {
            return calls.access_async(fh, rights, on_handle_call, &h);
        });
    }
    HandleReply& readdirplus(NfsContext& c, const std::string& fh) {
        return call(c, NfsOp::readdirplus, [&](NfsHandleCalls& calls, HandleReply& h) {
            return calls.readdirplus_async(fh, on_handle_call, &h);
        });
    }
    // A context of this identity, mounted.
    NfsContext& mount_as(int uid, int gid) {
        // The identity is set before the mount, as a mounted context no longer takes it.
        NfsContext& c = *contexts.emplace_back(backend.init_context());
        c.set_uid(uid);
        c.set_gid(gid);
        Reply& r = reply();
        EXPECT_EQ(c.mount_async("127.0.0.1", "/export", on_done, &r), 0);
        turn(c);
        EXPECT_EQ(r.status, 0);
        return c;
    }
    std::deque<HandleReply> handle_replies;
};

TEST_F(FakeNfsHandles, LookupWalksTheTreeByHandleAndAStaleHandleSaysSo) {
    uint64_t dir = server.add_dir("/d", 0750);
    uint64_t file = server.add_file("/d/f", "12345");
    server.add_symlink("/d/link", "f");
    NfsContext& c = mount();
    int sent = 0;
    c.set_call_counter(count_call, &sent);
    // Drops the mount from the record, so index 0 is the root handle call, 1 the lookup of "d" and
    // 2 that of "f".
    server.reset_counts();
    HandleReply& d = lookup(c, root_fh(c), "d");
    EXPECT_EQ(d.attrs.nfs_ino, dir);
    EXPECT_EQ(d.attrs.nfs_mode, S_IFDIR | 0750u);
    HandleReply& f = lookup(c, d.fh, "f");
    EXPECT_EQ(f.attrs.nfs_ino, file);
    EXPECT_EQ(f.attrs.nfs_size, 5u);
    HandleReply& link = lookup(c, d.fh, "link");
    EXPECT_EQ(link.attrs.nfs_mode & S_IFMT, uint32_t(S_IFLNK)) << "the link's own attributes";
    EXPECT_EQ(lookup(c, d.fh, "..").attrs.nfs_ino, FakeTree::ROOT_INO);
    // Names are compared with their case: "F" is not "f".
    EXPECT_EQ(lookup(c, d.fh, "F").reply->status, nfs_status::noent);
    EXPECT_EQ(lookup(c, f.fh, "x").reply->status, nfs_status::notdir);

    NfsFile* opened = open(c, "/d/f", O_RDONLY);
    EXPECT_EQ(c.get_fh(opened), f.fh) << "a handle is get_fh's";

    // The directory removed and made again under its name: the old handle is stale.
    server.remove("/d");
    // The directory has the same path as before, so a handle that was merely a path would still
    // work here.
    server.add_file("/d/f");
    EXPECT_EQ(lookup(c, d.fh, "f").reply->status, nfs_status::stale);
    std::vector<FakeNfsCall> calls = server.calls();
    // One root handle call, six lookups, one open and the lookup by the stale handle make 9; the
    // lookups among them are 7.
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[2].path, "/d/f") << "a lookup records the path it looks up";
    EXPECT_EQ(calls[2].path2, "f");
    EXPECT_EQ(calls.back().path, d.fh) << "a handle without a name left records the handle";
    EXPECT_EQ(server.count(NfsOp::lookup), 7u);
    EXPECT_EQ(sent, 9) << "each call by handle counts as one";
}

TEST_F(FakeNfsHandles, AccessGrantsByTheModeBitsAndReaddirplusListsWithHandles) {
    // Set before the files are added, so that they belong to user 1000 and group 100.
    server.set_default_owner(1000, 100);
    server.add_file("/dir/mine", "abc", 0600);
    server.add_file("/dir/group", "", 0640);
    server.add_dir("/dir/sub");
    server.add_symlink("/dir/link", "mine");
    NfsContext& stranger = mount_as(2000, 200);
    NfsContext& member = mount_as(2000, 100);
    NfsContext& root = mount_as(0, 0);
    const uint32_t both = NFS_ACCESS_READ | NFS_ACCESS_MODIFY;
    std::string dir = lookup(root, root_fh(root), "dir").fh;
    std::string mine = lookup(root, dir, "mine").fh;
    std::string group = lookup(root, dir, "group").fh;
    // The group file has mode 0640: the member, in group 100, gets read and no modify, and the
    // stranger gets nothing. The other file, 0600, gives both of them nothing, while user 0 is
    // granted both rights.
    struct Case {
        NfsContext* who;
        const std::string* fh;
        uint32_t granted;
    } cases[] = {
        {&stranger, &mine, 0}, {&stranger, &group, 0},
        {&member, &mine, 0},   {&member, &group, NFS_ACCESS_READ},
        {&root, &mine, both},  {&member, &dir, NFS_ACCESS_READ},
    };
    for (const Case& k : cases) {
        HandleReply& a = access(*k.who, *k.fh, both);
        // A right that is not granted is no error: the call succeeds with fewer bits and still
        // brings the attributes. The message is the row's index.
        EXPECT_EQ(a.granted, k.granted) << &k - cases;
        EXPECT_EQ(a.attrs.nfs_uid, 1000u) << &k - cases;
    }

    // The same directory is read by handle and by path, and the two listings are compared entry by
    // entry, which also checks their order.
    HandleReply& listed = readdirplus(stranger, dir);
    Reply& opened = reply();
    ASSERT_EQ(stranger.opendir_async("/dir", on_done, &opened), 0);
    turn(stranger);
    auto* by_path = static_cast<NfsDir*>(opened.data);
    std::vector<std::string> names;
    for (const NfsHandleEntry& e : listed.entries) {
        names.push_back(e.name);
        nfsdirent* same = stranger.readdir(by_path);
        // ASSERT, because the lines below read through this pointer.
        ASSERT_NE(same, nullptr);
        EXPECT_EQ(e.name, same->name);
        EXPECT_EQ(e.attrs.name, nullptr);
        EXPECT_EQ(e.attrs.inode, same->inode) << e.name;
        EXPECT_EQ(e.attrs.type, same->type) << e.name;
        EXPECT_EQ(e.attrs.mode, same->mode) << e.name;
        EXPECT_EQ(e.attrs.size, same->size) << e.name;
        EXPECT_EQ(e.attrs.nlink, same->nlink) << e.name;
        EXPECT_EQ(e.attrs.mtime.tv_sec, same->mtime.tv_sec) << e.name;
        // The handle is the 8 bytes of the inode number as they lie in memory.
        EXPECT_EQ(e.fh, std::string(reinterpret_cast<const char*>(&same->inode), 8)) << e.name;
    }
    // The listing by path must end here too, or the one by handle would have missed entries.
    EXPECT_EQ(stranger.readdir(by_path), nullptr);
    stranger.closedir(by_path);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "mine", "group", "sub", "link"}));
    EXPECT_EQ(readdirplus(stranger, mine).reply->status, nfs_status::notdir);
    server.remove("/dir");
    EXPECT_EQ(readdirplus(stranger, dir).reply->status, nfs_status::stale);
    // The file went with its directory, so its handle is stale as well.
    EXPECT_EQ(access(stranger, mine, both).reply->status, nfs_status::stale);
}

// A READ by handle is the same protocol call as a pread on an open file: it is recorded as
// one and the read faults apply to it.
TEST_F(FakeNfsHandles, AReadByHandleIsAPreadWithItsFaults) {
    server.add_file("/f", "0123456789");
    // Set before the mount, where a context takes over the server's limits: 4 bytes for a read.
    server.set_max_transfer(4, 1048576);
    NfsContext& c = mount();
    std::string fh = lookup(c, root_fh(c), "f").fh;
    NfsHandleCalls& calls = dynamic_cast<NfsHandleCalls&>(c);
    char buffer[16] = {};
    auto read = [&](uint64_t offset) -> Reply& {
        Reply& r = reply();
        // Asks for all 16 bytes. At offset 2 the limit gives "2345", and the byte after them keeps
        // its zero.
        EXPECT_EQ(calls.read_fh_async(fh, buffer, sizeof buffer, offset, on_done, &r), 0);
        turn(c);
        return r;
    };
    EXPECT_EQ(read(2).status, 4) << "cut to the read maximum";
    EXPECT_EQ(std::string(buffer, 5), std::string("2345\0", 5));
    server.short_read_next(1);
    EXPECT_EQ(read(0).status, 1);
    server.fail_next(NfsOp::pread, nfs_status::io);
    EXPECT_EQ(read(0).status, nfs_status::io);
    FakeNfsCall last = server.calls().back();
    EXPECT_EQ(last.op, NfsOp::pread);
    EXPECT_EQ(last.path, "/f");
    // The record shows the 4 bytes sent for and not the 16 asked.
    EXPECT_EQ(last.count, 4u);

    server.hold_next(NfsOp::pread);
    Reply& held = reply();
    ASSERT_EQ(calls.read_fh_async(fh, buffer, 4, 0, on_done, &held), 0);
    turn(c);
    EXPECT_EQ(held.completions, 0);
    // Ends the context with the read still held, so the callback comes from the destruction;
    // neither c nor calls may be used after this.
    contexts.clear();
    EXPECT_EQ(held.completions, 1);
    EXPECT_EQ(held.status, nfs_status::intr);
}

TEST_F(FakeNfs, CallbacksRunWithoutTheServerLock) {
    // Each callback calls into the server, which would deadlock if the lock were held.
    auto touch_server = [](int, NfsContext*, void*, void* private_data) {
        auto& server = *static_cast<FakeNfsServer*>(private_data);
        // The name is the number of entries so far, so each callback leaves a file of its own and
        // three callbacks make three.
        server.add_file("/touched/" + std::to_string(server.list("/touched").size()));
    };
    NfsContext& c = mount();
    server.complete_inside_call(NfsOp::stat64);
    ASSERT_EQ(c.stat64_async("/", touch_server, &server), 0); // inside the call
    ASSERT_EQ(c.stat64_async("/", touch_server, &server), 0); // in service()
    turn(c);
    server.hold_next(NfsOp::stat64);
    ASSERT_EQ(c.stat64_async("/", touch_server, &server), 0); // at destruction
    contexts.clear();
    // One file for each way a callback can run: inside the starting call, in service() and at
    // destruction.
    EXPECT_EQ(server.list("/touched").size(), 3u);
}

TEST_F(FakeNfs, MisuseOfTheSeamFailsTheTest) {
    auto early = backend.init_context();
    Reply& r = reply();
    // The misused call must both report a test failure and return non-zero, as a refused start
    // does.
    auto before_mount = failures_of([&] { EXPECT_NE(early->stat64_async("/", on_stat, &r), 0); });
    ASSERT_EQ(before_mount.size(), 1u);
    EXPECT_NE(before_mount[0].find("before the mount completed"), std::string::npos);

    server.add_file("/a");
    NfsContext& c = mount();
    NfsFile* file = open(c, "/a", O_RDONLY);
    Reply& closed = reply();
    ASSERT_EQ(c.close_async(file, on_done, &closed), 0);
    // No turn was made since the close: the handle counts as closed from that call on.
    auto after_close = failures_of([&] { c.fsync_async(file, on_done, &r); });
    ASSERT_EQ(after_close.size(), 1u);
    EXPECT_NE(after_close[0].find("fsync"), std::string::npos);
    auto late_setting = failures_of([&] { c.set_uid(0); });
    EXPECT_EQ(late_setting.size(), 1u);
    // This record was passed to both misused calls, and neither may call back.
    EXPECT_EQ(r.completions, 0);
}

// Each call gets a number from open(), and completing a number again raises a test failure that
// carries the given description.
TEST(CompletionLedger, ASecondCompletionOfOneCallFailsLoudly) {
    CompletionLedger ledger;
    uint64_t first = ledger.open();
    uint64_t second = ledger.open();
    EXPECT_TRUE(failures_of([&] { ledger.complete(first, "stat64 /a"); }).empty());
    EXPECT_TRUE(failures_of([&] { ledger.complete(second, "stat64 /b"); }).empty());
    // The first call is completed again after the second one, so remembering just the latest
    // completion would not catch it.
    auto twice = failures_of([&] { ledger.complete(first, "stat64 /a"); });
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_NE(twice[0].find("stat64 /a"), std::string::npos) << twice[0];
    EXPECT_NE(twice[0].find("completed 2 times"), std::string::npos) << twice[0];
}

} // namespace
