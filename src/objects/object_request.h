// The objects layer's record of a packet, from its first NFS call to its answer: the
// connection's (connection/request.h), which ends it through complete_request, and the work of
// each kind of packet beside it.
#pragma once

#include "connection/request.h"
#include "metadata/lookup_cache.h"
#include "metadata/meta_record.h"
#include "net/nfs_client.h"
#include "net/nfs_handles.h"

#include <memory>
#include <string>
#include <vector>

struct ObjectRequest;
struct OpenFile;
using ObjectRequestPtr = std::unique_ptr<ObjectRequest>;

// Opening, closing and reopening a file (objects/open_files.cpp).
struct OpenWork {
    OpenFile* file = nullptr;          // ACTION_END and the reopen: the file at work
    FileHandle* file_handle = nullptr; // the opens: where the new file is handed over
    BPTR lock = 0;                     // ACTION_FH_FROM_LOCK: freed once the file is open
    LONG mode = 0;                     // OPEN_INPUT, OPEN_OUTPUT or OPEN_UPDATE
    int flags = 0;                     // of the open call under way
    WORD found_existing = 0;           // an exclusive create found the file there
    WORD made_here = 0;                // a create found its own file, its answer lost
    WORD write_unjudged = 0;           // an input open opened for reading only
    NfsFile* opened = nullptr;         // a new file's, while what its name held before goes
    void (*then)(std::unique_ptr<ObjectRequest> request) = nullptr; // after that
    uint64_t asked_at = 0;                                          // E-clock when the open began
};

// A commit that checks the write verifier (objects/unstable_writes.cpp).
struct CommitWork {
    OpenFile* file = nullptr;
    void (*then)(std::unique_ptr<ObjectRequest> request, int status) = nullptr;
    int rounds = 0;                              // COMMITs answered so far
    size_t rewrite_at = 0;                       // the kept write being written again
    uint64_t rewritten = 0;                      // of its bytes, written again so far
    char verifier[NFS_WRITE_VERIFIER_SIZE] = {}; // the last COMMIT's
};

// Reading and writing in parallel chunks, sizing and flushing (objects/transfers.cpp).
struct TransferWork {
    OpenFile* file = nullptr;
    WORD is_write = 0;
    WORD issuing = 0; // issue_chunks is on the stack: completions leave the end to it
    UBYTE* buffer = nullptr;
    ULONG length = 0;
    ULONG chunk_size = 0;
    uint64_t base = 0;      // the file position the chunks start at
    ULONG served = 0;       // bytes of a read answered from memory before the chunks
    ULONG issued = 0;       // bytes handed to calls so far
    ULONG in_flight = 0;    // calls not yet called back (flush: commits)
    int first_error = 0;    // first negative status; 0 while none
    int64_t short_end = -1; // lowest end of a chunk that came up short; -1 while none
    // A write's: the verifier its chunks were answered with, when the context tells it.
    char verifier[NFS_WRITE_VERIFIER_SIZE] = {};
    WORD verifier_seen = 0;  // a chunk told one
    WORD verifier_mixed = 0; // chunks told different ones
    WORD unstable = 0;       // a chunk was answered UNSTABLE
    uint64_t new_size = 0;   // the size changes
    uint64_t asked_at = 0;   // E-clock when the transfer or size change began
};

// Called when a path resolution ends: status 0 or minus an errno, the object's attributes on
// success.
using Continuation = void (*)(ObjectRequestPtr request, int status, const nfs_stat_64* attrs);

// The examine packets (objects/directory_reading.cpp). Locks and files are held by their
// packet arguments and found again after every call: another packet may free them meanwhile.
struct ExamineWork {
    BPTR lock = 0;
    SIPTR file = 0;
    FileInfoBlock* fib = nullptr;
    NfsDir* listing = nullptr; // opened by this packet and not yet the lock's
    WORD reopened = 0;         // readings again after the server refused the listing (NOENT)
    nfsdirent link{};          // a symbolic link being followed, as listed
    std::string link_name;
};

// Creating, deleting and renaming (objects/namespace_changes.cpp).
struct NamespaceWork {
    // A delete: the links looked for along the path (the next ancestor to look at), the metadata
    // files of a directory that held only those, and whether they are gone.
    size_t link_check_at = 0;
    std::vector<std::string> accessories;
    size_t accessory_at = 0;
    WORD accessories_done = 0;
    // A rename: the resolved source with its attributes, the target as built, its last
    // component as written, and the new path.
    std::string rename_source;
    nfs_stat_64 source_attrs{};
    BPTR rename_target_anchor = 0; // the new name's anchor_lock
    std::string rename_target;
    std::string rename_new_name;
    std::string rename_new;
    // The change's answer: the directory's attributes around it (a rename's source directory),
    // and a rename's target directory's, when the reply told them.
    WORD wcc_told = 0;
    NfsWcc dir_wcc;
    NfsWcc to_dir_wcc;
    // A made object's attributes, when the answer carried them.
    WORD made_attrs_told = 0;
    nfs_stat_64 made_attrs{};
};

// Runs when a metadata lookup or preload has ended (objects/meta_lookup.cpp).
using MetaContinuation = void (*)(ObjectRequestPtr request);

struct MetaWriteBack;

// Frees a metadata write-back record where it is known (objects/meta_write_back.cpp).
struct MetaWriteBackDeleter {
    void operator()(MetaWriteBack* record) const;
};

// The objects layer's record of a packet: what the connection keeps, and the work of the
// packet's kind.
struct ObjectRequest final : PendingRequest {
    std::string path; // server path of the object
    Continuation continuation = nullptr;
    // The lock path was built relative to (0: none, or one whose object's handle is unknown):
    // the resolution's end refuses a path that no longer leads through the lock's object.
    BPTR anchor_lock = 0;

    // Path resolution.
    std::string resolve_dir;
    std::string resolve_candidate;
    size_t resolve_cursor = 0;
    size_t resolve_component_len = 0;
    WORD resolve_listing_searched = 0;
    WORD resolve_dir_valid = 0; // resolve_dir holds a path (it may be "/")
    WORD dir_attrs_valid = 0;
    std::string missing_parent;
    WORD has_missing_parent = 0;
    nfs_stat_64 attrs{};

    ExamineWork examine;

    // Metadata lookup: the reads in flight, the directory record being built, the object
    // looked up and what was found.
    LONG meta_pending = 0;
    DirMetaRef meta_dir;
    LONG meta_next_entry = 0;
    std::string meta_path;
    MetaRecord meta{};
    WORD meta_absent = 0;     // certainly without attributes
    WORD meta_no_sidecar = 0; // the sidecar read ended in ENOENT
    // The directory whose database's attributes this packet asked for last, and what the server
    // gave: a later read of the same database in the packet (a delete's write-back after its
    // look-up) takes the image that stands for them without asking again.
    std::string database_checked;
    nfs_stat_64 database_checked_attrs{};
    // The database's answer, read beside the sidecar's: its record of the object, or that it
    // certainly holds none.
    MetaRecord meta_from_database{};
    WORD meta_database_absent = 0;
    LONG meta_cut = 0; // the status of a read the connection cut: the lookup is the connection's
    // The status of a sidecar or database read the server refused (other than a missing file):
    // what the object's attributes are is not known.
    LONG meta_unreadable = 0;
    MetaContinuation meta_continue = nullptr;
    WORD meta_issuing = 0; // reads are being started: completions inside leave the rest to it
    WORD meta_stage = 0;
    uint32_t meta_generation = 0; // of the caches when the reads began
    // meta_lookup_with_stat: the object's own stat, sent beside the reads (its outcome; attrs
    // holds the attributes when it is 0).
    WORD meta_with_stat = 0;
    LONG meta_stat_status = 0;
    // request->meta and meta_absent describe the object at request->path: the resolution read
    // them beside its look-up, and nothing need read them again.
    WORD meta_of_path = 0;

    // The metadata write-back, and the next request waiting behind this one for its turn.
    std::unique_ptr<MetaWriteBack, MetaWriteBackDeleter> write_back;
    ObjectRequest* write_back_next = nullptr;

    // Packet arguments the operation carries along (a protection mask, an access mode ...).
    SIPTR value = 0;

    OpenWork open;
    TransferWork transfer;
    CommitWork commit;
    NamespaceWork change;
};

// A new record for the packet; nullptr when memory ran out, the packet then answered with
// ERROR_NO_FREE_STORE.
inline ObjectRequestPtr new_object_request(HandlerState& hs, DosPacket* packet) {
    return new_request<ObjectRequest>(hs, packet);
}

// Takes back a record handed to the client library as private data.
inline ObjectRequestPtr adopt_object(void* private_data) {
    return ObjectRequestPtr(static_cast<ObjectRequest*>(private_data));
}
