// The packets that change the volume's tree: ACTION_CREATE_DIR, ACTION_DELETE_OBJECT and
// ACTION_RENAME_OBJECT. Besides the server call each keeps the handler's own state in step: the
// case cache's listings, the paths held by locks and open files, the metadata caches, and the
// Amiga attributes kept beside the object (deleted with it, or carried to its new name); and
// each tells change notification of the paths it changed.
//
// A packet parked after a lost connection is run again from the start. When its change call had
// been sent (hs.sent_changes), the server may have made the change before the reply was lost:
// a mkdir that then finds its directory, a delete that finds its object gone, a rename that finds
// the source gone and the new name there, counts as done and finishes as a success would.
//
// A delete never reaches through or beyond a symbolic link on the server: a path that passes
// through one is refused (ERROR_DELETE_PROTECTED), and a delete aimed at a link removes the link.
#pragma once

#include "core/handler_state.h"

#include <string_view>

// Each starts behind the read-only refusal and the mount gate.
void start_create_dir(HandlerState& hs, DosPacket* packet);
void start_delete_object(HandlerState& hs, DosPacket* packet);
void start_rename_object(HandlerState& hs, DosPacket* packet);

// Whether a directory entry is one of the metadata files the handler itself writes beside
// objects: a regular file named <name>.uaem, <name>.uaem.tmp or _UAEFSDB.___ exactly.
[[nodiscard]] bool is_accessory_file(const nfsdirent& entry);
