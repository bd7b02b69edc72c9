#include "tools/command_wait.h"

#include "tools/command_timer.h"

namespace {

enum Option { COUNT, SECONDS, MINUTES };

} // namespace

CommandResult command_wait(const CommandArgs& args, Session& session) {
    const LONG* count = args.number(COUNT);
    const LONG n = count ? *count : 1;
    if (n < 0) return ERROR_BAD_NUMBER;
    const ULONG seconds = ULONG(n) * (args.flag(MINUTES) ? 60 : 1);
    if (seconds == 0) return 0;
    CommandTimer timer;
    if (!timer.ok()) return ERROR_NO_FREE_STORE;
    timer.start(seconds);
    // Under Run the time counts from here, before the next line runs.
    session.command_started();
    // Wait takes the break it returns for, as CheckSignal would.
    while (!timer.expired())
        if (Wait(timer.signal() | SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C) return ERROR_BREAK;
    return 0;
}
