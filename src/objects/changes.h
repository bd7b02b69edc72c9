// The handler's own changes on the server, each told once by the completion that saw it done.
// A notice brings into step everything above the seam that knows the object: the case cache's
// listings, the metadata caches, the paths of locks and open files, the read-ahead of files
// open on it, and change notification (the path_changed hook). The metadata files' own
// write-back keeps its caches itself.
#pragma once

#include "core/handler_state.h"
#include "net/nfs_handles.h"

#include <string_view>

struct OpenFile;

// The object a change was made to: its server path and, where the reply said, its directory's
// attributes around the change (the reply's weak cache consistency data).
struct ChangedObject {
    std::string_view path;
    const NfsWcc* parent = nullptr;
};

// The directory attributes a namespace change's answer carried (its data, net/nfs_client.h):
// the changed directory's, or with to_dir a rename's target directory's; nullptr when it
// carried none.
[[nodiscard]] const NfsWcc* answered_wcc(const void* data, bool to_dir = false);

// Made (a directory, or a file an open created): new, so without Amiga attributes yet.
void object_added(HandlerState& hs, const ChangedObject& object);
// Removed, with everything below it.
void object_removed(HandlerState& hs, const ChangedObject& object);
// Moved, with everything below it; locks and open files follow it to the new path.
void object_renamed(HandlerState& hs, const ChangedObject& from, const ChangedObject& to);
// Its protection, comment or date set, or its size and date made final by the close of a
// written file.
void attributes_changed(HandlerState& hs, const ChangedObject& object);
// Written or resized through the open file: what any file open on the same object read ahead
// may be old.
void contents_changed(HandlerState& hs, const OpenFile& file);
