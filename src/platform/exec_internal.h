// Host-side state behind the Exec records. Only platform sources include this.
#pragma once

#include "platform/exec.h"

#include <poll.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TaskPrivate {
    std::mutex lock;
    // Lock-free, so that Signal may be called from a host signal handler (the shell's Ctrl-C).
    std::atomic<ULONG> received{0};
    // An eventfd written by Signal while the task sleeps in task_poll: a wait that finds its
    // signal before it sleeps (or within its spin) costs neither side a system call.
    int wakeup_fd = -1;
    std::atomic<bool> sleeping{false};
    std::atomic<int> waiting{0};
    // What the task waits for while in Wait or WaitSelect, for task_is_idle.
    bool in_wait = false;
    ULONG wait_mask = 0;
    std::vector<pollfd> wait_fds;
    std::string name;
    bool adopted = false; // a host thread that was not started as a task
};

struct PortPrivate {
    std::mutex lock;
};

static_assert(std::atomic<ULONG>::is_always_lock_free);

// Takes the bits of mask that have arrived, clearing them.
inline ULONG take_signals(TaskPrivate* priv, ULONG mask) {
    return priv->received.fetch_and(~mask) & mask;
}

// Takes the awaited signals that have arrived, for a wait about to return with them. Taking any
// ends the wait for task_is_idle in the same step: a wait whose signals are gone but that has
// not yet returned would look idle with work in hand.
inline ULONG take_awaited_signals(TaskPrivate* priv, ULONG mask) {
    std::lock_guard guard(priv->lock);
    const ULONG got = take_signals(priv, mask);
    if (got) priv->in_wait = false;
    return got;
}

// The longest a wait spins before it sleeps, in nanoseconds (0: it sleeps at once).
int64_t wait_spin_ns();

// One pause of a spin: lets the core's other thread run and eases the memory bus.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

// Looks at ready() on the calling CPU until it holds or the wait spin has passed, and says
// whether it held. A wait that ends within the spin costs neither thread a sleep and a wake-up.
// The bound is host time, not the platform clock: a virtual clock would never let it pass.
template <class Ready> bool spin_until(Ready&& ready) {
    const int64_t bound = wait_spin_ns();
    if (bound <= 0) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(bound);
    do {
        if (ready()) return true;
        cpu_relax();
        // The thread that is to answer may be queued on this very CPU (the scheduler likes to
        // put a woken thread beside its waker): without the yield it would wait out the spin.
        sched_yield();
    } while (std::chrono::steady_clock::now() < until);
    return ready();
}

// Whether any of the awaited signals has arrived, without taking it.
inline bool signals_arrived(TaskPrivate* priv, ULONG mask) {
    return (priv->received.load(std::memory_order_relaxed) & mask) != 0;
}

// Marks the calling task as blocked for as long as the guard lives.
class WaitingMark {
  public:
    explicit WaitingMark(Task* task) : task_(task) { task_->tc_Priv->waiting.fetch_add(1); }
    ~WaitingMark() { task_->tc_Priv->waiting.fetch_sub(1); }
    WaitingMark(const WaitingMark&) = delete;
    WaitingMark& operator=(const WaitingMark&) = delete;

  private:
    Task* task_;
};

// Marks the calling task as waiting for the signals in mask and the descriptors (besides its
// wake-up descriptor) while the guard lives.
class WaitScope {
  public:
    WaitScope(Task* task, ULONG mask, const std::vector<pollfd>& fds);
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

  private:
    Task* task_;
};

// Creates the host side of a task record (its name, signal state and wake-up descriptor).
void init_task(Task* task, const char* name, bool adopted);
void destroy_task(Task* task);
// Binds the calling thread to a task; used by the process start-up code.
void set_current_task(Task* task);
// Gives up every Forbid the calling thread still holds; run when a task ends.
void release_forbid_of_current_thread();
// A process's own port is part of its record rather than made by CreateMsgPort; these make
// PutMsg accept it for the life of the process.
void register_process_port(MsgPort* port);
void unregister_process_port(MsgPort* port);
