// The devices and libraries the host provides: timer.device, input.device and the library names
// the handler opens. Their records live here; the generic I/O calls are in exec.h.
#pragma once

#include "platform/exec.h"

#include <vector>

// ---- timer.device ----------------------------------------------------------------------------

constexpr ULONG UNIT_MICROHZ = 0;
constexpr ULONG UNIT_VBLANK = 1;
constexpr UWORD CMD_NONSTD = 9;
constexpr UWORD TR_ADDREQUEST = CMD_NONSTD;
constexpr UWORD TR_GETSYSTIME = CMD_NONSTD + 1;

struct timeval_amiga {
    ULONG tv_secs;
    ULONG tv_micro;
};

struct timerequest {
    IORequest tr_node;
    timeval_amiga tr_time;
};

struct EClockVal {
    ULONG ev_hi;
    ULONG ev_lo;
};

// E-clock ticks per second on this host.
constexpr ULONG ECLOCK_FREQUENCY = 1000000;

// Fills the current E-clock value and returns the frequency; 0 and a cleared value when the timer
// device is not available.
ULONG ReadEClock(EClockVal* dest);

// ---- input.device ----------------------------------------------------------------------------

constexpr UWORD IND_WRITEEVENT = CMD_NONSTD + 2;
constexpr UBYTE IECLASS_DISKREMOVED = 0x0F;
constexpr UBYTE IECLASS_DISKINSERTED = 0x10;

struct InputEvent {
    InputEvent* ie_NextEvent;
    UBYTE ie_Class;
    UBYTE ie_SubClass;
    UWORD ie_Code;
    UWORD ie_Qualifier;
    APTR ie_EventAddress;
    timeval_amiga ie_TimeStamp;
};

// Every event written to input.device, oldest first, for front ends and tests to observe.
std::vector<UBYTE> input_event_classes();
void clear_input_events();
// Blocks until at least n events have been written.
void wait_for_input_events(size_t n);
