// Exec services on the host: lists, tasks with 32 signal bits, message ports and messages,
// I/O requests, memory and Forbid. A task is a host thread; a port wakes its task through the
// task's signal, exactly as on the real system, so code above this layer never sees a thread.
#pragma once

#include "platform/types.h"

#include <poll.h>

#include <functional>

// ---- Lists -------------------------------------------------------------------------------------

struct Node {
    Node* ln_Succ;
    Node* ln_Pred;
    UBYTE ln_Type;
    BYTE ln_Pri;
    char* ln_Name;
};

struct MinNode {
    MinNode* mln_Succ;
    MinNode* mln_Pred;
};

// A list head with sentinel nodes folded into three pointers, as Exec lays it out: the list is
// empty when lh_TailPred points at the head itself.
struct List {
    Node* lh_Head;
    Node* lh_Tail;
    Node* lh_TailPred;
    UBYTE lh_Type;
    UBYTE l_pad;
};

struct MinList {
    MinNode* mlh_Head;
    MinNode* mlh_Tail;
    MinNode* mlh_TailPred;
};

void NewList(List* list);
void NewMinList(MinList* list);
void AddTail(List* list, Node* node);
void AddHead(List* list, Node* node);
Node* RemHead(List* list);
void Remove(Node* node);
bool IsListEmpty(const List* list);
void AddTail(MinList* list, MinNode* node);
MinNode* RemHead(MinList* list);
void Remove(MinNode* node);
bool IsListEmpty(const MinList* list);

constexpr UBYTE NT_TASK = 1;
constexpr UBYTE NT_DEVICE = 3;
constexpr UBYTE NT_MSGPORT = 4;
constexpr UBYTE NT_MESSAGE = 5;
constexpr UBYTE NT_REPLYMSG = 7;
constexpr UBYTE NT_PROCESS = 13;

// ---- Tasks and signals -------------------------------------------------------------------------

struct TaskPrivate;
struct MsgPort;

struct Task {
    Node tc_Node;         // ln_Name is the task's name
    ULONG tc_SigAlloc;    // allocated signal bits
    TaskPrivate* tc_Priv; // host side: received signals, the wake-up descriptor, the thread
};

struct Process;

constexpr LONG SIGB_ABORT = 0;
constexpr LONG SIGB_CHILD = 1;
constexpr LONG SIGB_SINGLE = 4;
constexpr LONG SIGB_INTUITION = 5;
constexpr LONG SIGB_DOS = 8;
constexpr ULONG SIGF_SINGLE = 1UL << SIGB_SINGLE;
constexpr ULONG SIGF_DOS = 1UL << SIGB_DOS;
constexpr ULONG SIGBREAKF_CTRL_C = 1UL << 12;

// The calling thread's task. A thread that was not started as a task (a test, the shell's
// main thread) is given one on first use, named "host" unless adopt_current_thread named it.
Task* FindTask(CONST_STRPTR name);
LONG AllocSignal(LONG signal_num); // -1 picks any free bit from 16 up; -1 when none is free
void FreeSignal(LONG signal_num);
void Signal(Task* task, ULONG signals);
ULONG Wait(ULONG signal_set); // an empty set waits for ever
ULONG SetSignal(ULONG new_signals, ULONG signal_mask);

// Host extension: names the calling thread's task (created if needed), for tests and front ends
// that want to appear under a name in the handler's trace.
Task* adopt_current_thread(const char* name);

// Host extension: the descriptor that wakes the task's sleep in task_poll when it is signalled.
int task_wakeup_fd(Task* task);
// Host extension: poll() on fds, whose last entry is the task's wake-up descriptor (POLLIN), as
// the task's sleep: any Signal while it lasts wakes it. When one of the signals in mask has
// already arrived it answers 0 at once without sleeping; the signal bits themselves stay. A
// wake-up it is woken by it consumes.
int task_poll(Task* task, ULONG mask, pollfd* fds, nfds_t count, int timeout_ms);

// Host extension: how long Wait and WaitSelect look for what they wait for on the CPU before
// they sleep, in microseconds; 0 sleeps at once. An answer that comes within it spares both
// threads a sleep and a wake-up. The default is 0 on a host with one CPU, where a spin only
// keeps the other thread from running, and WAIT_SPIN_US elsewhere.
constexpr int64_t WAIT_SPIN_US = 30;
void set_wait_spin_us(int64_t us);
int64_t wait_spin_us();

// Host extension: whether the task is blocked in Wait, WaitSelect or Delay right now. Tests use
// it to tell that a handler has run out of work.
bool task_is_waiting(const Task* task);
// Host extension: whether the task sits in Wait or WaitSelect with nothing that would wake it:
// no awaited signal pending and none of its descriptors ready. Tests use it to know that a
// handler has done everything it can do now.
bool task_is_idle(Task* task);

// ---- Messages and ports ------------------------------------------------------------------------

struct PortPrivate;

struct Message {
    Node mn_Node;
    MsgPort* mn_ReplyPort;
    UWORD mn_Length;
};

constexpr UBYTE PA_SIGNAL = 0;
constexpr UBYTE PA_SOFTINT = 1;
constexpr UBYTE PA_IGNORE = 2;
// The action bits of mp_Flags; the bits above them are other flags.
constexpr UBYTE PF_ACTION = 3;

struct MsgPort {
    Node mp_Node;
    UBYTE mp_Flags; // action PA_SIGNAL: arrival signals mp_SigTask with mp_SigBit
    UBYTE mp_SigBit;
    Task* mp_SigTask;
    List mp_MsgList;
    PortPrivate* mp_Priv; // host side: the lock that makes PutMsg safe between threads
};

MsgPort* CreateMsgPort();
void DeleteMsgPort(MsgPort* port);
// Returns false (and drops nothing) when the port has already been deleted: the host cannot
// crash on a stale port pointer the way the real system would.
bool PutMsg(MsgPort* port, Message* message);
Message* GetMsg(MsgPort* port);
Message* WaitPort(MsgPort* port);
void ReplyMsg(Message* message);

// While a task holds Forbid no other task can put a message to a port or take one from it;
// a task that ends inside Forbid (as a handler does) gives it up with its end.
void Forbid();
void Permit();

// ---- I/O requests and devices ------------------------------------------------------------------

struct Device;
struct Unit;

struct IORequest {
    Message io_Message;
    Device* io_Device;
    Unit* io_Unit;
    UWORD io_Command;
    UBYTE io_Flags;
    BYTE io_Error;
};

struct IOStdReq {
    Message io_Message;
    Device* io_Device;
    Unit* io_Unit;
    UWORD io_Command;
    UBYTE io_Flags;
    BYTE io_Error;
    ULONG io_Actual;
    ULONG io_Length;
    APTR io_Data;
    ULONG io_Offset;
};

constexpr UWORD CMD_INVALID = 0;
constexpr UWORD CMD_RESET = 1;
constexpr UWORD CMD_READ = 2;
constexpr UWORD CMD_WRITE = 3;
constexpr UBYTE IOF_QUICK = 1;
constexpr BYTE IOERR_OPENFAIL = -1;
constexpr BYTE IOERR_ABORTED = -2;
constexpr BYTE IOERR_NOCMD = -3;

// A device implemented by the host: begin_io runs a request and replies it (now or later);
// abort_io takes a pending one back.
struct Device {
    const char* name;
    LONG (*open)(IORequest* request, ULONG unit, ULONG flags);
    void (*close)(IORequest* request);
    void (*begin_io)(IORequest* request);
    void (*abort_io)(IORequest* request);
};

IORequest* CreateIORequest(MsgPort* port, ULONG size);
void DeleteIORequest(IORequest* request);
BYTE OpenDevice(CONST_STRPTR name, ULONG unit, IORequest* request, ULONG flags);
void CloseDevice(IORequest* request);
BYTE DoIO(IORequest* request);
void SendIO(IORequest* request);
LONG AbortIO(IORequest* request);
BYTE WaitIO(IORequest* request);
bool CheckIO(IORequest* request);

// Devices register themselves by name; tests can take one away to see a handler cope.
void register_device(Device* device);
void set_device_available(const char* name, bool available);

// ---- Libraries ---------------------------------------------------------------------------------

struct Library {
    Node lib_Node;
    UWORD lib_Version;
};

// The libraries the host provides answer by name and version; a test can make one unavailable.
Library* OpenLibrary(CONST_STRPTR name, ULONG version);
void CloseLibrary(Library* library);
void set_library_available(const char* name, bool available);

// ---- Memory ------------------------------------------------------------------------------------

constexpr ULONG MEMF_ANY = 0;
constexpr ULONG MEMF_PUBLIC = 1UL << 0;
constexpr ULONG MEMF_CLEAR = 1UL << 16;

APTR AllocVec(ULONG size, ULONG requirements);
void FreeVec(APTR memory);
APTR CreatePool(ULONG requirements, ULONG puddle_size, ULONG threshold_size);
void DeletePool(APTR pool);
APTR AllocPooled(APTR pool, ULONG size);
void FreePooled(APTR pool, APTR memory, ULONG size);
// The attributes of the memory at an address: 0 unless it lies inside a block this layer
// allocated (AllocVec, pools, DOS objects), which is what a valid start-up value must be.
ULONG TypeOfMem(const void* address);
void CopyMem(const void* source, void* dest, ULONG size);

// Host extension: make the next n allocations fail, so start-up failures can be tested.
void fail_next_allocations(int n);
