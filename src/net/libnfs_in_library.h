// Every entry into the client library from LibnfsContext: counts the depth the destructor
// checks, and shows the library's socket writes to the context. The context reads every write,
// so that its scan of the records never loses its place.
#pragma once

#include "net/libnfs_backend.h"

// Why a call is not started while the library fails a lost connection's calls.
inline constexpr char CONNECTION_FAILING[] =
    "NFS: the connection is lost; no call starts while its calls are failed";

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
