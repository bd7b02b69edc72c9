// Failed assertions on a process's thread, including those inside linked libraries, end here
// instead of aborting the program: the process reports through its hook and then stops for good
// (it waits on no signal), as the handler must never take the whole system down with it.
#pragma once

#include <functional>

using AssertionHook = std::function<void(const char* file, int line, const char* expression)>;

// Installs the hook for the calling thread's process. A process without a hook stops silently;
// a thread that is not a process gets the host's usual report and abort.
void set_assertion_hook(AssertionHook hook);
