// The examine packets: one object's FileInfoBlock from a fresh stat (ACTION_EXAMINE_OBJECT),
// from an open file's attributes (ACTION_EXAMINE_FH), and a directory's entries one per packet
// (ACTION_EXAMINE_NEXT), each with the Amiga attributes the metadata lookup finds. The 64-bit
// twins run the same steps: the block carries both size fields either way.
//
// The position in a listing is the lock's: its open listing (a snapshot taken when the first
// ACTION_EXAMINE_NEXT opened it, with the directory's attributes loaded beside it) and what
// the walk handed out, whatever FileInfoBlock the caller passes. "." and ".." are never shown,
// nor metadata files while UAEMETA is on; symbolic links are shown as what they point to, or
// as plain files when that cannot be read. After the last entry the listing is closed, so the
// next ACTION_EXAMINE_NEXT starts again from the server; ACTION_EXAMINE_OBJECT on the lock
// starts it again too. A listing closed under a walk (a lost connection) or refused by the
// server with NOENT while the directory is still there (entries deleted by another client as
// it was read; read again up to three times, then the error is answered) is opened again, and the
// walk goes on after the entries it handed out: none twice, none that stayed left out.
#pragma once

#include "core/handler_state.h"

struct LockEntry;

// A lock argument that is not the handler's is answered ERROR_INVALID_LOCK, a missing
// FileInfoBlock ERROR_REQUIRED_ARG_MISSING; neither is written to.
void start_examine_object(HandlerState& hs, DosPacket* packet);
void start_examine_next(HandlerState& hs, DosPacket* packet);
// Without the mount gate: with UAEMETA off it answers from the file's attributes at once.
void start_examine_fh(HandlerState& hs, DosPacket* packet);
