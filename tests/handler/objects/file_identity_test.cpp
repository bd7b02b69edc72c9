// One file seen through several handles and several packets at once: every handle on an object
// sees the size the handler's own changes gave it, packets on one handle are served in turn, and
// a file reopened after an outage is the object it was opened on, or nothing more is done
// through it.
#include "open_files_fixture.h"

namespace {

class FileIdentity : public OpenFilesFixture {
  protected:
    LONG position(const File& f) { return LONG(seek(f, 0, OFFSET_CURRENT).res1); }
    // The position after a seek to the end: the size the handle knows of.
    LONG size_seen(const File& f) {
        const LONG old = LONG(seek(f, 0, OFFSET_END).res1);
        const LONG end = position(f);
        seek(f, old, OFFSET_BEGINNING);
        return end;
    }
};

TEST_F(FileIdentity, HandlesOnOneObjectShareItsSize) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/log", "start\n");
    File a = opened(MODE_READWRITE, "log");
    // Another spelling of the name: the server's file handle, not the path, says it is the
    // same object.
    File b = opened(MODE_READWRITE, "LOG");

    ASSERT_EQ(seek(a, 0, OFFSET_END).res1, 0);
    ASSERT_EQ(write(a, "from a\n").res1, 7);
    ASSERT_EQ(seek(b, 0, OFFSET_END).res1, 0);
    ASSERT_EQ(write(b, "from b\n").res1, 7);
    EXPECT_EQ(nfs().read_file("/log"), std::string("start\nfrom a\nfrom b\n"));
    EXPECT_EQ(size_seen(a), 20) << "b's write moved a's end too";
    EXPECT_EQ(seek(a, 20, OFFSET_BEGINNING).res2, 0) << "a seek to the shared end is no error";

    // A size change through one handle is the size of both.
    PacketResult r = dos().SetFileSize(b.file, 6, OFFSET_BEGINNING);
    ASSERT_EQ(r.res1, 6);
    EXPECT_EQ(size_seen(a), 6);
    EXPECT_EQ(position(a), 6) << "never left past the end";

    // A file of its own has a size of its own.
    nfs().add_file("/other", "xy");
    File c = opened(MODE_OLDFILE, "other");
    EXPECT_EQ(size_seen(c), 2);
    EXPECT_EQ(size_seen(b), 6);
}

TEST_F(FileIdentity, PacketsOnOneHandleAreServedInArrivalOrder) {
    ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export RSIZE=1024 WSIZE=1024 LOG=$LOG").res1,
              DOSTRUE);
    std::string contents(4096, '\0');
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = char('a' + i % 26);
    nfs().add_file("/f", contents);
    File f = opened(MODE_READWRITE, "f");
    nfs().reset_counts();

    // Two reads sent together: the second starts where the first ended.
    nfs().hold_replies(true);
    std::string first(1024, '\0'), second(1024, '\0');
    AsyncPacket one(port(), ACTION_READ, {f.arg(), reinterpret_cast<SIPTR>(first.data()), 1024});
    AsyncPacket two(port(), ACTION_READ, {f.arg(), reinterpret_cast<SIPTR>(second.data()), 1024});
    settle();
    EXPECT_EQ(nfs().count(NfsOp::pread), 1u) << "the second waits for the first";
    nfs().hold_replies(false);
    EXPECT_EQ(one.wait().res1, 1024);
    EXPECT_EQ(two.wait().res1, 1024);
    EXPECT_EQ(first, contents.substr(0, 1024));
    EXPECT_EQ(second, contents.substr(1024, 1024));

    // Two writes and a seek between them, sent together, land one after the other.
    nfs().hold_replies(true);
    const std::string x(100, 'X'), y(100, 'Y');
    AsyncPacket w1(port(), ACTION_WRITE, {f.arg(), reinterpret_cast<SIPTR>(x.data()), 100});
    AsyncPacket back(port(), ACTION_SEEK, {f.arg(), -50, OFFSET_CURRENT});
    AsyncPacket w2(port(), ACTION_WRITE, {f.arg(), reinterpret_cast<SIPTR>(y.data()), 100});
    settle();
    nfs().hold_replies(false);
    EXPECT_EQ(w1.wait().res1, 100);
    EXPECT_EQ(back.wait().res1, 2048 + 100) << "the seek saw the first write's end";
    EXPECT_EQ(w2.wait().res1, 100);
    EXPECT_EQ(position(f), 2048 + 150);
    std::string expected = contents;
    expected.replace(2048, 100, x);
    expected.replace(2048 + 50, 100, y);
    EXPECT_EQ(nfs().read_file("/f"), expected);

    // Other files go on meanwhile.
    nfs().add_file("/g", "gg");
    File g = opened(MODE_OLDFILE, "g");
    nfs().hold_next(NfsOp::pread);
    std::string held(1024, '\0');
    AsyncPacket slow(port(), ACTION_READ, {f.arg(), reinterpret_cast<SIPTR>(held.data()), 1024});
    settle();
    EXPECT_EQ(read_text(g, 10), "gg");
    nfs().release_held();
    EXPECT_EQ(slow.wait().res1, 1024);
}

TEST_F(FileIdentity, AFileReplacedDuringAnOutageIsNeverWrittenOrReadThrough) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    nfs().add_file("/in", "0123456789");
    File out = opened(MODE_NEWFILE, "big");
    File in = opened(MODE_OLDFILE, "in");
    ASSERT_EQ(write(out, "first part ").res1, 11);
    ASSERT_EQ(read_text(in, 4), "0123");

    // The connection goes; another client puts new files under both names.
    nfs().drop_connection();
    settle();
    nfs().remove("/big");
    nfs().add_file("/big", "the other client's");
    nfs().remove("/in");
    nfs().add_file("/in", "abcdefghij");

    PacketResult w = write(out, "second part");
    EXPECT_EQ(w.res1, -1);
    EXPECT_EQ(w.res2, ERROR_OBJECT_NOT_FOUND);
    std::string buffer(4, '\0');
    PacketResult r = read(in, buffer.data(), 4);
    EXPECT_EQ(r.res1, -1);
    EXPECT_EQ(r.res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_TRUE(log_has("!! riaperto /big: sul server ora è un altro file, non più usato"));
    EXPECT_EQ(count_lines("   riaperto"), 0u);

    // Every later packet fails the same way, without asking the server; the end frees it.
    nfs().reset_counts();
    EXPECT_EQ(write(out, "more").res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(seek(out, 0, OFFSET_BEGINNING).res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(read(in, buffer.data(), 4).res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(nfs().count(NfsOp::any), 0u);
    EXPECT_EQ(end(out).res1, DOSTRUE);
    EXPECT_EQ(end(in).res1, DOSTRUE);
    EXPECT_EQ(nfs().read_file("/big"), std::string("the other client's"));
    EXPECT_EQ(nfs().read_file("/in"), std::string("abcdefghij"));
    EXPECT_EQ(dos().Die().res1, DOSTRUE);
}

} // namespace
