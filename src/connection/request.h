// One record per packet whose answer needs the server, from its first NFS call to its answer.
// complete_request is the only way a record ends: it answers the packet, or parks it for a
// remount when the connection failed, and releases everything the record owns.
#pragma once

#include "core/handler_state.h"
#include "core/reply.h"

#include <memory>
#include <new>

struct PendingRequest;
using RequestPtr = std::unique_ptr<PendingRequest>;

// What every packet's record holds for the connection: the packet and its handler, and the
// clocks of its start. A layer above derives its own record from it (objects/object_request.h).
struct PendingRequest {
    PendingRequest() = default;
    virtual ~PendingRequest() = default;
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

    HandlerState* hs = nullptr;
    DosPacket* packet = nullptr; // none: nobody is answered
    WORD no_retry = 0;
    int64_t started = 0; // whole seconds of the coarse clock
    ULONG rpc_at_start = 0;
    uint64_t eclock_at_start = 0;
};

constexpr ULONG RETRY_LIMIT = 16;

// Sets up a new record for the packet: its handler, the packet, the clocks of its start.
void start_request(PendingRequest& request, HandlerState& hs, DosPacket* packet);

// A new record of type R (this one, or a layer's own derived from it) for the packet; nullptr
// when memory ran out, the packet then answered with ERROR_NO_FREE_STORE.
template <typename R = PendingRequest>
std::unique_ptr<R> new_request(HandlerState& hs, DosPacket* packet) {
    std::unique_ptr<R> request(new (std::nothrow) R);
    if (!request) {
        reply_failure(hs, packet, ERROR_NO_FREE_STORE);
        return nullptr;
    }
    start_request(*request, hs, packet);
    return request;
}

// Answers (or parks, or drops) and releases the record.
void complete_request(RequestPtr request, SIPTR res1, SIPTR res2);

// The same for a request whose NFS call failed with status: answered with `error` (by default
// the error table's for the status), and an interruption outside teardown is looked at for
// the time-out rule.
void fail_request(RequestPtr request, SIPTR res1, int status);
void fail_request(RequestPtr request, SIPTR res1, int status, LONG error);

// True when an interruption came after the whole time-out; false, with a log line, before.
bool request_timed_out(HandlerState& hs, int64_t started);

// Takes back a record handed to the client library as private data.
inline RequestPtr adopt(void* private_data) {
    return RequestPtr(static_cast<PendingRequest*>(private_data));
}

// The coarse clock in whole seconds, from the system's DateStamp.
int64_t coarse_seconds();
