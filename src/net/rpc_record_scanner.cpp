#include "net/rpc_record_scanner.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t LAST_FRAGMENT = 0x80000000u;
constexpr uint32_t RPC_CALL = 0;
constexpr size_t HEAD = 8; // xid, message type

uint32_t big_endian_32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

void RpcRecordScanner::show_opening(RpcCallReader* reader) {
    reading_opening_ = false;
    if (reader && opening_have_ >= HEAD && big_endian_32(opening_ + 4) == RPC_CALL)
        reader->on_call_opening(opening_, opening_have_);
}

int RpcRecordScanner::feed(const void* data, size_t length, RpcCallReader* reader) {
    const auto* p = static_cast<const uint8_t*>(data);
    int calls = 0;
    while (length > 0) {
        if (fragment_left_ == 0) {
            size_t take = std::min(length, sizeof marker_ - marker_have_);
            std::memcpy(marker_ + marker_have_, p, take);
            marker_have_ += take;
            p += take;
            length -= take;
            if (marker_have_ < sizeof marker_) break;
            marker_have_ = 0;
            uint32_t marker = big_endian_32(marker_);
            if (record_ended_) {
                reading_opening_ = true;
                opening_have_ = 0;
            }
            record_ended_ = (marker & LAST_FRAGMENT) != 0;
            fragment_left_ = marker & ~LAST_FRAGMENT;
            if (fragment_left_ == 0 && record_ended_ && reading_opening_) show_opening(reader);
            continue;
        }
        size_t take = std::min<size_t>(length, fragment_left_);
        if (reading_opening_) {
            size_t before = opening_have_;
            size_t opening_take = std::min(take, sizeof opening_ - opening_have_);
            std::memcpy(opening_ + opening_have_, p, opening_take);
            opening_have_ += opening_take;
            if (before < HEAD && opening_have_ >= HEAD && big_endian_32(opening_ + 4) == RPC_CALL)
                ++calls;
            bool record_done = record_ended_ && take == fragment_left_;
            if (opening_have_ == sizeof opening_ || record_done) show_opening(reader);
        }
        fragment_left_ -= uint32_t(take);
        p += take;
        length -= take;
    }
    return calls;
}
