#include "net/listing_loop_guard.h"

#include <new>

namespace {

constexpr uint32_t RPC_CALL = 0;
constexpr uint32_t RPC_VERSION = 2;
constexpr uint32_t NFS_PROGRAM = 100003;
constexpr uint32_t NFS_V3 = 3;
constexpr uint32_t NFSPROC3_READDIR = 16;
constexpr uint32_t NFSPROC3_READDIRPLUS = 17;
constexpr uint32_t AUTH_BYTES_MAX = 400; // RPC's limit for a credential or verifier body
constexpr uint32_t NFS3_FHSIZE = 64;

// Reads XDR's big-endian words from a message, refusing to run past its end.
class XdrReader {
  public:
    XdrReader(const uint8_t* data, size_t length) : p_(data), left_(length) {}

    bool word(uint32_t& out) {
        if (left_ < 4) return false;
        out = uint32_t(p_[0]) << 24 | uint32_t(p_[1]) << 16 | uint32_t(p_[2]) << 8 | p_[3];
        p_ += 4;
        left_ -= 4;
        return true;
    }
    bool hyper(uint64_t& out) {
        uint32_t high, low;
        if (!word(high) || !word(low)) return false;
        out = uint64_t(high) << 32 | low;
        return true;
    }
    // Variable-length opaque data of at most `max` bytes; its padding to 4 bytes is skipped.
    bool opaque(uint32_t max, const uint8_t*& data, uint32_t& length) {
        if (!word(length) || length > max) return false;
        size_t padded = (size_t(length) + 3) & ~size_t(3);
        if (left_ < padded) return false;
        data = p_;
        p_ += padded;
        left_ -= padded;
        return true;
    }

  private:
    const uint8_t* p_;
    size_t left_;
};

} // namespace

std::optional<ListingPageCall> listing_page_call(const uint8_t* call, size_t length) {
    XdrReader in(call, length);
    uint32_t xid, type, rpc_version, program, version, procedure, flavor;
    if (!in.word(xid) || !in.word(type) || !in.word(rpc_version) || !in.word(program) ||
        !in.word(version) || !in.word(procedure))
        return std::nullopt;
    if (type != RPC_CALL || rpc_version != RPC_VERSION || program != NFS_PROGRAM ||
        version != NFS_V3 || (procedure != NFSPROC3_READDIR && procedure != NFSPROC3_READDIRPLUS))
        return std::nullopt;
    const uint8_t* body;
    uint32_t body_length;
    for (int auth = 0; auth < 2; ++auth) // credentials, verifier
        if (!in.word(flavor) || !in.opaque(AUTH_BYTES_MAX, body, body_length)) return std::nullopt;
    const uint8_t* handle;
    uint32_t handle_length;
    uint64_t cookie;
    if (!in.opaque(NFS3_FHSIZE, handle, handle_length) || !in.hyper(cookie)) return std::nullopt;
    return ListingPageCall{
        procedure, std::string(reinterpret_cast<const char*>(handle), handle_length), cookie};
}

void ListingLoopGuard::start_window() {
    asked_.clear();
    started_in_window_ = outstanding_;
}

void ListingLoopGuard::listing_started() {
    ++outstanding_;
    ++started_in_window_;
}

void ListingLoopGuard::listing_ended() {
    if (outstanding_ > 0) --outstanding_;
    if (outstanding_ == 0) start_window();
}

bool ListingLoopGuard::repeats(const uint8_t* call, size_t length) {
    try {
        std::optional<ListingPageCall> page = listing_page_call(call, length);
        if (!page) return false;
        if (asked_.size() >= POSITIONS_MAX) start_window();
        std::string key = std::to_string(page->procedure) + ' ' + std::to_string(page->cookie) +
                          ' ' + page->directory;
        unsigned& times = asked_[key];
        times += 1;
        return times > started_in_window_;
    } catch (const std::bad_alloc&) {
        start_window(); // what could not be remembered is not held against the listing
        return false;
    }
}
