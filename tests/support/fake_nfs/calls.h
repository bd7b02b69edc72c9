// The operations of the NFS seam as the fake server names them, and the record of one call.
#pragma once

#include <cstdint>
#include <string>

enum class NfsOp {
    any, // in a fault: whatever call comes next
    mount,
    stat64,
    lstat64,
    statvfs64,
    open2,
    close,
    pread,
    pwrite,
    fsync,
    ftruncate,
    opendir,
    mkdir2,
    rmdir,
    unlink,
    rename,
    link,
    symlink,
    chmod,
    utimes,
    // The calls by handle (net/nfs_handles.h). A READ by handle is pread: it is the same
    // protocol call, so the read faults apply to it alike.
    root_fh,
    lookup,
    access,
    readdirplus,
};

const char* op_name(NfsOp op);

// One call the handler made. Calls on an open file carry the path it was opened with; calls by
// handle the object's path at the time of the call, or the handle itself once the object has
// no name (a lookup: the path looked up, or the directory's handle; its name in path2).
struct FakeNfsCall {
    NfsOp op = NfsOp::any;
    std::string path;
    std::string path2; // rename, link: the new path; symlink: the target; mount: the server;
                       // lookup: the name
    uint64_t offset = 0;
    uint64_t count = 0; // bytes asked for (pread, pwrite), new length (ftruncate)
    int mode = 0;
    int flags = 0;
    int context = 0;      // which context made it, numbered from 1 in order of creation
    bool refused = false; // the start was refused: no callback came
};

// Statuses the fake hands up: minus the errno value in BSD numbering.
namespace nfs_status {
inline constexpr int ok = 0;
inline constexpr int perm = -1;
inline constexpr int noent = -2;
inline constexpr int intr = -4;
inline constexpr int io = -5;
inline constexpr int acces = -13;
inline constexpr int fault = -14;
inline constexpr int busy = -16;
inline constexpr int exist = -17;
inline constexpr int xdev = -18;
inline constexpr int notdir = -20;
inline constexpr int isdir = -21;
inline constexpr int inval = -22;
inline constexpr int fbig = -27;
inline constexpr int nospc = -28;
inline constexpr int rofs = -30;
inline constexpr int loop = -62;
inline constexpr int nametoolong = -63;
inline constexpr int notempty = -66;
inline constexpr int dquot = -69;
inline constexpr int stale = -70;
} // namespace nfs_status

// The server's name for a status, as the client library writes it in its error texts.
const char* nfs_status_name(int status);
