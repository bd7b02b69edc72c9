// Finds the RPC calls in the byte stream a client writes to a TCP connection. On TCP each RPC
// message is a record of one or more fragments, each behind a 4-byte marker (bit 31: last
// fragment, the rest: its length); a message starts with its xid and its type (0 CALL,
// 1 REPLY), 4 bytes each, big-endian. The stream may arrive in pieces of any size.
#pragma once

#include <cstddef>
#include <cstdint>

class RpcRecordScanner {
  public:
    // Takes the next bytes of the stream; returns the number of CALL messages whose type word
    // was completed by them.
    int feed(const void* data, size_t length);
    // A new connection: the next byte is a record marker.
    void reset() { *this = RpcRecordScanner{}; }

  private:
    uint8_t marker_[4] = {};
    size_t marker_have_ = 0;
    uint32_t fragment_left_ = 0;
    bool record_ended_ = true; // the last fragment seen closed its record
    bool reading_head_ = false;
    uint8_t head_[8] = {}; // xid, message type
    size_t head_have_ = 0;
};
