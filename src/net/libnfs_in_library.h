// Every entry into the client library from LibnfsContext: counts the depth the destructor
// checks, and shows the library's socket writes to the context. The context reads every write,
// so that its scan of the records never loses its place.
#pragma once

#include "net/libnfs_backend.h"

#include <climits>
#include <cstdint>

// Why a call is not started while the library fails a lost connection's calls.
inline constexpr char CONNECTION_FAILING[] =
    "NFS: the connection is lost; no call starts while its calls are failed";

// A READ's or WRITE's count as one call carries it: at most the transfer maximum (0: none
// known) and what a status can count.
inline uint64_t cut_to(uint64_t count, uint64_t limit) {
    if (limit != 0 && count > limit) count = limit;
    return count > uint64_t(INT_MAX) ? uint64_t(INT_MAX) : count;
}

class LibnfsContext::InLibrary {
  public:
    explicit InLibrary(LibnfsContext& context) : context_(context), sends_(&context) {
        ++context_.library_depth_;
    }
    ~InLibrary() { --context_.library_depth_; }
    InLibrary(const InLibrary&) = delete;
    InLibrary& operator=(const InLibrary&) = delete;

  private:
    LibnfsContext& context_;
    ObservedSends sends_;
};
