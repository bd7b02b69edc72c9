#include "platform/dos.h"

#include "platform/clock.h"
#include "platform/exec_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <shared_mutex>
#include <string>

// ---- Packets -----------------------------------------------------------------------------------

void init_standard_packet(StandardPacket* sp) {
    std::memset(sp, 0, sizeof *sp);
    sp->sp_Msg.mn_Node.ln_Name = reinterpret_cast<char*>(&sp->sp_Pkt);
    sp->sp_Msg.mn_Length = sizeof(StandardPacket);
    sp->sp_Pkt.dp_Link = &sp->sp_Msg;
}

void ReplyPkt(DosPacket* packet, SIPTR res1, SIPTR res2) {
    MsgPort* reply_port = packet->dp_Port;
    packet->dp_Res1 = res1;
    packet->dp_Res2 = res2;
    auto* me = reinterpret_cast<Process*>(FindTask(nullptr));
    packet->dp_Port = me->pr_Task.tc_Node.ln_Type == NT_PROCESS ? &me->pr_MsgPort : nullptr;
    Message* message = packet->dp_Link;
    message->mn_Node.ln_Name = reinterpret_cast<char*>(packet);
    message->mn_Node.ln_Type = NT_REPLYMSG;
    PutMsg(reply_port, message);
}

// ---- Processes ---------------------------------------------------------------------------------

namespace {

struct ProcessHost {
    Process process{};
    std::thread thread;
    std::mutex lock;
    std::condition_variable ended_changed;
    bool ended = false;
};

std::mutex process_lock;
std::map<Process*, ProcessHost*>& process_hosts() {
    static std::map<Process*, ProcessHost*> hosts;
    return hosts;
}

ProcessHost* host_of(Process* process) {
    std::lock_guard guard(process_lock);
    auto it = process_hosts().find(process);
    return it == process_hosts().end() ? nullptr : it->second;
}

thread_local LONG io_error_of_plain_thread = 0;

} // namespace

Process* CreateNewProc(const char* name, ProcessEntry entry) {
    auto* host = new ProcessHost;
    Process* process = &host->process;
    init_task(&process->pr_Task, name, false);
    process->pr_Task.tc_Node.ln_Type = NT_PROCESS;
    process->pr_Task.tc_SigAlloc |= SIGF_DOS;
    MsgPort* port = &process->pr_MsgPort;
    port->mp_Node.ln_Type = NT_MSGPORT;
    port->mp_Flags = PA_SIGNAL;
    port->mp_SigBit = SIGB_DOS;
    port->mp_SigTask = &process->pr_Task;
    NewList(&port->mp_MsgList);
    port->mp_Priv = new PortPrivate;
    register_process_port(port);
    {
        std::lock_guard guard(process_lock);
        process_hosts()[process] = host;
    }
    host->thread = std::thread([host, entry = std::move(entry)] {
        set_current_task(&host->process.pr_Task);
        entry();
        release_forbid_of_current_thread();
        set_current_task(nullptr);
        std::lock_guard guard(host->lock);
        host->ended = true;
        host->ended_changed.notify_all();
    });
    return process;
}

bool process_has_ended(Process* process) {
    ProcessHost* host = host_of(process);
    if (host == nullptr) return true;
    std::lock_guard guard(host->lock);
    return host->ended;
}

void wait_for_process_end(Process* process) {
    ProcessHost* host = host_of(process);
    if (host == nullptr) return;
    {
        std::unique_lock held(host->lock);
        host->ended_changed.wait(held, [&] { return host->ended; });
    }
    host->thread.join();
    {
        std::lock_guard guard(process_lock);
        process_hosts().erase(process);
    }
    unregister_process_port(&process->pr_MsgPort);
    delete process->pr_MsgPort.mp_Priv;
    destroy_task(&process->pr_Task);
    delete host;
}

LONG IoErr() {
    Task* me = FindTask(nullptr);
    if (me->tc_Node.ln_Type == NT_PROCESS)
        return static_cast<LONG>(reinterpret_cast<Process*>(me)->pr_Result2);
    return io_error_of_plain_thread;
}

ULONG CheckSignal(ULONG mask) {
    return SetSignal(0, mask) & mask;
}

LONG SetIoErr(LONG code) {
    LONG old = IoErr();
    Task* me = FindTask(nullptr);
    if (me->tc_Node.ln_Type == NT_PROCESS)
        reinterpret_cast<Process*>(me)->pr_Result2 = code;
    else
        io_error_of_plain_thread = code;
    return old;
}

// ---- The DOS device list
// -------------------------------------------------------------------------

namespace {

std::shared_mutex dos_list_lock;
DosList dos_list_head{}; // sentinel: its dol_Next is the first entry
std::atomic<DosList*> failed_attempt_answer{nullptr};

ULONG kind_flag(LONG type) {
    switch (type) {
    case DLT_DEVICE: return LDF_DEVICES;
    case DLT_VOLUME: return LDF_VOLUMES;
    default: return LDF_ASSIGNS;
    }
}

bool names_match(BSTR name, std::string_view wanted) {
    std::string_view have = bstr_view(name);
    if (have.size() != wanted.size()) return false;
    for (size_t i = 0; i < have.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(have[i])) !=
            std::tolower(static_cast<unsigned char>(wanted[i])))
            return false;
    return true;
}

} // namespace

BSTR make_bstr(std::string_view text) {
    if (text.size() > BSTR_MAX) {
        SetIoErr(ERROR_LINE_TOO_LONG);
        return 0;
    }
    const size_t n = text.size();
    auto* p = static_cast<UBYTE*>(AllocVec(static_cast<ULONG>(n + 2), MEMF_PUBLIC | MEMF_CLEAR));
    if (p == nullptr) {
        SetIoErr(ERROR_NO_FREE_STORE);
        return 0;
    }
    p[0] = static_cast<UBYTE>(n);
    std::memcpy(p + 1, text.data(), n);
    return MKBADDR(p);
}

DosList* MakeDosEntry(CONST_STRPTR name, LONG type) {
    auto* entry = static_cast<DosList*>(AllocVec(sizeof(DosList), MEMF_PUBLIC | MEMF_CLEAR));
    if (entry == nullptr) {
        SetIoErr(ERROR_NO_FREE_STORE);
        return nullptr;
    }
    entry->dol_Type = type;
    entry->dol_Name = make_bstr(name ? name : "");
    if (entry->dol_Name == 0) {
        FreeVec(entry);
        return nullptr;
    }
    return entry;
}

void FreeDosEntry(DosList* dlist) {
    if (dlist == nullptr) return;
    FreeVec(BADDR(dlist->dol_Name));
    FreeVec(dlist);
}

LONG AddDosEntry(DosList* dlist) {
    std::string_view name = bstr_view(dlist->dol_Name);
    for (DosList* e = dos_list_head.dol_Next; e; e = e->dol_Next) {
        if (kind_flag(e->dol_Type) == kind_flag(dlist->dol_Type) &&
            names_match(e->dol_Name, name)) {
            SetIoErr(ERROR_OBJECT_EXISTS);
            return DOSFALSE;
        }
    }
    dlist->dol_Next = dos_list_head.dol_Next;
    dos_list_head.dol_Next = dlist;
    return DOSTRUE;
}

LONG RemDosEntry(DosList* dlist) {
    for (DosList* prev = &dos_list_head; prev->dol_Next; prev = prev->dol_Next) {
        if (prev->dol_Next == dlist) {
            prev->dol_Next = dlist->dol_Next;
            dlist->dol_Next = nullptr;
            return DOSTRUE;
        }
    }
    return DOSFALSE;
}

DosList* LockDosList(ULONG flags) {
    if (flags & LDF_WRITE)
        dos_list_lock.lock();
    else
        dos_list_lock.lock_shared();
    return &dos_list_head;
}

DosList* AttemptLockDosList(ULONG flags) {
    bool locked = (flags & LDF_WRITE) ? dos_list_lock.try_lock() : dos_list_lock.try_lock_shared();
    return locked ? &dos_list_head : failed_attempt_answer.load();
}

void set_failed_attempt_answer(DosList* answer) {
    failed_attempt_answer.store(answer);
}

void UnLockDosList(ULONG flags) {
    if (flags & LDF_WRITE)
        dos_list_lock.unlock();
    else
        dos_list_lock.unlock_shared();
}

DosList* NextDosEntry(const DosList* dlist, ULONG flags) {
    for (DosList* e = dlist->dol_Next; e; e = e->dol_Next)
        if (kind_flag(e->dol_Type) & flags) return e;
    return nullptr;
}

DosList* FindDosEntry(const DosList* dlist, CONST_STRPTR name, ULONG flags) {
    std::string_view wanted(name);
    if (auto colon = wanted.find(':'); colon != std::string_view::npos)
        wanted = wanted.substr(0, colon);
    for (DosList* e = NextDosEntry(dlist, flags); e; e = NextDosEntry(e, flags))
        if (names_match(e->dol_Name, wanted)) return e;
    return nullptr;
}

// ---- Variables
// -----------------------------------------------------------------------------------

namespace {
std::mutex env_lock;
std::map<std::string, std::string>& env_overrides() {
    static std::map<std::string, std::string> vars;
    return vars;
}
} // namespace

void set_env_var(const char* name, const char* value) {
    std::lock_guard guard(env_lock);
    if (value)
        env_overrides()[name] = value;
    else
        env_overrides().erase(name);
}

void clear_env_vars() {
    std::lock_guard guard(env_lock);
    env_overrides().clear();
}

LONG GetVar(CONST_STRPTR name, STRPTR buffer, LONG size, ULONG) {
    std::string value;
    {
        std::lock_guard guard(env_lock);
        auto it = env_overrides().find(name);
        if (it != env_overrides().end()) {
            value = it->second;
        } else {
            const char* host = std::getenv(name);
            if (host == nullptr) {
                SetIoErr(ERROR_OBJECT_NOT_FOUND);
                return -1;
            }
            value = host;
        }
    }
    if (buffer == nullptr || size <= 0) return -1;
    size_t n = value.size() < size_t(size - 1) ? value.size() : size_t(size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return static_cast<LONG>(n);
}

// ---- Dates and delays
// ----------------------------------------------------------------------------

DateStamp* DateStampNow(DateStamp* date) {
    Clock& clock = platform_clock();
    int64_t utc_us = clock.utc_us();
    int64_t local_us = utc_us + clock.local_offset_seconds(utc_us / 1000000) * 1000000;
    int64_t since_1978 = local_us - int64_t(252460800) * 1000000;
    if (since_1978 < 0) since_1978 = 0;
    int64_t seconds = since_1978 / 1000000;
    date->ds_Days = static_cast<LONG>(seconds / 86400);
    date->ds_Minute = static_cast<LONG>((seconds % 86400) / 60);
    date->ds_Tick = static_cast<LONG>((seconds % 60) * TICKS_PER_SECOND +
                                      (since_1978 % 1000000) * TICKS_PER_SECOND / 1000000);
    return date;
}

void Delay(LONG ticks) {
    if (ticks <= 0) return;
    WaitingMark mark(FindTask(nullptr));
    platform_clock().sleep_us(int64_t(ticks) * 1000000 / TICKS_PER_SECOND);
}

// ---- Files
// ---------------------------------------------------------------------------------------

namespace {

// A file to read that is not there is the object; a new file's missing part is its directory.
LONG open_error(int error, LONG mode) {
    if (mode != MODE_OLDFILE) return host_error_to_dos_error(error);
    switch (error) {
    case ENOENT: return ERROR_OBJECT_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_READ_PROTECTED;
    default: return host_error_to_dos_error(error);
    }
}

} // namespace

LONG host_error_to_dos_error(int error) {
    switch (error) {
    case EACCES:
    case EPERM: return ERROR_WRITE_PROTECTED;
    case EROFS: return ERROR_DISK_WRITE_PROTECTED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_OBJECT_TOO_LARGE;
    case EISDIR:
    case EINVAL: return ERROR_OBJECT_WRONG_TYPE; // a directory, or a special file refusing it
    case ENOENT:
    case ENOTDIR: return ERROR_DIR_NOT_FOUND;
    case EEXIST: return ERROR_OBJECT_EXISTS;
    case EBUSY:
    case ETXTBSY: return ERROR_OBJECT_IN_USE;
    case ENAMETOOLONG: return ERROR_INVALID_COMPONENT_NAME;
    case ENOMEM: return ERROR_NO_FREE_STORE;
    case ESPIPE: return ERROR_SEEK_ERROR;
    default: return ERROR_NOT_A_DOS_DISK; // EIO and the rest: the device itself failed
    }
}

BPTR Open(CONST_STRPTR name, LONG mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case MODE_OLDFILE: flags |= O_RDWR; break;
    case MODE_NEWFILE: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case MODE_READWRITE: flags |= O_RDWR | O_CREAT; break;
    default: SetIoErr(ERROR_ACTION_NOT_KNOWN); return 0;
    }
    int fd = ::open(name, flags, 0644);
    if (fd < 0 && mode == MODE_OLDFILE) fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetIoErr(open_error(errno, mode));
        return 0;
    }
    // The read-only retry opens a directory too; reading it would fail only later.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetIoErr(ERROR_OBJECT_WRONG_TYPE);
        return 0;
    }
    auto* fh = static_cast<FileHandle*>(AllocVec(sizeof(FileHandle), MEMF_PUBLIC | MEMF_CLEAR));
    if (fh == nullptr) {
        ::close(fd);
        SetIoErr(ERROR_NO_FREE_STORE);
        return 0;
    }
    fh->fh_Arg1 = fd;
    return MKBADDR(fh);
}

LONG Close(BPTR file) {
    auto* fh = BADDR<FileHandle>(file);
    if (fh == nullptr) return DOSFALSE;
    ::close(static_cast<int>(fh->fh_Arg1));
    FreeVec(fh);
    return DOSTRUE;
}

LONG Seek(BPTR file, LONG position, LONG mode) {
    auto* fh = BADDR<FileHandle>(file);
    int fd = static_cast<int>(fh->fh_Arg1);
    off_t old = ::lseek(fd, 0, SEEK_CUR);
    int whence = mode == OFFSET_BEGINNING ? SEEK_SET : mode == OFFSET_END ? SEEK_END : SEEK_CUR;
    if (old < 0 || ::lseek(fd, position, whence) < 0) {
        SetIoErr(ERROR_SEEK_ERROR);
        return -1;
    }
    return static_cast<LONG>(old);
}

LONG Write(BPTR file, const void* buffer, LONG length) {
    auto* fh = BADDR<FileHandle>(file);
    ssize_t n = ::write(static_cast<int>(fh->fh_Arg1), buffer, static_cast<size_t>(length));
    if (n < 0) SetIoErr(host_error_to_dos_error(errno));
    return n < 0 ? -1 : static_cast<LONG>(n);
}

LONG Read(BPTR file, void* buffer, LONG length) {
    auto* fh = BADDR<FileHandle>(file);
    ssize_t n = ::read(static_cast<int>(fh->fh_Arg1), buffer, static_cast<size_t>(length));
    if (n < 0) SetIoErr(host_error_to_dos_error(errno));
    return n < 0 ? -1 : static_cast<LONG>(n);
}

LONG make_host_dir(CONST_STRPTR name) {
    struct stat st {};
    if (::mkdir(name, 0755) == 0 ||
        (errno == EEXIST && ::stat(name, &st) == 0 && S_ISDIR(st.st_mode)))
        return DOSTRUE;
    SetIoErr(errno == EEXIST ? ERROR_OBJECT_EXISTS : host_error_to_dos_error(errno));
    return DOSFALSE;
}

LONG DeleteFile(CONST_STRPTR name) {
    if (::unlink(name) == 0) return DOSTRUE;
    SetIoErr(host_error_to_dos_error(errno));
    return DOSFALSE;
}

bool is_regular_host_file(BPTR file) {
    auto* fh = BADDR<FileHandle>(file);
    struct stat st = {};
    return fh != nullptr && ::fstat(static_cast<int>(fh->fh_Arg1), &st) == 0 && S_ISREG(st.st_mode);
}

bool same_host_file(BPTR file, CONST_STRPTR name) {
    auto* fh = BADDR<FileHandle>(file);
    struct stat open_one = {};
    struct stat named = {};
    return fh != nullptr && ::fstat(static_cast<int>(fh->fh_Arg1), &open_one) == 0 &&
           ::stat(name, &named) == 0 && open_one.st_dev == named.st_dev &&
           open_one.st_ino == named.st_ino;
}
