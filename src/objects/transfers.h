// Moving data between a caller's buffer and an open file, and the file's position and size:
// ACTION_READ and ACTION_WRITE in parallel chunks, the seeks, the size changes and
// ACTION_FLUSH. Position and size live in the OpenFile; seeks never go to the server.
//
// A transfer is cut into chunks of the client library's read or write maximum, at most PAR of
// them in flight at once, completing in any order. The answer does not depend on that order:
// - any failed chunk fails the transfer with the first error seen, and the position stays
//   where it was, even when other chunks succeeded;
// - a read that ends at the end of the file (as the handler knows its size) answers the bytes
//   up to it and later chunks are not issued; a chunk that came up short anywhere else (a
//   server may send less than asked) is asked again for the rest, as is a short write;
// - a read at or past that end answers nothing without a call while the server told the end
//   less than a tick ago (end_known);
// - otherwise the whole length is answered; the position moves by the count, and a write past
//   the end makes the size follow.
// Reads copy straight into the caller's buffer and never past the length asked, whatever the
// server answers: a reply longer than its chunk fails the transfer.
#pragma once

#include "core/handler_state.h"

struct OpenFile;

// Makes the transfer's request and issues its first chunks (after the mount gate, with a
// handle). served: the first bytes of a read, already in the buffer from the read-ahead; the
// chunks ask for the rest, and the answer counts both.
void start_transfer(HandlerState& hs, DosPacket* packet, OpenFile* file, bool is_write,
                    ULONG served = 0);

// The packets.
void start_read(HandlerState& hs, DosPacket* packet);
void start_write(HandlerState& hs, DosPacket* packet);
void start_seek(HandlerState& hs, DosPacket* packet);
void start_seek64(HandlerState& hs, DosPacket* packet);
void start_set_file_size(HandlerState& hs, DosPacket* packet);
void start_set_file_size64(HandlerState& hs, DosPacket* packet);
void start_flush(HandlerState& hs, DosPacket* packet);
