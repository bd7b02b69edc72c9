// Open files: the handler's record behind every FileHandle it opens, the list of them, and the
// packets that open, close and turn files into locks. A record holds the server path, the
// client library's open handle, the position and the attributes the handler keeps current;
// position and size are never asked of the server again.
//
// The handle goes when the connection is lost (connection_lost clears it); the next transfer
// opens the file again with the same flags (reopen_file) and goes on from the same position.
#pragma once

#include "core/handler_state.h"
#include "objects/object_request.h"
#include "objects/read_ahead.h"
#include "objects/unstable_writes.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// An object on the server that the handler holds open, shared by every open file on it (two
// opens are of one object when the server's file handles are equal): the handle that names
// it, and the size the handler's own writes and size changes gave it, so that every handle on
// the object sees the same end.
struct OpenObject {
    std::string nfs_fh;
    uint64_t size = 0;
    // When the server last said that the object ends at size (E-clock, as the call that said
    // so was asked): the open's attributes, a read that came back short right there, a size
    // change. The handler's own writes move size along with it.
    WORD end_told = 0;
    uint64_t end_told_at = 0;
};

struct OpenFile {
    OpenFile* next;
    std::string path;
    NfsFile* handle; // none after a connection loss and while closing
    FileHandle* file_handle;
    WORD uncommitted; // written or sized through this handle since its last commit
    // Written through a handle a lost connection took before its commit: the data may well be
    // on the server still, and the close commits it on the next connection.
    WORD commit_owed;
    UnstableWrites unstable_writes; // what the next commit must find on the server's disk
    WORD modified;                  // written or sized since it was opened; never cleared
    LONG reopen_flags;              // the open's flags without create, truncate and exclusive
    // An input open, opened for reading only although it may write: its first write (or size
    // change) opens the file for writing (open_for_writing), the server judging then.
    WORD write_unjudged;
    // The handle an open for writing took the place of, with calls perhaps still out on it:
    // closed with the file.
    NfsFile* retired;
    WORD created; // this open made the file
    uint64_t position;
    nfs_stat_64 attrs; // as at the open; the size is the object's (file_attrs)
    std::shared_ptr<OpenObject> object;
    // Reopened after an outage onto another object of the same name: nothing is served on
    // it any more but ACTION_END.
    WORD replaced;
    // Packets on one file are served one after the other, in arrival order: the one being
    // served (answered or not, parked or not) and those that came meanwhile.
    DosPacket* serving;
    WORD serving_end; // the one served is ACTION_END: its answer ends the file
    std::vector<DosPacket*> waiting;
    ReadAhead read_ahead;
};

// The file's attributes with the size the handler knows of.
[[nodiscard]] nfs_stat_64 file_attrs(const OpenFile& file);

// The E-clock now, and its frequency (0 without the timer).
uint64_t eclock_now(ULONG& frequency);
// The server said, answering a call asked at asked_at (E-clock), that the object ends at its
// size.
void note_end_told(OpenObject& object, uint64_t asked_at);
// Whether the object's size is its end for certain enough that a read there needs no call: the
// server said so less than a tick ago (what another client changes is seen within a tick).
[[nodiscard]] bool end_known(const OpenObject& object);

// The open modes, as the log shows them.
constexpr LONG OPEN_INPUT = 0;  // ACTION_FINDINPUT, ACTION_FH_FROM_LOCK
constexpr LONG OPEN_OUTPUT = 1; // ACTION_FINDOUTPUT
constexpr LONG OPEN_UPDATE = 2; // ACTION_FINDUPDATE

// The handler's own open file behind a packet's file argument (fh_Arg1); nullptr for 0 and for
// anything that is not one of ours, which is never dereferenced.
OpenFile* find_open_file(HandlerState& hs, SIPTR file);

// Whether the file's handle was opened for writing. NFS keeps no open modes, so the server would
// take a write through a read-only handle from the file's owner: the handler refuses it itself.
[[nodiscard]] bool opened_for_writing(const OpenFile& file);
// The first write of an input open (write_unjudged): opens the file for writing by its name
// and runs the packet again. Refused, the file stays as it was opened and the packet is
// answered with the refusal; the name holding another object now, the packet is answered
// ERROR_OBJECT_NOT_FOUND and nothing is written there.
void open_for_writing(HandlerState& hs, DosPacket* packet, OpenFile* file);

// Whether any open file holds data not yet committed to the server.
bool any_uncommitted(const HandlerState& hs);

// Whether a lock or an open file has exactly this path (objects below it do not count).
[[nodiscard]] bool path_in_use(const HandlerState& hs, std::string_view path);

// Opens path (after the mount gate) in mode for the FileHandle and answers the packet: resolves
// the name (exact first for input, parent first otherwise), creates a missing file for output
// and update, and on success frees lock (ACTION_FH_FROM_LOCK; 0 for the others). anchor: the
// lock path was built relative to (ObjectRequest::anchor_lock).
void open_path(HandlerState& hs, DosPacket* packet, FileHandle* file_handle, std::string path,
               BPTR lock, LONG mode, BPTR anchor);

// Takes the record out of the list, closes its handle (outcome ignored) and frees it.
void free_open_file(HandlerState& hs, OpenFile* file);

// Every open file, as free_open_file does; the exit sequence's.
void free_all_open_files(HandlerState& hs);

// Forgets every file's server handle, which the ending context takes with it; each file opens
// its object again on the next connection when a packet needs it.
void drop_file_handles(HandlerState& hs);

// For a file without handle: opens it again with its flags and hands the packet to the
// dispatcher once more, which then finds the handle; a failure answers the packet with -1 and
// the error. Always takes the packet over.
void reopen_file(HandlerState& hs, DosPacket* packet, OpenFile* file);

// The packets whose first argument is an open file go through here: a packet that finds another
// one on its file not yet answered waits behind it, and runs once that one is answered; a
// replaced file answers every packet but ACTION_END with ERROR_OBJECT_NOT_FOUND.
using FilePacketStart = void (*)(HandlerState& hs, DosPacket* packet);
void in_turn(HandlerState& hs, DosPacket* packet, FilePacketStart start);

// The handler's packet_answered hook: the next packet waiting on the answered one's file runs.
void file_packet_answered(HandlerState& hs, AnsweredPacket packet);

// The packets. A lock argument that is not the handler's is answered ERROR_INVALID_LOCK.
void start_find_input(HandlerState& hs, DosPacket* packet);
void start_find_output(HandlerState& hs, DosPacket* packet);
void start_find_update(HandlerState& hs, DosPacket* packet);
void start_end(HandlerState& hs, DosPacket* packet);
void start_fh_from_lock(HandlerState& hs, DosPacket* packet);
void start_copy_dir_fh(HandlerState& hs, DosPacket* packet);
void start_parent_fh(HandlerState& hs, DosPacket* packet);
