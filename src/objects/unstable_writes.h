// What a file wrote UNSTABLE since its last good COMMIT, kept until a COMMIT answers with the
// write verifier the WRITEs were answered with. A server that restarted in between answers
// with another and may have lost them: they are written again and committed once more, as the
// Linux client does, so that a close answered DOSTRUE means the data is on the server's disk.
// A context that does not tell the verifiers (the library's own path calls) keeps nothing.
#pragma once

#include "net/nfs_handles.h"
#include "objects/object_request.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using WriteVerifier = std::array<char, NFS_WRITE_VERIFIER_SIZE>;

struct UnstableWrite {
    uint64_t offset = 0;
    std::string bytes;
    WriteVerifier verifier{}; // as the WRITE was answered; all zero when its chunks differed
};

struct UnstableWrites {
    std::vector<UnstableWrite> writes;
    uint64_t bytes = 0;
};

// A write answered UNSTABLE with verifier: its bytes are kept (a copy of the program's).
// False when memory ran out (nothing kept: the write stands, unguarded).
bool keep_unstable_write(UnstableWrites& kept, uint64_t offset, const UBYTE* bytes, ULONG length,
                         const WriteVerifier& verifier);

// How many bytes a file may keep before a write waits for a commit: two windows of PAR
// chunks.
[[nodiscard]] uint64_t unstable_write_limit(const HandlerState& hs);

// Commits the file: a COMMIT, then, while its verifier is not the one the kept writes were
// answered with, those writes again and another COMMIT. Ends in then(request, status): 0, or
// the failing call's status; the request's commit work says which file (request->commit).
using CommitContinuation = void (*)(ObjectRequestPtr request, int status);
void commit_file(ObjectRequestPtr request, OpenFile& file, CommitContinuation then);
