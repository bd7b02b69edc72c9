#include "platform/assertion.h"

#include "platform/dos.h"

#include <cstdio>
#include <cstdlib>

namespace {
thread_local AssertionHook process_hook;
}

void set_assertion_hook(AssertionHook hook) {
    process_hook = std::move(hook);
}

// Replaces the C library's routine for the whole program, so that the NFS client library's
// checks arrive here too.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file,
                                           unsigned int line, const char* function) noexcept {
    Task* me = FindTask(nullptr);
    if (me->tc_Node.ln_Type != NT_PROCESS) {
        std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line,
                     function ? function : "?", assertion);
        std::abort();
    }
    if (process_hook) process_hook(file, static_cast<int>(line), assertion);
    for (;;)
        Wait(0);
}
