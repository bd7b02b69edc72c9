#include "tools/break_signals.h"

#include <atomic>
#include <cerrno>

namespace {

std::atomic<Task*> shell_task{nullptr};
volatile std::sig_atomic_t quit_flag = 0;

static_assert(std::atomic<Task*>::is_always_lock_free);

// Only what is safe in a signal handler: a flag, and Signal (an atomic or and a write()).
void on_signal(int number) {
    const int saved_errno = errno;
    if (number == SIGQUIT) quit_flag = 1;
    if (Task* task = shell_task.load()) Signal(task, SIGBREAKF_CTRL_C);
    errno = saved_errno;
}

sigset_t break_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    return set;
}

} // namespace

BreakSignalsHeld::BreakSignalsHeld() {
    const sigset_t set = break_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

BreakSignalsHeld::~BreakSignalsHeld() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void install_break_signals(Task* shell) {
    shell_task = shell;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // A break leaves a read of the input running; a quit ends it, as the end of the input does.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    action.sa_flags = 0;
    sigaction(SIGQUIT, &action, nullptr);
}

bool quit_signalled() {
    return quit_flag != 0;
}
