/*
 * Turns lock, file, name and notification calls into handler packets, which leave through
 * send_packet on one port. Calls that name an object relative to a lock wrap the name in a
 * PacketName that lives until the answer is in. Opening builds a FileHandle on this side, the
 * handler puts its own record into fh_Arg1, and later file calls send that record rather than the
 * handle. The client holds nothing but the port, so handles and notification copies last until the
 * matching Close or EndNotify.
 */
#include "platform/dos_client.h"

#include "platform/exec.h"

#include <cstring>

namespace {

// A name as a packet carries it, freed once the answer is in; bstr is 0 (IoErr telling why)
// when the name makes none.
struct PacketName {
    explicit PacketName(std::string_view name) : bstr(make_bstr(name)) {}
    // Runs after the calling method has built its return value, so an IoErr() in a return
    // statement is read before this FreeVec.
    ~PacketName() { FreeVec(BADDR(bstr)); }
    // A copy would hold the same BSTR and free it a second time.
    PacketName(const PacketName&) = delete;
    PacketName& operator=(const PacketName&) = delete;
    BSTR bstr;
};

// 0 stands for an unknown mode. It cannot be mistaken for an open packet, as those are 1004 to
// 1006, and Open tests for it before it converts the name.
LONG open_action(LONG mode) {
    switch (mode) {
    case MODE_OLDFILE: return ACTION_FINDINPUT;
    case MODE_NEWFILE: return ACTION_FINDOUTPUT;
    case MODE_READWRITE: return ACTION_FINDUPDATE;
    default: return 0;
    }
}

// A cleared handle as AllocDosObject gives it, bound to the handler's port: no buffer yet.
FileHandle* new_file_handle(MsgPort* port) {
    auto* fh = static_cast<FileHandle*>(AllocVec(sizeof(FileHandle), MEMF_PUBLIC | MEMF_CLEAR));
    if (fh == nullptr) return nullptr;
    fh->fh_Type = port;
    fh->fh_Pos = -1;
    fh->fh_End = -1;
    return fh;
}

// The packet that opens a file into a new handle; the handle is freed again when it fails.
PacketResult open_into_handle(MsgPort* port, LONG type, SIPTR arg2, SIPTR arg3) {
    FileHandle* fh = new_file_handle(port);
    if (fh == nullptr) return {0, ERROR_NO_FREE_STORE};
    PacketResult r = send_packet(port, type, {MKBADDR(fh), arg2, arg3});
    if (r.res1 == DOSFALSE) {
        FreeVec(fh);
        return {0, r.res2};
    }
    // The handler's res1 only tells whether the open worked; the caller gets the handle's BPTR in
    // its place, to be given to Close later.
    return {MKBADDR(fh), r.res2};
}

} // namespace

// Reads the handle itself, so file must come from Open or OpenFromLock and not have been through
// Close yet; 0 gives 0 without touching memory.
SIPTR file_argument(BPTR file) {
    return file ? BADDR<FileHandle>(file)->fh_Arg1 : 0;
}

// args fill the packet from dp_Arg1 on, so an argument that a packet leaves unused still needs its
// place, like the leading 0 in SetProtection.
PacketResult DosClient::send(LONG type, std::initializer_list<SIPTR> args) const {
    return send_packet(port_, type, args);
}

PacketResult DosClient::Lock(BPTR dir, std::string_view name, LONG mode) const {
    PacketName bname(name);
    if (bname.bstr == 0) return {0, IoErr()};
    return send(ACTION_LOCATE_OBJECT, {dir, bname.bstr, mode});
}

PacketResult DosClient::CreateDir(BPTR dir, std::string_view name) const {
    PacketName bname(name);
    if (bname.bstr == 0) return {0, IoErr()};
    return send(ACTION_CREATE_DIR, {dir, bname.bstr});
}

PacketResult DosClient::DeleteFile(BPTR dir, std::string_view name) const {
    PacketName bname(name);
    if (bname.bstr == 0) return {DOSFALSE, IoErr()};
    return send(ACTION_DELETE_OBJECT, {dir, bname.bstr});
}

PacketResult DosClient::Rename(BPTR from_dir, std::string_view name, BPTR to_dir,
                               std::string_view new_name) const {
    PacketName bname(name);
    if (bname.bstr == 0) return {DOSFALSE, IoErr()};
    // Both names are converted before anything is sent: a new name of 256 characters fails here
    // with ERROR_LINE_TOO_LONG, no packet goes out, and the first BSTR is freed by its destructor.
    PacketName bnew(new_name);
    if (bnew.bstr == 0) return {DOSFALSE, IoErr()};
    return send(ACTION_RENAME_OBJECT, {from_dir, bname.bstr, to_dir, bnew.bstr});
}

PacketResult DosClient::UnLock(BPTR lock) const {
    return send(ACTION_FREE_LOCK, {lock});
}

PacketResult DosClient::DupLock(BPTR lock) const {
    return send(ACTION_COPY_DIR, {lock});
}

PacketResult DosClient::ParentDir(BPTR lock) const {
    return send(ACTION_PARENT, {lock});
}

PacketResult DosClient::SameLock(BPTR lock1, BPTR lock2) const {
    return send(ACTION_SAME_LOCK, {lock1, lock2});
}

PacketResult DosClient::Examine(BPTR lock, FileInfoBlock* fib) const {
    return send(ACTION_EXAMINE_OBJECT, {lock, MKBADDR(fib)});
}

// The client keeps no scan position: fib must be the block that Examine filled for the same lock.
// The end of the directory shows as DOSFALSE with ERROR_NO_MORE_ENTRIES.
PacketResult DosClient::ExNext(BPTR lock, FileInfoBlock* fib) const {
    return send(ACTION_EXAMINE_NEXT, {lock, MKBADDR(fib)});
}

PacketResult DosClient::Examine64(BPTR lock, FileInfoBlock* fib) const {
    return send(ACTION_EXAMINE_OBJECT64, {lock, MKBADDR(fib)});
}

PacketResult DosClient::ExNext64(BPTR lock, FileInfoBlock* fib) const {
    return send(ACTION_EXAMINE_NEXT64, {lock, MKBADDR(fib)});
}

PacketResult DosClient::Info(BPTR lock, InfoData* info) const {
    return send(ACTION_INFO, {lock, MKBADDR(info)});
}

PacketResult DosClient::CurrentVolume() const {
    return send(ACTION_CURRENT_VOLUME, {});
}

PacketResult DosClient::Open(BPTR dir, std::string_view name, LONG mode) const {
    const LONG type = open_action(mode);
    if (type == 0) return {0, ERROR_BAD_NUMBER};
    PacketName bname(name);
    if (bname.bstr == 0) return {0, IoErr()};
    return open_into_handle(port_, type, dir, bname.bstr);
}

PacketResult DosClient::OpenFromLock(BPTR lock) const {
    return open_into_handle(port_, ACTION_FH_FROM_LOCK, lock, 0);
}

PacketResult DosClient::Close(BPTR file) const {
    if (file == 0) return {DOSTRUE, 0};
    PacketResult r = send(ACTION_END, {file_argument(file)});
    // Freed only after the packet, since file_argument reads fh_Arg1 from the handle. From here on
    // file is stale and must not be used again.
    FreeVec(BADDR<FileHandle>(file));
    return r;
}

PacketResult DosClient::Read(BPTR file, void* buffer, LONG length) const {
    return send(ACTION_READ, {file_argument(file), SIPTR(buffer), length});
}

PacketResult DosClient::Write(BPTR file, const void* buffer, LONG length) const {
    return send(ACTION_WRITE, {file_argument(file), SIPTR(buffer), length});
}

PacketResult DosClient::Seek(BPTR file, LONG position, LONG mode) const {
    return send(ACTION_SEEK, {file_argument(file), position, mode});
}

QuadResult DosClient::Seek64(BPTR file, int64_t position, LONG mode) const {
    int64_t old = 0;
    // The packet carries the addresses of two locals, position and old, which works because send
    // returns only once the handler has answered.
    PacketResult r =
        send(ACTION_SEEK64, {file_argument(file), SIPTR(&position), mode, SIPTR(&old)});
    // Failure becomes -1 because 0 is a valid old position: a successful seek away from the start
    // of a file gives res1 0.
    if (r.res1 == DOSFALSE) return {-1, r.res2};
    return {old, r.res2};
}

PacketResult DosClient::SetFileSize(BPTR file, LONG offset, LONG mode) const {
    return send(ACTION_SET_FILE_SIZE, {file_argument(file), offset, mode});
}

QuadResult DosClient::SetFileSize64(BPTR file, int64_t offset, LONG mode) const {
    int64_t size = 0;
    PacketResult r =
        send(ACTION_SET_FILE_SIZE64, {file_argument(file), SIPTR(&offset), mode, SIPTR(&size)});
    if (r.res1 == DOSFALSE) return {-1, r.res2};
    return {size, r.res2};
}

PacketResult DosClient::ExamineFH64(BPTR file, FileInfoBlock* fib) const {
    return send(ACTION_EXAMINE_FH64, {file_argument(file), MKBADDR(fib)});
}

PacketResult DosClient::Flush() const {
    return send(ACTION_FLUSH, {});
}

PacketResult DosClient::ExamineFH(BPTR file, FileInfoBlock* fib) const {
    return send(ACTION_EXAMINE_FH, {file_argument(file), MKBADDR(fib)});
}

PacketResult DosClient::DupLockFromFH(BPTR file) const {
    return send(ACTION_COPY_DIR_FH, {file_argument(file)});
}

PacketResult DosClient::ParentOfFH(BPTR file) const {
    return send(ACTION_PARENT_FH, {file_argument(file)});
}

PacketResult DosClient::StartNotify(NotifyRequest* request) const {
    request->nr_Handler = port_;
    request->nr_FullName = nullptr;
    if (request->nr_Name) {
        const size_t length = std::strlen(reinterpret_cast<const char*>(request->nr_Name));
        // The extra byte is the terminator: MEMF_CLEAR zeroed it and memcpy leaves it alone. For
        // "S/prefs" length is 7 and 8 bytes are allocated.
        auto* full = static_cast<UBYTE*>(AllocVec(ULONG(length + 1), MEMF_PUBLIC | MEMF_CLEAR));
        if (full == nullptr) return {DOSFALSE, ERROR_NO_FREE_STORE};
        std::memcpy(full, request->nr_Name, length);
        request->nr_FullName = full;
    }
    PacketResult r = send(ACTION_ADD_NOTIFY, {reinterpret_cast<SIPTR>(request)});
    if (r.res1 == DOSFALSE) {
        FreeVec(request->nr_FullName);
        request->nr_FullName = nullptr;
    }
    return r;
}

PacketResult DosClient::EndNotify(NotifyRequest* request) const {
    PacketResult r = send(ACTION_REMOVE_NOTIFY, {reinterpret_cast<SIPTR>(request)});
    // The copy of the name goes only after the answer, since the handler may read the request
    // until then.
    FreeVec(request->nr_FullName);
    request->nr_FullName = nullptr;
    return r;
}

PacketResult DosClient::Die() const {
    return send(ACTION_DIE, {});
}

PacketResult DosClient::SetProtection(BPTR dir, std::string_view name, LONG protection) const {
    PacketName bname(name);
    if (bname.bstr == 0) return {DOSFALSE, IoErr()};
    return send(ACTION_SET_PROTECT, {0, dir, bname.bstr, protection});
}

PacketResult DosClient::SetComment(BPTR dir, std::string_view name,
                                   std::string_view comment) const {
    PacketName bname(name);
    if (bname.bstr == 0) return {DOSFALSE, IoErr()};
    PacketName bcomment(comment);
    if (bcomment.bstr == 0) return {DOSFALSE, IoErr()};
    return send(ACTION_SET_COMMENT, {0, dir, bname.bstr, bcomment.bstr});
}

PacketResult DosClient::SetFileDate(BPTR dir, std::string_view name, const DateStamp* date) const {
    PacketName bname(name);
    if (bname.bstr == 0) return {DOSFALSE, IoErr()};
    return send(ACTION_SET_DATE, {0, dir, bname.bstr, reinterpret_cast<SIPTR>(date)});
}

PacketResult DosClient::MakeLink(BPTR dir, std::string_view name, BPTR target) const {
    PacketName bname(name);
    if (bname.bstr == 0) return {DOSFALSE, IoErr()};
    // The last argument picks the kind of link: 0 says that target is a lock.
    return send(ACTION_MAKE_LINK, {dir, bname.bstr, target, 0});
}

PacketResult DosClient::MakeSoftLink(BPTR dir, std::string_view name,
                                     const char* target_path) const {
    PacketName bname(name);
    if (bname.bstr == 0) return {DOSFALSE, IoErr()};
    // The target goes as a plain C string, not a BSTR, so BSTR_MAX limits only name: a path of 300
    // characters is still sent. DOSTRUE marks the link as soft.
    return send(ACTION_MAKE_LINK, {dir, bname.bstr, reinterpret_cast<SIPTR>(target_path), DOSTRUE});
}
