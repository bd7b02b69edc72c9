// Read-ahead on files read in sequence, against the in-memory server: when it starts, what it
// serves from memory, every change that makes it ask the server again, failed and short
// prefetch calls, its memory caps, and a close that waits for its calls.
#include "open_files_fixture.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace {

using Calls = std::vector<std::pair<uint64_t, uint64_t>>;

class ReadAheadTest : public OpenFilesFixture {
  protected:
    // A handler with 1024-byte reads and the given PAR, and a file /f of 20000 bytes.
    void start_with(int par, const std::string& more = "") {
        ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export RSIZE=1024 PAR=" + std::to_string(par) +
                        " LOG=$LOG " + more)
                      .res1,
                  DOSTRUE);
        nfs().remove("/f");
        nfs().add_file("/f", pattern(20000));
    }
    static std::string pattern(size_t size) {
        std::string out(size, '\0');
        for (size_t i = 0; i < size; ++i)
            out[i] = char('a' + i % 23 + (i / 23) % 3);
        return out;
    }
    // What the server holds now.
    std::string on_server(const std::string& path, size_t at, size_t length) {
        return nfs().read_file(path)->substr(at, length);
    }
    // Two reads of piece bytes in a row from the start, and the read-ahead they start landed.
    File read_in_sequence(LONG piece = 1000) {
        File f = opened(MODE_OLDFILE, "f");
        EXPECT_EQ(read_text(f, piece), on_server("/f", 0, piece));
        EXPECT_EQ(read_text(f, piece), on_server("/f", piece, piece));
        settle();
        return f;
    }
    Calls reads_of(const std::string& path) {
        Calls out;
        for (const FakeNfsCall& call : nfs().calls())
            if (call.op == NfsOp::pread && call.path == path)
                out.emplace_back(call.offset, call.count);
        return out;
    }
};

TEST_F(ReadAheadTest, StartsAfterTwoSequentialReadsAndServesTheNextFromMemory) {
    start_with(4);
    File f = opened(MODE_OLDFILE, "f");
    nfs().reset_counts();
    EXPECT_EQ(read_text(f, 1000), on_server("/f", 0, 1000));
    settle();
    EXPECT_EQ(transfers(NfsOp::pread), (Calls{{0, 1000}})) << "one read is no sequence yet";
    EXPECT_EQ(read_text(f, 1000), on_server("/f", 1000, 1000));
    settle();
    EXPECT_EQ(
        transfers(NfsOp::pread),
        (Calls{{0, 1000}, {1000, 1000}, {2000, 1024}, {3024, 1024}, {4048, 1024}, {5072, 1024}}))
        << "PAR chunks of the read size after the second";

    nfs().reset_counts();
    EXPECT_EQ(read_text(f, 1000), on_server("/f", 2000, 1000));
    EXPECT_EQ(read_text(f, 1000), on_server("/f", 3000, 1000));
    settle();
    // Both from memory; the window moves on by whole chunks.
    EXPECT_EQ(transfers(NfsOp::pread), (Calls{{6096, 1024}}));
    EXPECT_EQ(seek(f, 0, OFFSET_CURRENT).res1, 4000);
}

// Read ahead buffers are given back and taken again by the chunks that follow, on this file and
// the next: what each read serves is its own file's bytes at its own place, however often a
// buffer went round, and a short last chunk serves what came, nothing of a buffer's past.
TEST_F(ReadAheadTest, BuffersTakenAgainServeOnlyTheirOwnChunksBytes) {
    start_with(4);
    std::string other = pattern(15500);
    std::reverse(other.begin(), other.end());
    nfs().add_file("/g", other);
    for (const auto& [name, contents] : {std::pair<std::string, std::string>{"f", pattern(20000)},
                                         {"g", other},
                                         {"f", pattern(20000)}}) {
        File file = opened(MODE_OLDFILE, name);
        std::string seen;
        for (std::string piece; (piece = read_text(file, 700)).size() > 0;)
            seen += piece;
        EXPECT_EQ(seen, contents) << name;
        EXPECT_EQ(end(file).res1, DOSTRUE);
    }
}

// Each change the handler makes or sees drops what was read ahead: the next read goes to the
// server and returns what is there now. Every change touches bytes that were read ahead, so
// data served from memory would show.
TEST_F(ReadAheadTest, EveryChangeMakesTheNextReadAskTheServer) {
    using Change = std::function<void(File&)>;
    struct Case {
        const char* what;
        Change change;
    } cases[] = {
        {"a write through the handle",
         [this](File& f) {
             ASSERT_EQ(write(f, "WRITTEN").res1, 7);
             ASSERT_EQ(seek(f, 2000, OFFSET_BEGINNING).res1, 2007);
         }},
        {"a write through another handle on the object",
         [this](File&) {
             File other = opened(MODE_OLDFILE, "f");
             ASSERT_EQ(seek(other, 2500, OFFSET_BEGINNING).res1, 0);
             ASSERT_EQ(write(other, "OTHER").res1, 5);
             end(other);
         }},
        {"a size change",
         [this](File& f) {
             ASSERT_EQ(dos().SetFileSize(f.file, 2100, OFFSET_BEGINNING).res1, 2100);
             ASSERT_EQ(dos().SetFileSize(f.file, 20000, OFFSET_BEGINNING).res1, 20000);
         }},
        {"a reopen after a lost connection",
         [this](File&) {
             nfs().write_in_place("/f", 2500, "ELSEWHERE");
             nfs().drop_connection();
             settle();
         }},
        {"a tick's age",
         [this](File&) {
             nfs().write_in_place("/f", 2500, "LATER");
             tick();
         }},
        {"a read elsewhere",
         [this](File& f) {
             nfs().write_in_place("/f", 2500, "AWAY");
             ASSERT_EQ(seek(f, 100, OFFSET_BEGINNING).res1, 2000);
             EXPECT_EQ(read_text(f, 100), on_server("/f", 100, 100));
             ASSERT_EQ(seek(f, 2000, OFFSET_BEGINNING).res1, 200);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_with(4);
        File f = read_in_sequence();
        c.change(f);
        nfs().reset_counts();
        EXPECT_EQ(read_text(f, 1000), on_server("/f", 2000, 1000));
        const Calls asked = transfers(NfsOp::pread);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front(), (std::pair<uint64_t, uint64_t>{2000, 1000}));
        end(f);
        die();
    }
}

// What was read ahead belongs to the object, whatever name reached it: a truncating open of
// the same file under another name (a hard or a soft link) drops it, and the next read finds
// the file empty.
TEST_F(ReadAheadTest, ATruncatingOpenUnderAnotherNameDropsWhatWasReadAhead) {
    for (const bool soft : {false, true}) {
        SCOPED_TRACE(soft ? "soft link" : "hard link");
        start_with(4);
        const std::string link = soft ? "soft" : "hard";
        if (soft)
            nfs().add_symlink("/" + link, "f");
        else
            nfs().add_hardlink("/f", "/" + link);
        File f = read_in_sequence();
        File l = opened(MODE_NEWFILE, link);
        end(l);
        EXPECT_EQ(read_text(f, 1000), "");
        end(f);
        die();
    }
}

// A prefetch call that fails is not retried: the read that needs its data asks the server
// itself and hears the server's answer, and meanwhile packets on other files go on.
TEST_F(ReadAheadTest, AFailedPrefetchLeavesTheReadToAskAndHearTheError) {
    if (!handle_cache_suite())
        GTEST_SKIP() << "known fault: libnfs tells a READ the server refused as -14, the code "
                        "of a lost connection, and the handler takes it for one (over the "
                        "handle cache the READ by handle carries the server's status)";
    start_with(1);
    nfs().add_file("/g", "other file");
    File g = opened(MODE_OLDFILE, "g");
    File f = read_in_sequence(1024); // one chunk read ahead: 2048 to 3072
    nfs().hold_next(NfsOp::pread);
    nfs().fail_next(NfsOp::pread, nfs_status::io);
    // From memory; the chunk after it is asked for, held, and will fail.
    EXPECT_EQ(read_text(f, 1024), on_server("/f", 2048, 1024));
    EXPECT_EQ(read_text(g, 100), "other file") << "not held up by the prefetch";

    std::string buffer(1024, '\0');
    AsyncPacket reading(port(), ACTION_READ,
                        {f.arg(), reinterpret_cast<SIPTR>(buffer.data()), 1024});
    settle();
    EXPECT_FALSE(reading.answered()) << "its data is on its way";
    nfs().fail_next(NfsOp::pread, nfs_status::io); // the read's own call fails as well
    nfs().release_held();
    PacketResult r = reading.wait();
    EXPECT_EQ(r.res1, -1);
    EXPECT_EQ(r.res2, ERROR_NOT_A_DOS_DISK);

    nfs().reset_counts();
    EXPECT_EQ(read_text(f, 1024), on_server("/f", 3072, 1024)) << "the position did not move";
    settle();
    EXPECT_EQ(transfers(NfsOp::pread), (Calls{{3072, 1024}})) << "the read-ahead starts anew";
}

// The server stops answering while a read waits for the prefetch that holds its data: when the
// library gives up on that call, the read is treated as timed out at once (answered 205, or
// parked under HARD), not sent again to wait out a time-out of its own.
class ReadAheadOutage : public ReadAheadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReadAheadOutage, AReadWaitingForAPrefetchThatTimesOutIsTimedOutWithIt) {
    const bool hard = GetParam();
    start_with(1, std::string("TIMEOUT=2") + (hard ? " HARD=YES" : ""));
    File f = read_in_sequence(1024); // one chunk read ahead: 2048 to 3072
    nfs().hold_replies(true);
    // From memory; the chunk after it is asked for and goes unanswered.
    EXPECT_EQ(read_text(f, 1024), on_server("/f", 2048, 1024));
    std::string buffer(1024, '\0');
    AsyncPacket reading(port(), ACTION_READ,
                        {f.arg(), reinterpret_cast<SIPTR>(buffer.data()), 1024});
    settle();
    nfs().reset_counts();
    tick(2); // the prefetch's time-out
    EXPECT_EQ(transfers(NfsOp::pread), Calls{}) << "the read asks nothing more";
    if (!hard) {
        ASSERT_TRUE(reading.answered());
        PacketResult r = reading.wait();
        EXPECT_EQ(r.res1, -1);
        EXPECT_EQ(r.res2, ERROR_OBJECT_NOT_FOUND);
        return;
    }
    EXPECT_TRUE(log_has("   82: connessione caduta, richiesta rifatta dopo il rimount"));
    EXPECT_FALSE(reading.answered());
    nfs().hold_replies(false);
    tick(4);
    PacketResult r = reading.wait();
    EXPECT_EQ(r.res1, 1024) << "served after the remount";
    EXPECT_EQ(buffer, on_server("/f", 3072, 1024));
}

INSTANTIATE_TEST_SUITE_P(SoftAndHard, ReadAheadOutage, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Hard" : "Soft"; });

// A short answer marks the end: nothing past it is served from memory, and a read that goes on
// past it asks the server for the rest, and reads ahead again from there.
TEST_F(ReadAheadTest, AShortPrefetchMarksTheEndOfWhatIsServed) {
    start_with(1);
    File f = opened(MODE_OLDFILE, "f");
    EXPECT_EQ(read_text(f, 1000), on_server("/f", 0, 1000));
    nfs().hold_next(NfsOp::pread);
    std::string buffer(1000, '\0');
    AsyncPacket second(port(), ACTION_READ,
                       {f.arg(), reinterpret_cast<SIPTR>(buffer.data()), 1000});
    settle();
    nfs().short_read_next(100); // the prefetch the second read starts
    nfs().release_held();
    EXPECT_EQ(second.wait().res1, 1000);
    settle();

    nfs().reset_counts();
    EXPECT_EQ(read_text(f, 1000), on_server("/f", 2000, 1000));
    settle();
    EXPECT_EQ(transfers(NfsOp::pread), (Calls{{2100, 900}, {3000, 1024}}));
}

// At most 4 MiB per handle and 32 MiB in all, and what a handle gives back is there for others.
TEST_F(ReadAheadTest, MemoryStaysWithinTheCapsPerHandleAndInAll) {
    ASSERT_EQ(start("SERVER=127.0.0.1 EXPORT=/export RSIZE=1048576 PAR=16 LOG=$LOG").res1, DOSTRUE);
    const std::string big = pattern(size_t(5) << 20);
    std::vector<File> files;
    // Nine files of their own: a READ by handle names the inode, which links would share.
    for (int i = 0; i < 9; ++i) {
        const std::string name = "big" + std::to_string(i);
        nfs().add_file("/" + name, big);
        files.push_back(opened(MODE_OLDFILE, name));
    }
    constexpr LONG PIECE = 65536;
    nfs().reset_counts();
    for (File& f : files) {
        EXPECT_EQ(read_text(f, PIECE), big.substr(0, PIECE));
        EXPECT_EQ(read_text(f, PIECE), big.substr(PIECE, PIECE));
    }
    settle();
    uint64_t total = 0;
    for (int i = 0; i < 9; ++i) {
        uint64_t ahead = 0;
        for (const auto& [offset, count] : reads_of("/big" + std::to_string(i)))
            if (offset >= uint64_t(2 * PIECE)) ahead += count;
        EXPECT_EQ(ahead, i < 8 ? uint64_t(4) << 20 : 0) << "big" << i;
        total += ahead;
    }
    EXPECT_EQ(total, uint64_t(32) << 20);

    end(files[0]);
    nfs().reset_counts();
    EXPECT_EQ(read_text(files[8], PIECE), big.substr(2 * PIECE, PIECE));
    settle();
    Calls expected{{2 * PIECE, PIECE}};
    for (uint64_t at = 3 * PIECE; at < 3 * PIECE + (4 << 20); at += 1 << 20)
        expected.emplace_back(at, 1 << 20);
    EXPECT_EQ(reads_of("/big8"), expected) << "the closed handle's share is free again";
}

// The client library's calls use the handle until they are back: a close waits for them.
TEST_F(ReadAheadTest, ACloseWaitsForThePrefetchCallsInFlight) {
    start_with(4);
    File f = opened(MODE_OLDFILE, "f");
    EXPECT_EQ(read_text(f, 1000), on_server("/f", 0, 1000));
    nfs().hold_replies(true);
    std::string buffer(1000, '\0');
    AsyncPacket reading(port(), ACTION_READ,
                        {f.arg(), reinterpret_cast<SIPTR>(buffer.data()), 1000});
    settle();
    nfs().release_held(); // the read; the prefetch it starts stays held
    EXPECT_EQ(reading.wait().res1, 1000);
    settle();
    ASSERT_EQ(nfs().held(), 4u);

    nfs().reset_counts();
    AsyncPacket closing(port(), ACTION_END, {f.arg()});
    settle();
    EXPECT_FALSE(closing.answered());
    EXPECT_EQ(nfs().count(NfsOp::close), 0u);
    nfs().hold_replies(false);
    EXPECT_EQ(closing.wait().res1, DOSTRUE);
    // Over the handle cache a file opened by handle and never written closes without a call.
    EXPECT_EQ(nfs().count(NfsOp::close), handle_cache_suite() ? 0u : 1u);
}

} // namespace
