// The calls programs make through dos.library, bound to one handler's port: each sends the
// packet dos.library would send for it, waits for the answer and gives back both results, the
// primary one as the call returns it (res1) and the secondary one that IoErr() would then tell
// (res2). A port that is gone answers DOSFALSE (0 where the call returns a lock or file) with
// ERROR_DEVICE_NOT_MOUNTED, as send_packet does.
//
// Names are Latin-1, relative to a lock (0: the volume's root); a name longer than a BSTR holds
// fails with ERROR_LINE_TOO_LONG without a packet. Files are BPTRs to FileHandles the client
// allocates in Open and frees in Close, as dos.library does.
#pragma once

#include "platform/host_dos.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>

// The 64-bit answer of Seek64 and SetFileSize64: the old position or the new size (res1), or -1
// with the error in res2.
struct QuadResult {
    int64_t res1 = 0;
    SIPTR res2 = 0;
};

class DosClient {
  public:
    explicit DosClient(MsgPort* port) : port_(port) {}
    MsgPort* port() const { return port_; }

    // res1 the new lock, 0 on failure.
    PacketResult Lock(BPTR dir, std::string_view name, LONG mode = SHARED_LOCK) const;
    PacketResult UnLock(BPTR lock) const;
    PacketResult DupLock(BPTR lock) const;
    // res1 0 with res2 0 for the root, which has no parent.
    PacketResult ParentDir(BPTR lock) const;
    // The handler's ACTION_SAME_LOCK: DOSTRUE when both locks are on one object.
    PacketResult SameLock(BPTR lock1, BPTR lock2) const;
    PacketResult Examine(BPTR lock, FileInfoBlock* fib) const;
    PacketResult ExNext(BPTR lock, FileInfoBlock* fib) const;
    // The 64-bit forms: the same block, with the 64-bit size and block count in its tail.
    PacketResult Examine64(BPTR lock, FileInfoBlock* fib) const;
    PacketResult ExNext64(BPTR lock, FileInfoBlock* fib) const;
    PacketResult Info(BPTR lock, InfoData* info) const;
    // ACTION_DELETE_OBJECT: DOSTRUE once name, relative to dir, is gone.
    PacketResult DeleteFile(BPTR dir, std::string_view name) const;
    // ACTION_RENAME_OBJECT: DOSTRUE once name (relative to from_dir) is called new_name
    // (relative to to_dir).
    PacketResult Rename(BPTR from_dir, std::string_view name, BPTR to_dir,
                        std::string_view new_name) const;
    // res1 the volume node of the handler's volume (BPTR), 0 when it has none.
    PacketResult CurrentVolume() const;

    // res1 a lock on the new directory, 0 on failure.
    PacketResult CreateDir(BPTR dir, std::string_view name) const;

    // MODE_OLDFILE, MODE_NEWFILE or MODE_READWRITE; res1 the file, 0 on failure (the handle is
    // then freed again). Another mode fails with ERROR_BAD_NUMBER without a packet.
    PacketResult Open(BPTR dir, std::string_view name, LONG mode) const;
    // A file on the object of lock, which the handler takes over when it succeeds.
    PacketResult OpenFromLock(BPTR lock) const;
    // Ends the file and frees its handle, whatever the handler answers; 0 is left alone.
    PacketResult Close(BPTR file) const;
    // res1 the bytes read (0 at the end), -1 on failure.
    PacketResult Read(BPTR file, void* buffer, LONG length) const;
    // res1 the bytes written, -1 on failure.
    PacketResult Write(BPTR file, const void* buffer, LONG length) const;
    // res1 the old position, -1 on failure.
    PacketResult Seek(BPTR file, LONG position, LONG mode) const;
    QuadResult Seek64(BPTR file, int64_t position, LONG mode) const;
    // res1 the new size, -1 on failure.
    PacketResult SetFileSize(BPTR file, LONG offset, LONG mode) const;
    QuadResult SetFileSize64(BPTR file, int64_t offset, LONG mode) const;
    PacketResult ExamineFH(BPTR file, FileInfoBlock* fib) const;
    PacketResult ExamineFH64(BPTR file, FileInfoBlock* fib) const;
    // ACTION_FLUSH: DOSTRUE once everything written through the handler is on the server.
    PacketResult Flush() const;
    // A lock on the open file's object, and on its directory.
    PacketResult DupLockFromFH(BPTR file) const;
    PacketResult ParentOfFH(BPTR file) const;

    // The attributes of the object name (relative to dir): the protection word, the comment (at
    // most 79 characters; the handler refuses more), the date. DOSTRUE when set.
    PacketResult SetProtection(BPTR dir, std::string_view name, LONG protection) const;
    PacketResult SetComment(BPTR dir, std::string_view name, std::string_view comment) const;
    PacketResult SetFileDate(BPTR dir, std::string_view name, const DateStamp* date) const;
    // A link name (relative to dir): a hard one onto the object of the lock `target`, a soft one
    // holding the Amiga path `target_path` (NUL-terminated, Latin-1).
    PacketResult MakeLink(BPTR dir, std::string_view name, BPTR target) const;
    PacketResult MakeSoftLink(BPTR dir, std::string_view name, const char* target_path) const;

    // Change notification on request->nr_Name (relative to the volume's root), which the caller
    // filled with the name, the flags and the port or task to tell: the handler's port goes to
    // nr_Handler and a copy of the name to nr_FullName, freed again when the handler refuses.
    // DOSTRUE once the registration is in place.
    PacketResult StartNotify(NotifyRequest* request) const;
    // Ends the registration whatever the handler answers and frees nr_FullName. Messages still
    // out come back to the handler as the program replies them.
    PacketResult EndNotify(NotifyRequest* request) const;

    // ACTION_DIE: DOSTRUE once the handler has agreed to end.
    PacketResult Die() const;

  private:
    PacketResult send(LONG type, std::initializer_list<SIPTR> args) const;

    MsgPort* port_;
};

// The handler's own record of an open file, which its packets carry.
SIPTR file_argument(BPTR file);
