#include "platform/devices.h"

#include "platform/clock.h"
#include "platform/exec_internal.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

// ---- Device registry and the generic I/O calls -------------------------------------------------

namespace {

std::mutex device_lock;

std::map<std::string, Device*>& devices() {
    static std::map<std::string, Device*> registry;
    return registry;
}

std::set<std::string>& unavailable() {
    static std::set<std::string> names;
    return names;
}

void install_builtin_devices();

} // namespace

void register_device(Device* device) {
    std::lock_guard guard(device_lock);
    devices()[device->name] = device;
}

void set_device_available(const char* name, bool available) {
    std::lock_guard guard(device_lock);
    if (available)
        unavailable().erase(name);
    else
        unavailable().insert(name);
}

IORequest* CreateIORequest(MsgPort* port, ULONG size) {
    if (port == nullptr || size < sizeof(IORequest)) return nullptr;
    auto* request = static_cast<IORequest*>(AllocVec(size, MEMF_PUBLIC | MEMF_CLEAR));
    if (request == nullptr) return nullptr;
    request->io_Message.mn_ReplyPort = port;
    request->io_Message.mn_Length = static_cast<UWORD>(size);
    request->io_Message.mn_Node.ln_Type = NT_REPLYMSG;
    return request;
}

void DeleteIORequest(IORequest* request) {
    FreeVec(request);
}

BYTE OpenDevice(CONST_STRPTR name, ULONG unit, IORequest* request, ULONG flags) {
    install_builtin_devices();
    Device* device = nullptr;
    {
        std::lock_guard guard(device_lock);
        auto it = devices().find(name);
        if (it != devices().end() && unavailable().count(name) == 0) device = it->second;
    }
    if (device == nullptr) {
        request->io_Error = IOERR_OPENFAIL;
        return IOERR_OPENFAIL;
    }
    request->io_Device = device;
    LONG error = device->open ? device->open(request, unit, flags) : 0;
    request->io_Error = static_cast<BYTE>(error);
    if (error != 0) request->io_Device = nullptr;
    return static_cast<BYTE>(error);
}

void CloseDevice(IORequest* request) {
    if (request->io_Device && request->io_Device->close) request->io_Device->close(request);
    request->io_Device = nullptr;
}

void SendIO(IORequest* request) {
    request->io_Flags = 0;
    request->io_Error = 0;
    request->io_Message.mn_Node.ln_Type = NT_MESSAGE;
    if (request->io_Device == nullptr) {
        request->io_Error = IOERR_OPENFAIL;
        ReplyMsg(&request->io_Message);
        return;
    }
    request->io_Device->begin_io(request);
}

// Takes the request off its reply port once it has come back.
BYTE WaitIO(IORequest* request) {
    MsgPort* port = request->io_Message.mn_ReplyPort;
    for (;;) {
        if (request->io_Message.mn_Node.ln_Type == NT_REPLYMSG) {
            std::lock_guard guard(port->mp_Priv->lock);
            for (Node* n = port->mp_MsgList.lh_Head; n->ln_Succ; n = n->ln_Succ) {
                if (n == &request->io_Message.mn_Node) {
                    Remove(n);
                    break;
                }
            }
            return request->io_Error;
        }
        Wait(1UL << port->mp_SigBit);
    }
}

BYTE DoIO(IORequest* request) {
    SendIO(request);
    return WaitIO(request);
}

bool CheckIO(IORequest* request) {
    return request->io_Message.mn_Node.ln_Type == NT_REPLYMSG;
}

LONG AbortIO(IORequest* request) {
    if (request->io_Device && request->io_Device->abort_io && !CheckIO(request))
        request->io_Device->abort_io(request);
    return 0;
}

// ---- Libraries
// -----------------------------------------------------------------------------------

namespace {
std::mutex library_lock;
std::map<std::string, Library>& libraries() {
    static std::map<std::string, Library> libs = [] {
        std::map<std::string, Library> m;
        for (const char* name : {"dos.library", "intuition.library", "locale.library",
                                 "bsdsocket.library", "exec.library"}) {
            Library lib{};
            lib.lib_Node.ln_Name = const_cast<char*>(name);
            lib.lib_Version = 50;
            m[name] = lib;
        }
        return m;
    }();
    return libs;
}
std::set<std::string>& unavailable_libraries() {
    static std::set<std::string> names;
    return names;
}
} // namespace

Library* OpenLibrary(CONST_STRPTR name, ULONG version) {
    std::lock_guard guard(library_lock);
    auto it = libraries().find(name);
    if (it == libraries().end() || unavailable_libraries().count(name)) return nullptr;
    if (it->second.lib_Version < version) return nullptr;
    return &it->second;
}

void CloseLibrary(Library*) {}

void set_library_available(const char* name, bool available) {
    std::lock_guard guard(library_lock);
    if (available)
        unavailable_libraries().erase(name);
    else
        unavailable_libraries().insert(name);
}

// ---- timer.device
// --------------------------------------------------------------------------------

namespace {

std::mutex timer_lock;
std::map<IORequest*, uint64_t>& pending_timer_requests() {
    static std::map<IORequest*, uint64_t> pending;
    return pending;
}
std::atomic<int> timer_opens{0};

LONG timer_open(IORequest*, ULONG unit, ULONG) {
    if (unit != UNIT_VBLANK && unit != UNIT_MICROHZ) return IOERR_OPENFAIL;
    timer_opens.fetch_add(1);
    return 0;
}

void timer_close(IORequest*) {
    timer_opens.fetch_sub(1);
}

void timer_begin_io(IORequest* request) {
    auto* tr = reinterpret_cast<timerequest*>(request);
    if (request->io_Command != TR_ADDREQUEST) {
        request->io_Error = IOERR_NOCMD;
        ReplyMsg(&request->io_Message);
        return;
    }
    Clock& clock = platform_clock();
    int64_t delay = int64_t(tr->tr_time.tv_secs) * 1000000 + tr->tr_time.tv_micro;
    std::lock_guard guard(timer_lock);
    uint64_t id = clock.schedule(clock.monotonic_us() + delay, [request] {
        {
            std::lock_guard inner(timer_lock);
            pending_timer_requests().erase(request);
        }
        ReplyMsg(&request->io_Message);
    });
    pending_timer_requests()[request] = id;
}

void timer_abort_io(IORequest* request) {
    uint64_t id;
    {
        std::lock_guard guard(timer_lock);
        auto it = pending_timer_requests().find(request);
        if (it == pending_timer_requests().end()) return; // already on its way back
        id = it->second;
        pending_timer_requests().erase(it);
    }
    if (platform_clock().cancel(id)) {
        request->io_Error = IOERR_ABORTED;
        ReplyMsg(&request->io_Message);
    }
}

Device timer_device{"timer.device", timer_open, timer_close, timer_begin_io, timer_abort_io};

// ---- input.device
// --------------------------------------------------------------------------------

std::mutex input_lock;
std::condition_variable input_changed;
std::vector<UBYTE>& input_events() {
    static std::vector<UBYTE> events;
    return events;
}

void input_begin_io(IORequest* request) {
    auto* io = reinterpret_cast<IOStdReq*>(request);
    if (request->io_Command != IND_WRITEEVENT || io->io_Data == nullptr ||
        io->io_Length < sizeof(InputEvent)) {
        request->io_Error = IOERR_NOCMD;
    } else {
        const auto* event = static_cast<const InputEvent*>(io->io_Data);
        {
            std::lock_guard guard(input_lock);
            input_events().push_back(event->ie_Class);
        }
        input_changed.notify_all();
        io->io_Actual = io->io_Length;
    }
    ReplyMsg(&request->io_Message);
}

Device input_device{"input.device", nullptr, nullptr, input_begin_io, nullptr};

void install_builtin_devices() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_device(&timer_device);
        register_device(&input_device);
    });
}

} // namespace

ULONG ReadEClock(EClockVal* dest) {
    if (timer_opens.load() == 0) {
        dest->ev_hi = dest->ev_lo = 0;
        return 0;
    }
    auto now = static_cast<uint64_t>(platform_clock().monotonic_us());
    dest->ev_hi = static_cast<ULONG>(now >> 32);
    dest->ev_lo = static_cast<ULONG>(now);
    return ECLOCK_FREQUENCY;
}

std::vector<UBYTE> input_event_classes() {
    std::lock_guard guard(input_lock);
    return input_events();
}

void clear_input_events() {
    std::lock_guard guard(input_lock);
    input_events().clear();
}

void wait_for_input_events(size_t n) {
    std::unique_lock held(input_lock);
    input_changed.wait(held, [&] { return input_events().size() >= n; });
}
