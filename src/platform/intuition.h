// The system's non-blocking two-button requester. A requester is built without waiting; its
// window has a port whose signal tells the owner that an answer may be there, and the answer is
// fetched without blocking. On the host, whatever front end is attached (the shell, a test)
// sees the open requesters and answers them.
#pragma once

#include "platform/exec.h"

#include <optional>
#include <string>
#include <vector>

struct EasyStruct {
    ULONG es_StructSize;
    ULONG es_Flags;
    CONST_STRPTR es_Title;
    CONST_STRPTR es_TextFormat;
    CONST_STRPTR es_GadgetFormat;
};

struct RequesterPrivate;

struct Window {
    MsgPort* UserPort;
    RequesterPrivate* priv;
};

// Returns the requester's window, or 0 (no memory) / 1 (answered at once) as the system does.
// The texts are formatted as the system would, which with no arguments only turns "%%" into "%".
Window* BuildEasyRequestArgs(Window* reference, const EasyStruct* easy, ULONG idcmp,
                             const void* args);
// -2 while no button has been chosen; else the button: 1, 2, ... from the left and 0 for the
// rightmost.
LONG SysReqHandler(Window* window, ULONG* idcmp, bool wait_input);
void FreeSysRequest(Window* window);

// ---- The front end's side
// ------------------------------------------------------------------------

struct RequesterView {
    Window* window;
    std::string title;
    std::string body;
    std::vector<std::string> gadgets; // left to right
};

std::vector<RequesterView> open_requesters();
// Chooses a button (1.. from the left, 0 for the rightmost); false when the window is gone.
bool answer_requester(Window* window, LONG button);
// Blocks until at least n requesters are open.
void wait_for_requesters(size_t n);
// Host extension: make the next BuildEasyRequestArgs fail, as a missing screen would.
void fail_next_requester();
