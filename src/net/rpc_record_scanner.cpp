#include "net/rpc_record_scanner.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t LAST_FRAGMENT = 0x80000000u;
constexpr uint32_t RPC_CALL = 0;

uint32_t big_endian_32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

int RpcRecordScanner::feed(const void* data, size_t length) {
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
                reading_head_ = true;
                head_have_ = 0;
            }
            record_ended_ = (marker & LAST_FRAGMENT) != 0;
            fragment_left_ = marker & ~LAST_FRAGMENT;
            continue;
        }
        size_t take = std::min<size_t>(length, fragment_left_);
        if (reading_head_) {
            size_t head_take = std::min(take, sizeof head_ - head_have_);
            std::memcpy(head_ + head_have_, p, head_take);
            head_have_ += head_take;
            if (head_have_ == sizeof head_) {
                reading_head_ = false;
                if (big_endian_32(head_ + 4) == RPC_CALL) ++calls;
            }
        }
        fragment_left_ -= uint32_t(take);
        p += take;
        length -= take;
    }
    return calls;
}
