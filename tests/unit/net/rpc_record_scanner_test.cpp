// Counting the RPC calls in a TCP byte stream, and showing their openings, whatever pieces it
// is written in.
#include "net/rpc_record_scanner.h"

#include "recorded_readdirplus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// One message of the given type with `extra` bytes of body after xid and type, cut into
// fragments of at most `fragment` bytes.
Bytes record(uint32_t type, size_t extra, size_t fragment = SIZE_MAX) {
    Bytes message;
    put32(message, 0x1234abcd); // xid
    put32(message, type);
    for (size_t i = 0; i < extra; ++i)
        message.push_back(uint8_t(i * 7 + 1));
    Bytes out;
    for (size_t at = 0; at < message.size();) {
        size_t n = std::min(fragment, message.size() - at);
        bool last = at + n == message.size();
        put32(out, uint32_t(n) | (last ? 0x80000000u : 0));
        out.insert(out.end(), message.begin() + long(at), message.begin() + long(at + n));
        at += n;
    }
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A GETATTR-sized call, a WRITE-sized call sent in three fragments, a reply (not counted), a
// call of nothing but xid and type, and a call whose first fragment is shorter than its head.
const Bytes stream = concat(
    {record(0, 100), record(0, 70000, 30000), record(1, 40), record(0, 0), record(0, 20, 3)});
constexpr int CALLS_IN_STREAM = 4;

TEST(RpcRecordScanner, CountsCallsInOneWrite) {
    RpcRecordScanner scanner;
    EXPECT_EQ(scanner.feed(stream.data(), stream.size()), CALLS_IN_STREAM);
}

TEST(RpcRecordScanner, CountsTheSameWhereverTheStreamIsCut) {
    for (size_t piece : {size_t(1), size_t(3), size_t(4), size_t(5), size_t(7), size_t(4096)}) {
        RpcRecordScanner scanner;
        int calls = 0;
        for (size_t at = 0; at < stream.size(); at += piece)
            calls += scanner.feed(stream.data() + at, std::min(piece, stream.size() - at));
        EXPECT_EQ(calls, CALLS_IN_STREAM) << "pieces of " << piece;
    }
    // Every cut into two pieces of the first records, so each boundary (inside a marker, a
    // head, a body) is met once.
    Bytes head = concat({record(0, 10), record(1, 10), record(0, 10, 6)});
    for (size_t cut = 0; cut <= head.size(); ++cut) {
        RpcRecordScanner scanner;
        int calls = scanner.feed(head.data(), cut);
        calls += scanner.feed(head.data() + cut, head.size() - cut);
        EXPECT_EQ(calls, 2) << "cut at " << cut;
    }
}

TEST(RpcRecordScanner, ResetStartsAtAMarkerAgain) {
    RpcRecordScanner scanner;
    Bytes call = record(0, 50);
    // Half a call, then the connection is replaced and the call sent again from its start.
    EXPECT_EQ(scanner.feed(call.data(), 20), 1);
    scanner.reset();
    EXPECT_EQ(scanner.feed(call.data(), call.size()), 1);
    Bytes next = record(0, 5);
    EXPECT_EQ(scanner.feed(next.data(), next.size()), 1);
}

// Keeps every opening it is shown.
struct Openings final : RpcCallReader {
    std::vector<Bytes> seen;
    void on_call_opening(const uint8_t* opening, size_t length) noexcept override {
        seen.emplace_back(opening, opening + length);
    }
};

TEST(RpcRecordScanner, ShowsEachCallsOpeningOnceWhereverTheStreamIsCut) {
    Bytes readdir = recorded::READDIRPLUS_RECORD;
    Bytes readdir_message(readdir.begin() + recorded::MARKER, readdir.end());
    Bytes write = record(0, 70000, 30000);
    Bytes write_opening(write.begin() + 4, write.begin() + 4 + RpcRecordScanner::OPENING_MAX);
    Bytes small = record(0, 20, 3); // 28 bytes in fragments of 3
    Bytes small_message;
    for (size_t at = 0; at < small.size(); at += 7)
        small_message.insert(small_message.end(), small.begin() + long(at + 4),
                             small.begin() + long(std::min(at + 7, small.size())));
    Bytes both = concat({readdir, record(1, 40), write, small, readdir});
    for (size_t piece : {size_t(1), size_t(5), size_t(100), size_t(70000)}) {
        RpcRecordScanner scanner;
        Openings openings;
        for (size_t at = 0; at < both.size(); at += piece)
            scanner.feed(both.data() + at, std::min(piece, both.size() - at), &openings);
        ASSERT_EQ(openings.seen.size(), 4u) << "pieces of " << piece << ": the reply shows none";
        EXPECT_EQ(openings.seen[0], readdir_message) << "a short call whole";
        EXPECT_EQ(openings.seen[1], write_opening) << "a long call's first bytes";
        EXPECT_EQ(openings.seen[2], small_message) << "fragments joined";
        EXPECT_EQ(openings.seen[3], readdir_message);
    }
}

} // namespace
