// dos.library on the host: packets and their replies, processes, the DOS device list, variables,
// dates and delays, and the handful of file calls the handler's log needs (on host files).
#pragma once

#include "platform/dos_errors.h"
#include "platform/dos_records.h"
#include "platform/exec.h"

#include <functional>

// ---- Packets -----------------------------------------------------------------------------------

struct DosPacket {
    Message* dp_Link; // the message that carries the packet
    MsgPort* dp_Port; // the sender's reply port
    LONG dp_Type;
    SIPTR dp_Res1;
    SIPTR dp_Res2;
    SIPTR dp_Arg1;
    SIPTR dp_Arg2;
    SIPTR dp_Arg3;
    SIPTR dp_Arg4;
    SIPTR dp_Arg5;
    SIPTR dp_Arg6;
    SIPTR dp_Arg7;
};

// A message and its packet in one allocation; the message's ln_Name points at the packet.
struct StandardPacket {
    Message sp_Msg;
    DosPacket sp_Pkt;
};

void init_standard_packet(StandardPacket* sp);

// Returns the packet to its sender with the results; dp_Port becomes the replier's port.
void ReplyPkt(DosPacket* packet, SIPTR res1, SIPTR res2);

constexpr LONG ACTION_STARTUP = 0;
constexpr LONG ACTION_NIL = 0;
constexpr LONG ACTION_DIE = 5;
constexpr LONG ACTION_CURRENT_VOLUME = 7;
constexpr LONG ACTION_LOCATE_OBJECT = 8;
constexpr LONG ACTION_RENAME_DISK = 9;
constexpr LONG ACTION_FREE_LOCK = 15;
constexpr LONG ACTION_DELETE_OBJECT = 16;
constexpr LONG ACTION_RENAME_OBJECT = 17;
constexpr LONG ACTION_MORE_CACHE = 18;
constexpr LONG ACTION_COPY_DIR = 19;
constexpr LONG ACTION_SET_PROTECT = 21;
constexpr LONG ACTION_CREATE_DIR = 22;
constexpr LONG ACTION_EXAMINE_OBJECT = 23;
constexpr LONG ACTION_EXAMINE_NEXT = 24;
constexpr LONG ACTION_DISK_INFO = 25;
constexpr LONG ACTION_INFO = 26;
constexpr LONG ACTION_FLUSH = 27;
constexpr LONG ACTION_SET_COMMENT = 28;
constexpr LONG ACTION_PARENT = 29;
constexpr LONG ACTION_INHIBIT = 31;
constexpr LONG ACTION_SET_DATE = 34;
constexpr LONG ACTION_SAME_LOCK = 40;
constexpr LONG ACTION_READ = 'R';  // 82
constexpr LONG ACTION_WRITE = 'W'; // 87
constexpr LONG ACTION_FINDUPDATE = 1004;
constexpr LONG ACTION_FINDINPUT = 1005;
constexpr LONG ACTION_FINDOUTPUT = 1006;
constexpr LONG ACTION_END = 1007;
constexpr LONG ACTION_SEEK = 1008;
constexpr LONG ACTION_MAKE_LINK = 1021;
constexpr LONG ACTION_SET_FILE_SIZE = 1022;
constexpr LONG ACTION_WRITE_PROTECT = 1023;
constexpr LONG ACTION_READ_LINK = 1024;
constexpr LONG ACTION_FH_FROM_LOCK = 1026;
constexpr LONG ACTION_IS_FILESYSTEM = 1027;
constexpr LONG ACTION_CHANGE_MODE = 1028;
constexpr LONG ACTION_COPY_DIR_FH = 1030;
constexpr LONG ACTION_PARENT_FH = 1031;
constexpr LONG ACTION_EXAMINE_ALL = 1033;
constexpr LONG ACTION_EXAMINE_FH = 1034;
constexpr LONG ACTION_EXAMINE_ALL_END = 1035;
constexpr LONG ACTION_SET_OWNER = 1036;
constexpr LONG ACTION_LOCK_RECORD = 2008;
constexpr LONG ACTION_FREE_RECORD = 2009;
constexpr LONG ACTION_SHUTDOWN = 3000;
constexpr LONG ACTION_ADD_NOTIFY = 4097;
constexpr LONG ACTION_REMOVE_NOTIFY = 4098;
constexpr LONG ACTION_SEEK64 = 26400;
constexpr LONG ACTION_SET_FILE_SIZE64 = 26401;
constexpr LONG ACTION_EXAMINE_OBJECT64 = 26408;
constexpr LONG ACTION_EXAMINE_NEXT64 = 26409;
constexpr LONG ACTION_EXAMINE_FH64 = 26410;

// ---- Processes ---------------------------------------------------------------------------------

struct Process {
    Task pr_Task;
    MsgPort pr_MsgPort; // signals SIGB_DOS; a handler's start-up packet arrives here
    APTR pr_WindowPtr;  // -1: no requesters on this process's behalf
    SIPTR pr_Result2;   // IoErr
};

using ProcessEntry = std::function<void()>;

// Starts a process: a host thread bound to a new Process record that runs the entry and ends
// when it returns. The record stays until wait_for_process_end() has seen it end.
Process* CreateNewProc(const char* name, ProcessEntry entry);
// Blocks until the process's entry has returned, then frees its record.
void wait_for_process_end(Process* process);
bool process_has_ended(Process* process);

LONG IoErr();
LONG SetIoErr(LONG code);

// The bits of mask (SIGBREAKF_CTRL_C, ...) that the calling task has received, now cleared; what
// a program asks between its steps to see whether the user has broken it.
ULONG CheckSignal(ULONG mask);

// ---- The DOS device list
// -------------------------------------------------------------------------

constexpr LONG DLT_DEVICE = 0;
constexpr LONG DLT_DIRECTORY = 1;
constexpr LONG DLT_VOLUME = 2;
constexpr LONG DLT_LATE = 3;
constexpr LONG DLT_NONBINDING = 4;

constexpr ULONG LDF_DEVICES = 1 << 0;
constexpr ULONG LDF_ASSIGNS = 1 << 1;
constexpr ULONG LDF_VOLUMES = 1 << 2;
constexpr ULONG LDF_ENTRYMASK = 0x7;
constexpr ULONG LDF_READ = 1 << 3;
constexpr ULONG LDF_WRITE = 1 << 4;
constexpr ULONG LDF_ALL = LDF_DEVICES | LDF_ASSIGNS | LDF_VOLUMES;

// One record for every kind of entry; a device's fields and a volume's share their places, so
// a DeviceNode is a DosList read through its device names.
struct DosList {
    union {
        DosList* dol_Next;
        DosList* dn_Next;
    };
    union {
        LONG dol_Type;
        LONG dn_Type;
    };
    union {
        MsgPort* dol_Task;
        MsgPort* dn_Task;
    };
    union {
        BPTR dol_Lock;
        BPTR dn_Lock;
    };
    // device
    BSTR dn_Handler;
    LONG dn_StackSize;
    LONG dn_Priority;
    BPTR dn_Startup;
    BPTR dn_SegList;
    BPTR dn_GlobalVec;
    // volume
    DateStamp dol_VolumeDate;
    BPTR dol_LockList;
    LONG dol_DiskType;
    union {
        BSTR dol_Name;
        BSTR dn_Name;
    };
};
using DeviceNode = DosList;

// nullptr with IoErr set when the name makes no BSTR (make_bstr) or memory runs out.
DosList* MakeDosEntry(CONST_STRPTR name, LONG type);
void FreeDosEntry(DosList* dlist);
// The caller holds the list locked for writing. Fails (0, IoErr ERROR_OBJECT_EXISTS) when an
// entry of the same name and kind is already there.
LONG AddDosEntry(DosList* dlist);
LONG RemDosEntry(DosList* dlist);
DosList* LockDosList(ULONG flags);
// nullptr when the list is locked the other way right now (some system versions answer 1).
DosList* AttemptLockDosList(ULONG flags);
// Host extension: what AttemptLockDosList answers when it cannot lock; nullptr unless set, 1
// for the system versions that answer so.
void set_failed_attempt_answer(DosList* answer);
void UnLockDosList(ULONG flags);
DosList* NextDosEntry(const DosList* dlist, ULONG flags);
// Finds an entry by name (no colon, any case) among the kinds in flags; the list must be locked.
DosList* FindDosEntry(const DosList* dlist, CONST_STRPTR name, ULONG flags);

// The most characters a BSTR's length byte can count.
constexpr size_t BSTR_MAX = 255;

// A new BSTR (length byte, characters, terminating zero) in platform memory; FreeVec frees it.
// A text longer than BSTR_MAX is never cut, since the shorter text would name something else:
// it gives 0 with IoErr ERROR_LINE_TOO_LONG; no memory gives 0 with ERROR_NO_FREE_STORE.
BSTR make_bstr(std::string_view text);

// ---- Variables
// -----------------------------------------------------------------------------------

constexpr ULONG GVF_GLOBAL_ONLY = 0x100;
constexpr ULONG GVF_LOCAL_ONLY = 0x200;

// ENV: variables come from the host environment, unless set_env_var gave the name a value of
// its own (tests set ENV:TZ that way without touching the host's zone).
LONG GetVar(CONST_STRPTR name, STRPTR buffer, LONG size, ULONG flags);
void set_env_var(const char* name, const char* value); // nullptr value: back to the host's
void clear_env_vars();

// ---- Dates and delays
// ----------------------------------------------------------------------------

// The system's DateStamp() call: the current local date and time. C++ cannot give a function
// the name of a record that code also uses by its plain name, so the call is spelled with Now.
DateStamp* DateStampNow(DateStamp* date);
void Delay(LONG ticks);

// ---- Files
// ---------------------------------------------------------------------------------------

constexpr LONG MODE_OLDFILE = 1005;
constexpr LONG MODE_NEWFILE = 1006;
constexpr LONG MODE_READWRITE = 1004;
constexpr LONG OFFSET_BEGINNING = -1;
constexpr LONG OFFSET_CURRENT = 0;
constexpr LONG OFFSET_END = 1;

// The DOS error nearest to a host errno: what IoErr tells after a host file call failed.
LONG host_error_to_dos_error(int error);

// A directory is no file: it gives 0 with IoErr ERROR_OBJECT_WRONG_TYPE in every mode.
BPTR Open(CONST_STRPTR name, LONG mode);
LONG Close(BPTR file);
LONG Seek(BPTR file, LONG position, LONG mode);
// -1 with IoErr set on failure.
LONG Write(BPTR file, const void* buffer, LONG length);
LONG Read(BPTR file, void* buffer, LONG length);

// Makes the host directory name; one already there is fine. DOSFALSE with IoErr set when the
// host refuses (a file of that name gives ERROR_OBJECT_EXISTS).
LONG make_host_dir(CONST_STRPTR name);
// Deletes the host file name: DOSTRUE, or DOSFALSE with IoErr set.
LONG DeleteFile(CONST_STRPTR name);

// Whether file is open on a regular host file (not a device, pipe or socket).
bool is_regular_host_file(BPTR file);

// Whether the host path name is the very object file is open on (the same device and inode),
// whatever its spelling or link; false when name names nothing.
bool same_host_file(BPTR file, CONST_STRPTR name);
