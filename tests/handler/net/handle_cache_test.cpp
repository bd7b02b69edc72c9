// The file-handle cache beneath the handler: what it saves, and that it answers what the server
// holds, within the trust time for changes made by other clients and at once for the
// handler's own.
#include "support/handler_fixture.h"

#include "net/handle_cache.h"
#include "net/nfs_status.h"
#include "platform/exec.h"
#include "platform/host_dos.h"

#include <string>
#include <vector>

namespace {

std::string handle_of(uint64_t ino) {
    return std::string(reinterpret_cast<const char*>(&ino), sizeof ino);
}

class HandleCache : public HandlerFixture {
  protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        use_handle_cache();
    }
    void start_with(const std::string& options = "") {
        ASSERT_EQ(start(std::string(STARTUP) + " " + options).res1, DOSTRUE);
    }
    // Lock and Examine, as List does: the error, or 0 and the size examined.
    LONG examine(const std::string& name, LONG* size = nullptr) {
        PacketResult lock = dos().Lock(0, name);
        if (lock.res1 == 0) return lock.res2;
        FileInfoBlock fib{};
        PacketResult r = dos().Examine(lock.res1, &fib);
        dos().UnLock(lock.res1);
        if (size) *size = fib.fib_Size;
        return r.res1 == DOSTRUE ? 0 : r.res2;
    }
    // Open, read and close, as Type does.
    std::string type(const std::string& name) {
        PacketResult f = dos().Open(0, name, MODE_OLDFILE);
        EXPECT_NE(f.res1, 0) << name << ": error " << f.res2;
        if (f.res1 == 0) return "";
        std::string text(64, '\0');
        PacketResult r = dos().Read(f.res1, text.data(), LONG(text.size()));
        dos().Close(f.res1);
        text.resize(r.res1 > 0 ? size_t(r.res1) : 0);
        return text;
    }
    // Advances the clock past the time a handle is trusted.
    void past_trust_time() {
        const int64_t seconds = HandleCachingContext::TRUST_US / 1000000 + 1;
        tick(int((seconds + 1) / 2));
    }
    std::vector<NfsOp> ops() {
        std::vector<NfsOp> out;
        for (const FakeNfsCall& c : nfs().calls())
            out.push_back(c.op);
        return out;
    }
};

TEST_F(HandleCache, ASecondFileInTheSameDirectoryCostsOnlyItsOwnLookups) {
    nfs().add_file("/a/b/c/d/f", "one");
    nfs().add_file("/a/b/c/d/g", "two");
    start_with();
    ASSERT_EQ(examine("a/b/c/d/f"), 0);
    nfs().reset_counts();
    LONG size = 0;
    ASSERT_EQ(examine("a/b/c/d/g", &size), 0);
    EXPECT_EQ(size, 3);
    // Nothing by path and no look-up of a directory on the way: each stat of the file (and of
    // the attribute files beside it) is one LOOKUP in the directory's handle.
    for (const FakeNfsCall& c : nfs().calls()) {
        EXPECT_EQ(c.op, NfsOp::lookup) << op_name(c.op) << " " << c.path;
        EXPECT_EQ(c.path.rfind("/a/b/c/d/", 0), 0u) << c.path;
        EXPECT_EQ(c.path.find('/', 9), std::string::npos) << c.path;
    }
    EXPECT_GE(nfs().count(NfsOp::lookup), 1u);

    nfs().reset_counts();
    EXPECT_EQ(type("a/b/c/d/g"), "two");
    // The open is the file's LOOKUP alone: an input open reads until it writes, and the mode
    // bits let everyone read; a file only read needs no open and no close on the server.
    EXPECT_EQ(ops(), (std::vector<NfsOp>{NfsOp::lookup, NfsOp::pread}));
}

// An input open that writes: opened for reading, for writing at its first write by the file's
// handle (an ACCESS, the server judging), once within the trust time.
TEST_F(HandleCache, AnInputOpenThatWritesAsksTheServerOncePerTrustTime) {
    nfs().add_file("/d/g", "two", 0600);
    nfs().set_owner("/d/g", 65534, 65534);
    start_with();
    auto write_once = [&] {
        PacketResult f = dos().Open(0, "d/g", MODE_OLDFILE);
        EXPECT_NE(f.res1, 0);
        EXPECT_EQ(dos().Write(f.res1, "T", 1).res1, 1);
        dos().Close(f.res1);
    };
    nfs().reset_counts();
    write_once();
    EXPECT_EQ(nfs().count(NfsOp::access), 2u) << "the read's, then the write's";
    nfs().reset_counts();
    write_once();
    EXPECT_EQ(nfs().count(NfsOp::access), 0u) << "the grants stand";
    past_trust_time();
    nfs().reset_counts();
    write_once();
    EXPECT_EQ(nfs().count(NfsOp::access), 2u) << "asked again once the trust time is over";
    EXPECT_EQ(nfs().read_file("/d/g"), std::string("Two"));
}

TEST_F(HandleCache, ADirectoryRenamedOnTheServerIsNoticedWithinTheTrustTime) {
    nfs().add_file("/a/b/f", "text");
    start_with();
    ASSERT_EQ(examine("a/b/f"), 0);
    ASSERT_TRUE(nfs().rename("/a/b", "/a/c"));
    // Still trusted: the old name's handle names the directory that moved.
    EXPECT_EQ(examine("a/b/f"), 0);
    past_trust_time();
    EXPECT_EQ(examine("a/b/f"), ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(examine("a/c/f"), 0);
    EXPECT_EQ(type("a/c/f"), "text");
}

TEST_F(HandleCache, AStaleDirectoryHandleIsTriedOnceMoreByPath) {
    nfs().add_file("/a/b/f", "old");
    uint64_t old_dir = nfs().stat("/a/b")->nfs_ino;
    start_with();
    ASSERT_EQ(examine("a/b/f"), 0);
    // Another client removes the directory and makes it again under the same name.
    nfs().remove("/a/b");
    nfs().add_file("/a/b/f", "newer");
    nfs().reset_counts();
    LONG size = 0;
    ASSERT_EQ(examine("a/b/f", &size), 0);
    EXPECT_EQ(size, 5);
    std::vector<FakeNfsCall> calls = nfs().calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, NfsOp::lookup);
    EXPECT_EQ(calls[0].path, handle_of(old_dir)) << "the look-up in the stale handle";
    EXPECT_TRUE(calls[1].op == NfsOp::stat64 || calls[1].op == NfsOp::lstat64);
    EXPECT_EQ(calls[1].path, "/a/b/f") << "then by path";
    size_t stale = 0;
    for (const FakeNfsCall& c : calls)
        stale += c.path == handle_of(old_dir);
    EXPECT_EQ(stale, 1u) << "the stale handle is dropped after its first ESTALE";
}

// A LOOKUP or ACCESS answered without the attributes the walk needs is made again by path,
// wherever in the path it stood, and the packet is answered as the path call answers it.
TEST_F(HandleCache, ACallByHandleAnsweredWithoutAttributesGoesByPath) {
    nfs().add_file("/a/b/f", "data");
    nfs().set_mode("/a/b/f", 0600);
    start_with();
    ASSERT_EQ(examine(""), 0); // mounted, the root's handle known
    const struct {
        const char* what;
        NfsOp op;
        int after; // calls of op that go by first
    } cases[] = {
        {"the look-up of the second component", NfsOp::lookup, 1},
        {"the look-up of the object", NfsOp::lookup, 2},
        {"the open's ACCESS", NfsOp::access, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        past_trust_time(); // a walk from the root again
        nfs().reset_counts();
        nfs().fail_next(c.op, STATUS_INCOMPLETE, 1, c.after);
        EXPECT_EQ(type("a/b/f"), "data");
        EXPECT_GE(nfs().count(NfsOp::stat64) + nfs().count(NfsOp::open2), 1u) << "by path";
    }
}

// A file handle the listing gave, for a file replaced on the server between the handler's
// look-up and its open: the open's ACCESS (a file only its owner may read) finds the handle
// stale and the file is opened again by path, so the read is the new file's.
TEST_F(HandleCache, AFileReplacedOnTheServerDuringItsOpenIsOpenedAgainByPath) {
    nfs().add_file("/d/f", "old", 0600);
    nfs().set_owner("/d/f", 65534, 65534);
    start_with();
    PacketResult dir = dos().Lock(0, "d");
    ASSERT_NE(dir.res1, 0);
    FileInfoBlock fib{};
    ASSERT_EQ(dos().Examine(dir.res1, &fib).res1, DOSTRUE);
    while (dos().ExNext(dir.res1, &fib).res1 == DOSTRUE) {
    }
    dos().UnLock(dir.res1);
    EXPECT_GE(nfs().count(NfsOp::readdirplus), 1u);

    nfs().hold_next(NfsOp::access);
    auto* fh = static_cast<FileHandle*>(AllocVec(sizeof(FileHandle), MEMF_PUBLIC | MEMF_CLEAR));
    fh->fh_Type = port();
    BSTR name = make_bstr("d/f");
    AsyncPacket opening(port(), ACTION_FINDINPUT, {MKBADDR(fh), 0, SIPTR(name)});
    settle();
    ASSERT_EQ(nfs().held(), 1u);
    nfs().remove("/d/f");
    nfs().add_file("/d/f", "replaced", 0600);
    nfs().set_owner("/d/f", 65534, 65534);
    nfs().reset_counts();
    nfs().release_held();
    ASSERT_EQ(opening.wait().res1, DOSTRUE);
    EXPECT_EQ(nfs().count(NfsOp::open2), 1u) << "opened again by path";
    std::string text(16, '\0');
    PacketResult r = dos().Read(MKBADDR(fh), text.data(), 16);
    EXPECT_EQ(text.substr(0, size_t(std::max<LONG>(r.res1, 0))), "replaced");
    dos().Close(MKBADDR(fh));
    FreeVec(BADDR(name));
}

TEST_F(HandleCache, TheHandlersOwnRenameAndDeleteDropTheEntriesAtOnce) {
    nfs().add_file("/a/b/f", "text");
    nfs().add_file("/x/g");
    start_with();
    ASSERT_EQ(examine("a/b/f"), 0);
    ASSERT_EQ(examine("x/g"), 0);
    ASSERT_EQ(dos().Rename(0, "a/b", 0, "a/c").res1, DOSTRUE);
    EXPECT_EQ(examine("a/b/f"), ERROR_OBJECT_NOT_FOUND) << "no wait for the trust time";
    EXPECT_EQ(examine("a/c/f"), 0);

    uint64_t old_x = nfs().stat("/x")->nfs_ino;
    ASSERT_EQ(dos().DeleteFile(0, "x/g").res1, DOSTRUE);
    ASSERT_EQ(dos().DeleteFile(0, "x").res1, DOSTRUE);
    nfs().add_file("/x/g", "again");
    nfs().reset_counts();
    EXPECT_EQ(examine("x/g"), 0);
    for (const FakeNfsCall& c : nfs().calls())
        EXPECT_NE(c.path, handle_of(old_x)) << "the deleted directory's handle was dropped";
}

} // namespace

namespace {

// A directory moved away on the server and another made under its name: a poll asks the server
// by path, so it sees the new directory's file at once, not once the old handle's trust ends.
TEST_F(HandleCache, APollSeesAChangeUnderADirectoryReplacedOnTheServerAtOnce) {
    nfs().add_file("/d/x", "old");
    start_with();
    MsgPort* messages = CreateMsgPort();
    std::string name = "d/x";
    NotifyRequest request{};
    request.nr_Name = reinterpret_cast<UBYTE*>(name.data());
    request.nr_Flags = NRF_SEND_MESSAGE;
    request.nr_Port = messages;
    ASSERT_EQ(dos().StartNotify(&request).res1, DOSTRUE);
    tick(2);                      // the first poll takes the baseline
    ASSERT_EQ(examine("d/x"), 0); // the directory's handle is fresh
    ASSERT_TRUE(nfs().rename("/d", "/moved"));
    nfs().add_file("/d/x", "changed");
    tick(2); // the next poll, within the trust time
    int told = 0;
    while (Message* m = GetMsg(messages)) {
        ReplyMsg(m);
        ++told;
    }
    EXPECT_EQ(told, 1);
    dos().EndNotify(&request);
    DeleteMsgPort(messages);
}

} // namespace

namespace {

// An update open goes by handle; the first write opens the file beneath by path and the rest
// wait behind it in their order.
// A file opened by handle is written by it too: no open by path at all, the writes in order,
// and the close commits what they left unstable.
TEST_F(HandleCache, WritesThroughAFileOpenedByHandleGoByItsHandle) {
    nfs().add_file("/f", "............");
    start_with();
    PacketResult f = dos().Open(0, "f", MODE_OLDFILE);
    ASSERT_NE(f.res1, 0);
    const SIPTR arg = file_argument(f.res1);
    AsyncPacket one(port(), ACTION_WRITE, {arg, SIPTR("aaaa"), 4});
    AsyncPacket two(port(), ACTION_WRITE, {arg, SIPTR("bbbb"), 4});
    AsyncPacket three(port(), ACTION_WRITE, {arg, SIPTR("cc"), 2});
    EXPECT_EQ(one.wait().res1, 4);
    EXPECT_EQ(two.wait().res1, 4);
    EXPECT_EQ(three.wait().res1, 2);
    const uint64_t commits = nfs().commits();
    ASSERT_EQ(dos().Close(f.res1).res1, DOSTRUE);
    EXPECT_EQ(nfs().read_file("/f"), "aaaabbbbcc..");
    EXPECT_EQ(nfs().count(NfsOp::open2), 0u) << "never opened by path";
    EXPECT_EQ(nfs().commits(), commits + 1) << "the close commits what was written";
}

// The connection lost with look-ups, a listing, a read and an open beneath still out: the
// context goes with the remount, and every call it held completes once (the fake's ledger
// fails the test on a second completion).
TEST_F(HandleCache, ALostConnectionCompletesEveryCallOutstandingOnce) {
    nfs().add_file("/a/b/c/f", "data");
    nfs().add_file("/g", "data");
    start_with();
    PacketResult g = dos().Open(0, "g", MODE_OLDFILE);
    ASSERT_NE(g.res1, 0);
    std::string buffer(8, '\0');
    nfs().hold_replies(true);
    BSTR name = make_bstr("a/b/c/f");
    AsyncPacket lock(port(), ACTION_LOCATE_OBJECT, {0, SIPTR(name), SHARED_LOCK});
    AsyncPacket read(port(), ACTION_READ, {file_argument(g.res1), SIPTR(buffer.data()), 8});
    settle();
    EXPECT_GE(nfs().outstanding(), 2u);
    nfs().drop_connection();
    nfs().hold_replies(false);
    tick(3);
    PacketResult locked = lock.wait();
    PacketResult r = read.wait();
    EXPECT_NE(locked.res1, 0) << "made again after the remount: error " << locked.res2;
    if (locked.res1) dos().UnLock(locked.res1);
    EXPECT_EQ(r.res1, 4) << "error " << r.res2;
    dos().Close(g.res1);
    FreeVec(BADDR(name));
    EXPECT_GE(nfs().contexts_made(), 2);
}

} // namespace
