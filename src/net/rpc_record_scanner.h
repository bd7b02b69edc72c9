// Finds the RPC calls in the byte stream a client writes to a TCP connection. On TCP each RPC
// message is a record of one or more fragments, each behind a 4-byte marker (bit 31: last
// fragment, the rest: its length); a message starts with its xid and its type (0 CALL,
// 1 REPLY), 4 bytes each, big-endian. The stream may arrive in pieces of any size.
#pragma once

#include <cstddef>
#include <cstdint>

// Shown the opening bytes of each CALL message: the whole message, or its first
// RpcRecordScanner::OPENING_MAX bytes when it is longer (room for the call's header with the
// largest credentials and verifier RPC allows, and the first arguments behind them).
class RpcCallReader {
  public:
    virtual void on_call_opening(const uint8_t* opening, size_t length) noexcept = 0;

  protected:
    ~RpcCallReader() = default;
};

class RpcRecordScanner {
  public:
    static constexpr size_t OPENING_MAX = 1024;

    // Takes the next bytes of the stream; returns the number of CALL messages whose type word
    // was completed by them. A reader, when given, is shown each CALL's opening once it is
    // complete.
    int feed(const void* data, size_t length, RpcCallReader* reader = nullptr);
    // A new connection: the next byte is a record marker.
    void reset() { *this = RpcRecordScanner{}; }

  private:
    void show_opening(RpcCallReader* reader);

    uint8_t marker_[4] = {};
    size_t marker_have_ = 0;
    uint32_t fragment_left_ = 0;
    bool record_ended_ = true; // the last fragment seen closed its record
    bool reading_opening_ = false;
    uint8_t opening_[OPENING_MAX] = {}; // xid, message type, and what follows
    size_t opening_have_ = 0;
};
