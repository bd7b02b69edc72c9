// Locks: the handler's record behind every FileLock it gives out, and the list of them.
#pragma once

#include "core/handler_state.h"

struct DirMetaCache;

struct LockEntry {
    FileLock lock; // what dos.library sees; the packet's lock argument is its BPTR
    LockEntry* next;
    std::string path; // server path of the object
    nfs_stat_64 attrs;
    nfsdir* dir_cursor;
    DirMetaCache* dir_metadata;
    char owner_name[24];
};

// The handler's own lock behind a packet's lock argument; nullptr for 0 and for anything that
// is not one of ours, which is never dereferenced.
LockEntry* find_lock(HandlerState& hs, BPTR lock);
