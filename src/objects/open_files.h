// Open files: the handler's record behind every FileHandle it opens, and the list of them.
#pragma once

#include "core/handler_state.h"

struct OpenFile {
    OpenFile* next;
    std::string path;
    NfsFile* handle; // none after a connection loss and while closing
    FileHandle* file_handle;
    WORD uncommitted;
    WORD modified;
    LONG reopen_flags;
    WORD created;
    uint64_t position;
    nfs_stat_64 attrs;
};

// The handler's own open file behind a packet's file argument (fh_Arg1); nullptr for 0 and for
// anything that is not one of ours, which is never dereferenced.
OpenFile* find_open_file(HandlerState& hs, SIPTR file);

// Whether any open file holds data not yet committed to the server.
bool any_uncommitted(const HandlerState& hs);
