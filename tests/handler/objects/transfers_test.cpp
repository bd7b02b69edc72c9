// Reading, writing, seeking, sizing and flushing against the in-memory server: chunks of the
// read and write maximum with at most PAR in flight, completions in any order, the end of the
// file, failed and short chunks, and the checks that need no server.
#include "open_files_fixture.h"

#include <cstdint>
#include <fcntl.h>

namespace {

using Calls = std::vector<std::pair<uint64_t, uint64_t>>;

class Transfers : public OpenFilesFixture {
  protected:
    // A handler with 1024-byte chunks and the given PAR, and a file /f of size bytes.
    void start_with(int par, size_t size) {
        std::string startup =
            "SERVER=127.0.0.1 EXPORT=/export RSIZE=1024 WSIZE=1024 PAR=" + std::to_string(par) +
            " LOG=$LOG";
        ASSERT_EQ(start(startup).res1, DOSTRUE);
        nfs().remove("/f");
        contents_.resize(size);
        for (size_t i = 0; i < size; ++i)
            contents_[i] = char('a' + i % 23);
        nfs().add_file("/f", contents_);
    }
    LONG position(const File& f) { return LONG(seek(f, 0, OFFSET_CURRENT).res1); }
    std::string contents_;
};

TEST_F(Transfers, ChunksOfTheReadMaximumWithAtMostParInFlight) {
    for (int par : {1, 4, 16}) {
        SCOPED_TRACE("PAR=" + std::to_string(par));
        start_with(par, 10000);
        File f = opened(MODE_OLDFILE, "f");
        nfs().reset_counts();
        nfs().hold_replies(true);
        std::string buffer(10000, '\0');
        AsyncPacket reading(port(), ACTION_READ,
                            {f.arg(), reinterpret_cast<SIPTR>(buffer.data()), 10000});
        settle();
        EXPECT_EQ(nfs().count(NfsOp::pread), size_t(std::min(par, 10)));
        nfs().hold_replies(false);
        PacketResult r = reading.wait();
        EXPECT_EQ(r.res1, 10000);
        EXPECT_EQ(buffer, contents_);
        Calls expected;
        for (uint64_t at = 0; at < 10000; at += 1024)
            expected.emplace_back(at, std::min<uint64_t>(1024, 10000 - at));
        EXPECT_EQ(transfers(NfsOp::pread), expected) << "in order, each at its own offset";
        EXPECT_EQ(position(f), 10000);
        end(f);
        die();
    }
}

TEST_F(Transfers, WithPar1EveryChunkWaitsForTheOneBefore) {
    start_with(1, 0);
    File f = opened(MODE_READWRITE, "f");
    const std::string data(3000, 'w');
    nfs().reset_counts();
    nfs().hold_replies(true);
    AsyncPacket writing(port(), ACTION_WRITE,
                        {f.arg(), reinterpret_cast<SIPTR>(data.data()), LONG(data.size())});
    for (size_t answered = 0; answered < 3; ++answered) {
        settle();
        EXPECT_EQ(nfs().outstanding(), 1u);
        EXPECT_EQ(nfs().count(NfsOp::pwrite), answered + 1);
        nfs().release_held();
    }
    nfs().hold_replies(false);
    EXPECT_EQ(writing.wait().res1, 3000);
    EXPECT_EQ(transfers(NfsOp::pwrite), (Calls{{0, 1024}, {1024, 1024}, {2048, 952}}));
    EXPECT_EQ(nfs().read_file("/f"), data);
}

TEST_F(Transfers, ChunksCompletingOutOfOrderGiveTheSameAnswer) {
    start_with(4, 2500);
    File f = opened(MODE_OLDFILE, "f");
    nfs().reset_counts();
    nfs().hold_next(NfsOp::pread); // the first chunk comes back last
    std::string buffer(4096, '\0');
    AsyncPacket reading(port(), ACTION_READ,
                        {f.arg(), reinterpret_cast<SIPTR>(buffer.data()), 4096});
    settle();
    EXPECT_FALSE(reading.answered());
    nfs().release_held();
    PacketResult r = reading.wait();
    EXPECT_EQ(r.res1, 2500) << "up to the end of the file";
    EXPECT_EQ(buffer.substr(0, 2500), contents_);
    EXPECT_EQ(position(f), 2500);
    // Nothing was asked past the end of the file the handler knows of.
    EXPECT_EQ(transfers(NfsOp::pread), (Calls{{0, 1024}, {1024, 1024}, {2048, 1024}}));
}

TEST_F(Transfers, AReadAcrossTheEndAnswersWhatThereIsAndAReadAtTheEndNothing) {
    start_with(4, 100);
    File f = opened(MODE_OLDFILE, "f");
    ASSERT_EQ(seek(f, 90, OFFSET_BEGINNING).res1, 0);
    nfs().reset_counts();
    EXPECT_EQ(read_text(f, 100), contents_.substr(90));
    EXPECT_EQ(position(f), 100);
    EXPECT_EQ(read_text(f, 100), "");
    EXPECT_EQ(position(f), 100);
    EXPECT_EQ(transfers(NfsOp::pread), (Calls{{90, 100}})) << "the short read told the end";
}

// The server told where the file ends less than a tick ago, or the handler itself moved the end
// since: a read there answers nothing without asking. A tick later another client may have made
// the file longer, and the read asks.
TEST_F(Transfers, AReadAtAnEndToldLessThanATickAgoAsksNothing) {
    enum How { OPEN, SHORT_READ, WRITE, SIZE_CHANGE };
    const struct {
        const char* what;
        How how;
        LONG end;
    } cases[] = {
        {"the open's size", OPEN, 100},
        {"a short read", SHORT_READ, 100},
        {"a write past the end", WRITE, 103},
        {"a size change", SIZE_CHANGE, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_with(4, 100);
        File f = opened(MODE_READWRITE, "f");
        if (c.how == SHORT_READ) {
            EXPECT_EQ(read_text(f, 200).size(), 100u);
        } else if (c.how == SIZE_CHANGE) {
            EXPECT_EQ(dos().SetFileSize(f.file, 40, OFFSET_BEGINNING).res1, 40);
        }
        seek(f, 0, OFFSET_END);
        if (c.how == WRITE) {
            EXPECT_EQ(write(f, "xyz").res1, 3);
        }
        nfs().reset_counts();
        EXPECT_EQ(read_text(f, 100), "");
        EXPECT_EQ(nfs().count(NfsOp::pread), 0u);

        nfs().write_in_place("/f", uint64_t(c.end), "more");
        tick();
        EXPECT_EQ(read_text(f, 100), "more") << "a tick later the server is asked";
        EXPECT_EQ(transfers(NfsOp::pread), (Calls{{uint64_t(c.end), 100}}));
        end(f);
        die();
    }
}

// A read that finds more than the size shows the end unknown: a read at the old end asks again.
TEST_F(Transfers, AReadPastTheSizeLeavesTheEndToTheServer) {
    start_with(4, 100);
    File f = opened(MODE_OLDFILE, "f");
    nfs().write_in_place("/f", 100, "more");
    EXPECT_EQ(read_text(f, 200), contents_ + "more");
    ASSERT_EQ(seek(f, 100, OFFSET_BEGINNING).res1, 104);
    EXPECT_EQ(read_text(f, 200), "more");
}

TEST_F(Transfers, AWriteThatGrowsTheFileMovesTheEndThatSeeksUse) {
    start_with(4, 3);
    File f = opened(MODE_READWRITE, "f");
    EXPECT_EQ(seek(f, 0, OFFSET_END).res1, 0);
    EXPECT_EQ(write(f, std::string(2000, 'x')).res1, 2000);
    EXPECT_EQ(seek(f, 0, OFFSET_END).res1, 2003) << "the old position";
    EXPECT_EQ(seek(f, -3, OFFSET_END).res1, 2003);
    EXPECT_EQ(position(f), 2000);
    EXPECT_EQ(seek(f, 2004, OFFSET_BEGINNING).res2, ERROR_SEEK_ERROR);
    EXPECT_EQ(nfs().read_file("/f"), contents_ + std::string(2000, 'x'));
}

TEST_F(Transfers, SeeksAndSizesOutOfRangeAreRefusedAndChangeNothing) {
    start_with(4, 100);
    File f = opened(MODE_READWRITE, "f");
    ASSERT_EQ(seek(f, 50, OFFSET_BEGINNING).res1, 0);
    int64_t offset = 0;
    int64_t huge = INT64_MAX;
    int64_t minus_one = -1;
    uint64_t result = 0;
    const auto at = [](const int64_t& v) { return reinterpret_cast<SIPTR>(&v); };
    struct Case {
        const char* what;
        LONG type;
        std::vector<SIPTR> args;
        SIPTR res1, res2;
    } cases[] = {
        {"past the end", ACTION_SEEK, {f.arg(), 51, OFFSET_CURRENT}, -1, ERROR_SEEK_ERROR},
        {"before the start", ACTION_SEEK, {f.arg(), -1, OFFSET_BEGINNING}, -1, ERROR_SEEK_ERROR},
        {"an unknown mode", ACTION_SEEK, {f.arg(), 0, 2}, -1, ERROR_SEEK_ERROR},
        {"64: no offset",
         ACTION_SEEK64,
         {f.arg(), 0, OFFSET_BEGINNING, 0},
         DOSFALSE,
         ERROR_SEEK_ERROR},
        {"64: an unknown mode",
         ACTION_SEEK64,
         {f.arg(), at(offset), 7, 0},
         DOSFALSE,
         ERROR_SEEK_ERROR},
        {"64: an offset that overflows",
         ACTION_SEEK64,
         {f.arg(), at(huge), OFFSET_END, 0},
         DOSFALSE,
         ERROR_SEEK_ERROR},
        {"size below 0", ACTION_SET_FILE_SIZE, {f.arg(), -101, OFFSET_END}, -1, ERROR_SEEK_ERROR},
        {"size from 2^31 up",
         ACTION_SET_FILE_SIZE,
         {f.arg(), INT32_MAX, OFFSET_END},
         -1,
         ERROR_SEEK_ERROR},
        {"size with an unknown mode", ACTION_SET_FILE_SIZE, {f.arg(), 0, 5}, -1, ERROR_SEEK_ERROR},
        {"64: size below 0",
         ACTION_SET_FILE_SIZE64,
         {f.arg(), at(minus_one), OFFSET_BEGINNING, SIPTR(&result)},
         DOSFALSE,
         ERROR_SEEK_ERROR},
        {"64: no value",
         ACTION_SET_FILE_SIZE64,
         {f.arg(), 0, OFFSET_BEGINNING, 0},
         DOSFALSE,
         ERROR_OBJECT_WRONG_TYPE},
    };
    nfs().reset_counts();
    for (const Case& c : cases) {
        SIPTR a[4] = {};
        std::copy(c.args.begin(), c.args.end(), a);
        PacketResult r = send(c.type, {a[0], a[1], a[2], a[3]});
        EXPECT_EQ(r.res1, c.res1) << c.what;
        EXPECT_EQ(r.res2, c.res2) << c.what;
        EXPECT_EQ(position(f), 50) << c.what;
    }
    EXPECT_EQ(nfs().count(NfsOp::any), 0u) << "refused before the server is asked";
    EXPECT_EQ(nfs().read_file("/f")->size(), 100u);
}

TEST_F(Transfers, PositionsFrom2GiBUpNeedThe64BitPackets) {
    start_with(4, 0);
    File f = opened(MODE_READWRITE, "f");
    // The server takes the new size without the test holding 3 GiB.
    nfs().fail_next(NfsOp::ftruncate, 0);
    const int64_t three_gib = int64_t(3) << 30;
    uint64_t new_size = 0;
    ASSERT_EQ(send(ACTION_SET_FILE_SIZE64, {f.arg(), reinterpret_cast<SIPTR>(&three_gib),
                                            OFFSET_BEGINNING, reinterpret_cast<SIPTR>(&new_size)})
                  .res1,
              DOSTRUE);
    EXPECT_EQ(new_size, uint64_t(three_gib));

    EXPECT_EQ(dos().Seek64(f.file, -1, OFFSET_END).res1, 0);
    // Beyond what 32 bits can say, the old packets refuse.
    EXPECT_EQ(seek(f, 0, OFFSET_BEGINNING).res2, ERROR_SEEK_ERROR);
    EXPECT_EQ(dos().SetFileSize(f.file, 0, OFFSET_BEGINNING).res2, ERROR_OBJECT_TOO_LARGE);
    EXPECT_EQ(dos().Seek64(f.file, -1, OFFSET_CURRENT).res1, three_gib - 1);
}

TEST_F(Transfers, ASizeChangeMovesAPositionPastTheNewEnd) {
    start_with(4, 100);
    File f = opened(MODE_READWRITE, "f");
    ASSERT_EQ(seek(f, 80, OFFSET_BEGINNING).res1, 0);
    PacketResult r = dos().SetFileSize(f.file, -40, OFFSET_END);
    EXPECT_EQ(r.res1, 60);
    EXPECT_EQ(position(f), 60);
    EXPECT_EQ(nfs().read_file("/f"), contents_.substr(0, 60));
    r = dos().SetFileSize(f.file, 10, OFFSET_CURRENT);
    EXPECT_EQ(r.res1, 70) << "a larger size extends the file";
    EXPECT_EQ(position(f), 60);
    EXPECT_EQ(nfs().read_file("/f")->size(), 70u);
}

// Writes go to the object that was opened, whatever its name holds meanwhile: into the file
// another client only renamed, never into another one put under the same name.
TEST_F(Transfers, AWriteReachesTheObjectThatWasOpenedOrNone) {
    start_with(4, 0);
    nfs().add_file("/r", "oldcontent");
    File replaced = opened(MODE_OLDFILE, "r");
    EXPECT_EQ(read_text(replaced, 3), "old");
    nfs().remove("/r");
    nfs().add_file("/r", "NEWCONTENT");
    PacketResult r = write(replaced, "xx");
    EXPECT_EQ(r.res1, -1);
    EXPECT_EQ(r.res2, ERROR_OBJECT_NOT_FOUND) << "the object opened is gone";
    EXPECT_EQ(nfs().read_file("/r"), "NEWCONTENT");

    nfs().add_file("/moving", "0123456789");
    File moved = opened(MODE_OLDFILE, "moving");
    EXPECT_EQ(read_text(moved, 3), "012");
    ASSERT_TRUE(nfs().rename("/moving", "/moved"));
    EXPECT_EQ(write(moved, "xx").res1, 2);
    EXPECT_EQ(end(moved).res1, DOSTRUE);
    EXPECT_EQ(nfs().read_file("/moved"), "012xx56789");
}

// A server that restarts between the writes and their commit may lose what it had not made
// stable, and says so by another write verifier: what was written is written again before the
// close answers, so that an answered close means the data is on the server's disk.
TEST_F(Transfers, WritesAServerRestartLostAreWrittenAgainBeforeTheCloseAnswers) {
    if (!handle_cache_suite())
        GTEST_SKIP() << "the library's own writes tell no write verifier; every mount writes by "
                        "handle";
    start_with(4, 0);
    File f = opened(MODE_NEWFILE, "v");
    ASSERT_EQ(write(f, "before the restart, ").res1, 20);
    nfs().restart(); // loses it, and the connection
    settle();
    ASSERT_EQ(write(f, "after it").res1, 8);
    const uint64_t commits = nfs().commits();
    EXPECT_EQ(end(f).res1, DOSTRUE);
    EXPECT_EQ(nfs().read_file("/v"), "before the restart, after it");
    EXPECT_TRUE(log_has("   /v: il server e' ripartito, 28 byte scritti di nuovo"));
    EXPECT_EQ(nfs().commits(), commits + 2) << "the one that found the loss, the one after";
}

// What a file keeps for that is bounded: past two windows of PAR chunks a write waits for a
// commit of what is kept.
TEST_F(Transfers, AFileKeepsAtMostTwoWindowsOfUnstableWrites) {
    if (!handle_cache_suite())
        GTEST_SKIP() << "the library's own writes tell no write verifier; every mount writes by "
                        "handle";
    start_with(2, 0); // 1024-byte chunks, PAR 2: 4096 bytes kept at most
    File f = opened(MODE_NEWFILE, "w");
    const std::string block(1500, 'b');
    const uint64_t commits = nfs().commits();
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(write(f, block).res1, 1500);
    EXPECT_EQ(nfs().commits(), commits + 1) << "the third write waited for one";
    EXPECT_EQ(end(f).res1, DOSTRUE);
    EXPECT_EQ(nfs().read_file("/w"), block + block + block + block);
}

TEST_F(Transfers, AFailingMiddleChunkFailsTheWriteAndLeavesThePosition) {
    if (!handle_cache_suite())
        GTEST_SKIP() << "known fault: libnfs tells a WRITE the server refused on a file it "
                        "opened as -14, the code of a lost connection, and the handler takes "
                        "it for one (over the handle cache the WRITE by handle carries the "
                        "server's status)";
    start_with(4, 0);
    File f = opened(MODE_READWRITE, "f");
    const std::string data(8192, 'd');
    nfs().reset_counts();
    nfs().hold_replies(true);
    AsyncPacket writing(port(), ACTION_WRITE,
                        {f.arg(), reinterpret_cast<SIPTR>(data.data()), LONG(data.size())});
    settle();
    ASSERT_EQ(nfs().count(NfsOp::pwrite), 4u);
    // The four out succeed; the fifth, issued when the first is back, fails.
    nfs().fail_next(NfsOp::pwrite, nfs_status::nospc);
    nfs().hold_replies(false);
    PacketResult r = writing.wait();
    EXPECT_EQ(r.res1, -1);
    EXPECT_EQ(r.res2, ERROR_DISK_FULL);
    EXPECT_EQ(position(f), 0);
    EXPECT_EQ(seek(f, 0, OFFSET_END).res1, 0);
    EXPECT_EQ(position(f), 0) << "the size did not follow the failed write";
}

struct Refusal {
    NfsOp op;
    int status;
    LONG error;
};

class TransferRefusals : public Transfers {
  protected:
    void expect_named(std::initializer_list<Refusal> cases) {
        start_with(1, 100);
        File f = opened(ACTION_FINDUPDATE, "f");
        for (const Refusal& k : cases) {
            nfs().fail_next(k.op, k.status);
            char buffer[10];
            PacketResult r = k.op == NfsOp::pwrite ? write(f, "refused") : read(f, buffer, 10);
            EXPECT_EQ(r.res1, -1) << k.status;
            EXPECT_EQ(r.res2, k.error) << k.status;
        }
    }
};

// A refusal says what was refused: a write the server refuses is the writing, a refused read
// the reading.
TEST_F(TransferRefusals, AWriteTheServerRefusesIsTheWriting) {
    if (!handle_cache_suite())
        GTEST_SKIP() << "known fault: libnfs tells a WRITE the server refused on a file it "
                        "opened as -14, the code of a lost connection, and the handler takes "
                        "it for one (over the handle cache the WRITE by handle carries the "
                        "server's status)";
    expect_named({{NfsOp::pwrite, nfs_status::acces, ERROR_WRITE_PROTECTED},
                  {NfsOp::pwrite, nfs_status::perm, ERROR_WRITE_PROTECTED},
                  {NfsOp::pwrite, nfs_status::nospc, ERROR_DISK_FULL},
                  {NfsOp::pwrite, nfs_status::dquot, ERROR_DISK_FULL},
                  {NfsOp::pwrite, nfs_status::rofs, ERROR_DISK_WRITE_PROTECTED},
                  {NfsOp::pwrite, nfs_status::fbig, ERROR_OBJECT_TOO_LARGE},
                  {NfsOp::pwrite, nfs_status::stale, ERROR_OBJECT_NOT_FOUND},
                  {NfsOp::pwrite, nfs_status::io, ERROR_NOT_A_DOS_DISK}});
}

TEST_F(TransferRefusals, AReadTheServerRefusesIsTheReading) {
    if (!handle_cache_suite())
        GTEST_SKIP() << "known fault: libnfs tells a READ the server refused on a file it "
                        "opened as -14, the code of a lost connection, and the handler takes "
                        "it for one (over the handle cache the READ by handle carries the "
                        "server's status)";
    expect_named({{NfsOp::pread, nfs_status::acces, ERROR_READ_PROTECTED},
                  {NfsOp::pread, nfs_status::perm, ERROR_READ_PROTECTED}});
}

TEST_F(Transfers, AShortChunkInsideTheFileIsAskedAgainForTheRest) {
    start_with(4, 8192);
    File f = opened(MODE_READWRITE, "f");
    nfs().reset_counts();
    nfs().short_read_next(100);
    EXPECT_EQ(read_text(f, 2048), contents_.substr(0, 2048));
    EXPECT_EQ(transfers(NfsOp::pread), (Calls{{0, 1024}, {1024, 1024}, {100, 924}}));

    nfs().reset_counts();
    nfs().unexpected_status_next(NfsOp::pwrite, 10); // a server that took only 10 bytes
    EXPECT_EQ(write(f, std::string(1024, 'z')).res1, 1024);
    EXPECT_EQ(transfers(NfsOp::pwrite), (Calls{{2048, 1024}, {2058, 1014}}));
    EXPECT_EQ(position(f), 3072);
}

TEST_F(Transfers, AReplyLongerThanAskedNeverReachesPastTheBuffer) {
    start_with(4, 8192);
    File f = opened(MODE_OLDFILE, "f");
    std::string buffer(1024 + 64, '#');
    nfs().unexpected_status_next(NfsOp::pread, 5000);
    PacketResult r = read(f, buffer.data(), 1024);
    // Taken as a broken reply: the connection is made again and the read runs once more.
    EXPECT_EQ(r.res1, 1024);
    EXPECT_EQ(buffer.substr(0, 1024), contents_.substr(0, 1024));
    EXPECT_EQ(buffer.substr(1024), std::string(64, '#'));
    EXPECT_EQ(position(f), 1024);
    EXPECT_TRUE(log_has("   riaperto /f"));
}

TEST_F(Transfers, FlushCommitsOnlyWhatWasWritten) {
    start_with(4, 10);
    File reader = opened(MODE_OLDFILE, "f");
    EXPECT_EQ(read_text(reader, 10), contents_);
    nfs().reset_counts();
    EXPECT_EQ(send(ACTION_FLUSH).res1, DOSTRUE);
    EXPECT_EQ(nfs().count(NfsOp::any), 0u) << "nothing to commit, no call";

    File writer = opened(MODE_READWRITE, "f");
    ASSERT_EQ(write(writer, "new").res1, 3);
    nfs().fail_next(NfsOp::fsync, nfs_status::io);
    PacketResult failed = send(ACTION_FLUSH);
    EXPECT_EQ(failed.res1, DOSFALSE);
    EXPECT_EQ(failed.res2, ERROR_NOT_A_DOS_DISK);
    // Which file failed is not known: both are committed again.
    nfs().reset_counts();
    const size_t commits = 2;
    EXPECT_EQ(send(ACTION_FLUSH).res1, DOSTRUE);
    EXPECT_EQ(nfs().count(NfsOp::fsync), commits);
    EXPECT_EQ(send(ACTION_FLUSH).res1, DOSTRUE);
    EXPECT_EQ(nfs().count(NfsOp::fsync), commits) << "committed once is enough";
}

// A length of nothing moves nothing; a negative one is no length at all.
TEST_F(Transfers, ANegativeLengthIsRefusedAndNothingIsMoved) {
    start_with(4, 10);
    File f = opened(MODE_READWRITE, "f");
    char buffer[4];
    nfs().reset_counts();
    for (LONG type : {ACTION_READ, ACTION_WRITE}) {
        SCOPED_TRACE(type);
        PacketResult none = send(type, {f.arg(), reinterpret_cast<SIPTR>(buffer), 0});
        EXPECT_EQ(none.res1, 0);
        EXPECT_EQ(none.res2, 0);
        PacketResult negative = send(type, {f.arg(), reinterpret_cast<SIPTR>(buffer), -5});
        EXPECT_EQ(negative.res1, -1);
        EXPECT_EQ(negative.res2, ERROR_REQUIRED_ARG_MISSING);
    }
    EXPECT_EQ(nfs().count(NfsOp::any), 0u);
    EXPECT_EQ(position(f), 0);
}

TEST_F(Transfers, ReadOnlyVolumesRefuseWritesAndSizesAfterTheFileChecks) {
    ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export READONLY").res1, DOSTRUE);
    nfs().add_file("/f", "data");
    File f = opened(MODE_OLDFILE, "f");
    EXPECT_EQ(open_flags(), path_opens({O_RDONLY}));
    EXPECT_EQ(write(f, "x").res2, ERROR_DISK_WRITE_PROTECTED);
    EXPECT_EQ(dos().SetFileSize(f.file, 0, OFFSET_BEGINNING).res2, ERROR_DISK_WRITE_PROTECTED);
    EXPECT_EQ(read_text(f, 10), "data");
}

} // namespace
