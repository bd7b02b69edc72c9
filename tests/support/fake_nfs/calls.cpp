/*
 * Turns operations and status numbers into the names used in test failures and error texts. Both
 * functions are plain switches that return string literals, so the caller frees nothing and no
 * state is kept.
 */
#include "support/fake_nfs/calls.h"

const char* op_name(NfsOp op) {
    // There is no default case, so a compiler that checks switches over enums can point out an
    // operation added without a name. The "?" is reached only by a value that is none of the
    // enumerators.
    switch (op) {
    case NfsOp::any: return "any";
    case NfsOp::mount: return "mount";
    case NfsOp::stat64: return "stat64";
    case NfsOp::lstat64: return "lstat64";
    case NfsOp::statvfs64: return "statvfs64";
    case NfsOp::open2: return "open2";
    case NfsOp::close: return "close";
    case NfsOp::pread: return "pread";
    case NfsOp::pwrite: return "pwrite";
    case NfsOp::fsync: return "fsync";
    case NfsOp::ftruncate: return "ftruncate";
    case NfsOp::opendir: return "opendir";
    case NfsOp::mkdir2: return "mkdir2";
    case NfsOp::rmdir: return "rmdir";
    case NfsOp::unlink: return "unlink";
    case NfsOp::rename: return "rename";
    case NfsOp::link: return "link";
    case NfsOp::symlink: return "symlink";
    case NfsOp::chmod: return "chmod";
    case NfsOp::utimes: return "utimes";
    case NfsOp::root_fh: return "root_fh";
    case NfsOp::lookup: return "lookup";
    case NfsOp::access: return "access";
    case NfsOp::readdirplus: return "readdirplus";
    }
    return "?";
}

const char* nfs_status_name(int status) {
    // A status without a case of its own shares the default name: intr, fault, busy and loop read
    // the same as an unknown number, and so does 0. Ask for a name only once a call is known to
    // have failed, as check_added does.
    switch (status) {
    case nfs_status::perm: return "NFS3ERR_PERM";
    case nfs_status::noent: return "NFS3ERR_NOENT";
    case nfs_status::io: return "NFS3ERR_IO";
    case nfs_status::acces: return "NFS3ERR_ACCES";
    case nfs_status::exist: return "NFS3ERR_EXIST";
    case nfs_status::xdev: return "NFS3ERR_XDEV";
    case nfs_status::notdir: return "NFS3ERR_NOTDIR";
    case nfs_status::isdir: return "NFS3ERR_ISDIR";
    case nfs_status::inval: return "NFS3ERR_INVAL";
    case nfs_status::fbig: return "NFS3ERR_FBIG";
    case nfs_status::nospc: return "NFS3ERR_NOSPC";
    case nfs_status::rofs: return "NFS3ERR_ROFS";
    case nfs_status::nametoolong: return "NFS3ERR_NAMETOOLONG";
    case nfs_status::notempty: return "NFS3ERR_NOTEMPTY";
    case nfs_status::dquot: return "NFS3ERR_DQUOT";
    case nfs_status::stale: return "NFS3ERR_STALE";
    default: return "NFS3ERR_SERVERFAULT";
    }
}
