// The DOS records exchanged with handlers: dates, locks, examine and info blocks, change
// notification requests and their messages.
#pragma once

#include "platform/exec.h"
#include "platform/types.h"

struct DateStamp {
    LONG ds_Days;   // days since 1978-01-01
    LONG ds_Minute; // minutes past midnight
    LONG ds_Tick;   // fiftieths of a second past the minute
};

constexpr LONG TICKS_PER_SECOND = 50;

struct MsgPort;

// The part of a lock that programs see; a handler puts its own record around it.
struct FileLock {
    BPTR fl_Link;
    LONG fl_Key;
    LONG fl_Access;
    MsgPort* fl_Task;
    BPTR fl_Volume;
};

constexpr LONG SHARED_LOCK = -2;
constexpr LONG ACCESS_READ = -2;
constexpr LONG EXCLUSIVE_LOCK = -1;
constexpr LONG ACCESS_WRITE = -1;

struct FileHandle {
    BPTR fh_Link;
    MsgPort* fh_Port;
    MsgPort* fh_Type;
    LONG fh_Buf;
    LONG fh_Pos;
    LONG fh_End;
    LONG fh_Funcs;
    LONG fh_Func2;
    LONG fh_Func3;
    SIPTR fh_Arg1; // the handler's own record of the open file
    LONG fh_Arg2;
};

// 260 bytes, as programs allocate it. The 64-bit size and block count of large files are kept
// big-endian in the reserved tail behind fib_OwnerGID (bytes 228 to 243).
struct FileInfoBlock {
    LONG fib_DiskKey;
    LONG fib_DirEntryType;
    char fib_FileName[108];
    LONG fib_Protection;
    LONG fib_EntryType;
    LONG fib_Size;
    LONG fib_NumBlocks;
    DateStamp fib_Date;
    char fib_Comment[80];
    UWORD fib_OwnerUID;
    UWORD fib_OwnerGID;
    char fib_Reserved[32];
};
static_assert(sizeof(FileInfoBlock) == 260);
static_assert(offsetof(FileInfoBlock, fib_Reserved) == 228);

constexpr LONG ST_ROOT = 1;
constexpr LONG ST_USERDIR = 2;
constexpr LONG ST_SOFTLINK = 3;
constexpr LONG ST_LINKDIR = 4;
constexpr LONG ST_FILE = -3;
constexpr LONG ST_LINKFILE = -4;

// Protection bits: the low four are set to forbid, the others to allow.
constexpr LONG FIBF_DELETE = 1 << 0;
constexpr LONG FIBF_EXECUTE = 1 << 1;
constexpr LONG FIBF_WRITE = 1 << 2;
constexpr LONG FIBF_READ = 1 << 3;
constexpr LONG FIBF_ARCHIVE = 1 << 4;
constexpr LONG FIBF_PURE = 1 << 5;
constexpr LONG FIBF_SCRIPT = 1 << 6;
constexpr LONG FIBF_HOLD = 1 << 7;

struct InfoData {
    LONG id_NumSoftErrors;
    LONG id_UnitNumber;
    LONG id_DiskState;
    LONG id_NumBlocks;
    LONG id_NumBlocksUsed;
    LONG id_BytesPerBlock;
    LONG id_DiskType;
    BPTR id_VolumeNode;
    LONG id_InUse;
};

constexpr LONG ID_WRITE_PROTECTED = 80;
constexpr LONG ID_VALIDATING = 81;
constexpr LONG ID_VALIDATED = 82;
constexpr LONG ID_NFS_DISK = 0x4E465300; // 'N' 'F' 'S' '\0'

// A program's change notification (StartNotify): what to watch and how to be told. The program
// owns it from StartNotify to EndNotify; the handler only reads it, apart from nr_MsgCount.
struct NotifyRequest {
    UBYTE* nr_Name;     // the name as the program gave it
    UBYTE* nr_FullName; // the name as StartNotify handed it to the handler
    ULONG nr_UserData;
    ULONG nr_Flags;
    union {
        MsgPort* nr_Port; // NRF_SEND_MESSAGE: where the messages go
        Task* nr_Task;    // NRF_SEND_SIGNAL: the task signalled
    };
    UBYTE nr_SignalNum; // NRF_SEND_SIGNAL: the signal bit
    UBYTE nr_pad[3];
    ULONG nr_Reserved[4];
    ULONG nr_MsgCount;   // messages sent and not yet replied
    MsgPort* nr_Handler; // the handler's port, set by StartNotify
};

constexpr ULONG NRF_SEND_MESSAGE = 1;
constexpr ULONG NRF_SEND_SIGNAL = 2;
constexpr ULONG NRF_WAIT_REPLY = 8;
constexpr ULONG NRF_NOTIFY_INITIAL = 16;

// What a handler puts to nr_Port for each change; the program replies it. 38 bytes on the
// real system, whose pointers are 32 bits wide; mn_Length holds the record's size.
struct NotifyMessage {
    Message nm_ExecMessage;
    ULONG nm_Class;
    UWORD nm_Code;
    NotifyRequest* nm_NReq;
    SIPTR nm_DoNotTouch; // the handler's own
    SIPTR nm_DoNotTouch2;
};

constexpr ULONG NOTIFY_CLASS = 0x40000000;
constexpr UWORD NOTIFY_CODE = 0x1234;
