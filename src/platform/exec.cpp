#include "platform/exec.h"

#include "platform/exec_internal.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

// ---- Lists -------------------------------------------------------------------------------------

void NewList(List* list) {
    list->lh_Head = reinterpret_cast<Node*>(&list->lh_Tail);
    list->lh_Tail = nullptr;
    list->lh_TailPred = reinterpret_cast<Node*>(&list->lh_Head);
}

void NewMinList(MinList* list) {
    list->mlh_Head = reinterpret_cast<MinNode*>(&list->mlh_Tail);
    list->mlh_Tail = nullptr;
    list->mlh_TailPred = reinterpret_cast<MinNode*>(&list->mlh_Head);
}

// Both list kinds share one layout for their first two pointers, so the node operations are
// written once over MinNode and MinList.
static void min_add_tail(MinList* list, MinNode* node) {
    MinNode* tail = reinterpret_cast<MinNode*>(&list->mlh_Tail);
    node->mln_Succ = tail;
    node->mln_Pred = list->mlh_TailPred;
    list->mlh_TailPred->mln_Succ = node;
    list->mlh_TailPred = node;
}

static MinNode* min_rem_head(MinList* list) {
    MinNode* node = list->mlh_Head;
    if (node->mln_Succ == nullptr) return nullptr;
    list->mlh_Head = node->mln_Succ;
    node->mln_Succ->mln_Pred = reinterpret_cast<MinNode*>(&list->mlh_Head);
    return node;
}

static void min_remove(MinNode* node) {
    node->mln_Pred->mln_Succ = node->mln_Succ;
    node->mln_Succ->mln_Pred = node->mln_Pred;
}

void AddTail(MinList* list, MinNode* node) {
    min_add_tail(list, node);
}
MinNode* RemHead(MinList* list) {
    return min_rem_head(list);
}
void Remove(MinNode* node) {
    min_remove(node);
}
bool IsListEmpty(const MinList* list) {
    return list->mlh_TailPred == reinterpret_cast<const MinNode*>(&list->mlh_Head);
}

void AddTail(List* list, Node* node) {
    min_add_tail(reinterpret_cast<MinList*>(list), reinterpret_cast<MinNode*>(node));
}
void AddHead(List* list, Node* node) {
    node->ln_Succ = list->lh_Head;
    node->ln_Pred = reinterpret_cast<Node*>(&list->lh_Head);
    list->lh_Head->ln_Pred = node;
    list->lh_Head = node;
}
Node* RemHead(List* list) {
    return reinterpret_cast<Node*>(min_rem_head(reinterpret_cast<MinList*>(list)));
}
void Remove(Node* node) {
    min_remove(reinterpret_cast<MinNode*>(node));
}
bool IsListEmpty(const List* list) {
    return list->lh_TailPred == reinterpret_cast<const Node*>(&list->lh_Head);
}

// ---- Tasks and signals -------------------------------------------------------------------------

namespace {

std::mutex task_registry_lock;
std::set<Task*>& task_registry() {
    static std::set<Task*> tasks;
    return tasks;
}

thread_local Task* current_task = nullptr;

// Adopted tasks belong to host threads that never went through process start-up; they are
// freed when their thread ends.
struct AdoptedTask {
    Task task{};
    ~AdoptedTask() {
        if (task.tc_Priv) destroy_task(&task);
    }
};
thread_local std::unique_ptr<AdoptedTask> adopted_task;

} // namespace

void init_task(Task* task, const char* name, bool adopted) {
    auto* priv = new TaskPrivate;
    priv->name = name ? name : "";
    priv->adopted = adopted;
    priv->wakeup_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (priv->wakeup_fd < 0) std::abort(); // no descriptors left: nothing can run
    task->tc_Priv = priv;
    task->tc_Node.ln_Type = NT_TASK;
    task->tc_Node.ln_Name = priv->name.data();
    task->tc_SigAlloc = 0x0000FFFF; // the low sixteen bits belong to the system
    std::lock_guard guard(task_registry_lock);
    task_registry().insert(task);
}

void destroy_task(Task* task) {
    {
        std::lock_guard guard(task_registry_lock);
        task_registry().erase(task);
    }
    if (task->tc_Priv) {
        close(task->tc_Priv->wakeup_fd);
        delete task->tc_Priv;
        task->tc_Priv = nullptr;
    }
}

void set_current_task(Task* task) {
    current_task = task;
}

Task* adopt_current_thread(const char* name) {
    if (current_task == nullptr) {
        adopted_task = std::make_unique<AdoptedTask>();
        init_task(&adopted_task->task, name, true);
        current_task = &adopted_task->task;
    } else if (name) {
        current_task->tc_Priv->name = name;
        current_task->tc_Node.ln_Name = current_task->tc_Priv->name.data();
    }
    return current_task;
}

Task* FindTask(CONST_STRPTR name) {
    if (name == nullptr) return current_task ? current_task : adopt_current_thread("host");
    std::lock_guard guard(task_registry_lock);
    for (Task* t : task_registry())
        if (t->tc_Priv->name == name) return t;
    return nullptr;
}

LONG AllocSignal(LONG signal_num) {
    Task* me = FindTask(nullptr);
    if (signal_num >= 0 && signal_num < 32) {
        if (me->tc_SigAlloc & (1UL << signal_num)) return -1;
        me->tc_SigAlloc |= 1UL << signal_num;
        SetSignal(0, 1UL << signal_num);
        return signal_num;
    }
    for (LONG bit = 16; bit < 32; ++bit) {
        if (!(me->tc_SigAlloc & (1UL << bit))) {
            me->tc_SigAlloc |= 1UL << bit;
            SetSignal(0, 1UL << bit);
            return bit;
        }
    }
    return -1;
}

void FreeSignal(LONG signal_num) {
    if (signal_num < 0 || signal_num >= 32) return;
    FindTask(nullptr)->tc_SigAlloc &= ~(1UL << signal_num);
}

// No lock and no allocation: an atomic or, an atomic load and at most a write(), all safe in a
// host signal handler. The or comes before the look at the sleep and task_poll marks its sleep
// before it looks at the signals (both in the one total order): a task that does not see the
// signal is seen sleeping and woken.
void Signal(Task* task, ULONG signals) {
    task->tc_Priv->received.fetch_or(signals);
    if (!task->tc_Priv->sleeping.load()) return;
    uint64_t one = 1;
    ssize_t n = write(task->tc_Priv->wakeup_fd, &one, sizeof one);
    (void)n; // the counter cannot overflow in practice; a full counter still reads as ready
}

ULONG SetSignal(ULONG new_signals, ULONG signal_mask) {
    Task* me = FindTask(nullptr);
    ULONG old = me->tc_Priv->received.load();
    while (!me->tc_Priv->received.compare_exchange_weak(old, (old & ~signal_mask) |
                                                                 (new_signals & signal_mask))) {
    }
    return old;
}

int task_wakeup_fd(Task* task) {
    return task->tc_Priv->wakeup_fd;
}

int task_poll(Task* task, ULONG mask, pollfd* fds, nfds_t count, int timeout_ms) {
    TaskPrivate* priv = task->tc_Priv;
    priv->sleeping.store(true);
    int rc = 0;
    if (!(priv->received.load() & mask)) rc = poll(fds, count, timeout_ms);
    const int saved_errno = errno;
    priv->sleeping.store(false);
    // A Signal that saw the sleep may have written after the poll ended: the count it left
    // wakes the next sleep once, which then finds nothing and sleeps again.
    if (rc > 0 && (fds[count - 1].revents & POLLIN)) {
        uint64_t wakeups;
        ssize_t n = read(priv->wakeup_fd, &wakeups, sizeof wakeups);
        (void)n; // non-blocking: a count another reader took leaves nothing to take
    }
    errno = saved_errno;
    return rc;
}

bool task_is_waiting(const Task* task) {
    return task->tc_Priv->waiting.load() > 0;
}

WaitScope::WaitScope(Task* task, ULONG mask, const std::vector<pollfd>& fds) : task_(task) {
    std::lock_guard guard(task->tc_Priv->lock);
    task->tc_Priv->in_wait = true;
    task->tc_Priv->wait_mask = mask;
    task->tc_Priv->wait_fds = fds;
}

WaitScope::~WaitScope() {
    std::lock_guard guard(task_->tc_Priv->lock);
    task_->tc_Priv->in_wait = false;
    task_->tc_Priv->wait_fds.clear();
}

bool task_is_idle(Task* task) {
    std::vector<pollfd> fds;
    {
        std::lock_guard guard(task->tc_Priv->lock);
        if (!task->tc_Priv->in_wait || (task->tc_Priv->received & task->tc_Priv->wait_mask))
            return false;
        fds = task->tc_Priv->wait_fds;
    }
    fds.push_back({task->tc_Priv->wakeup_fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 0) != 0) return false;
    // Still the same wait: nothing arrived between the look at the signals and the poll.
    std::lock_guard guard(task->tc_Priv->lock);
    return task->tc_Priv->in_wait && !(task->tc_Priv->received & task->tc_Priv->wait_mask);
}

namespace {

int64_t default_wait_spin_ns() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) < 2) return 0;
    return WAIT_SPIN_US * 1000;
}

std::atomic<int64_t> wait_spin{default_wait_spin_ns()};

} // namespace

void set_wait_spin_us(int64_t us) {
    wait_spin.store(us > 0 ? us * 1000 : 0);
}

int64_t wait_spin_us() {
    return wait_spin.load() / 1000;
}

int64_t wait_spin_ns() {
    return wait_spin.load(std::memory_order_relaxed);
}

ULONG Wait(ULONG signal_set) {
    Task* me = FindTask(nullptr);
    WaitingMark mark(me);
    WaitScope scope(me, signal_set, {});
    // Spins once, before the first sleep; an empty set has nothing to spin for.
    bool spun = signal_set == 0;
    pollfd wakeup{me->tc_Priv->wakeup_fd, POLLIN, 0};
    for (;;) {
        if (ULONG got = take_awaited_signals(me->tc_Priv, signal_set)) return got;
        if (!spun) {
            spun = true;
            if (spin_until([&] { return signals_arrived(me->tc_Priv, signal_set); })) continue;
        }
        task_poll(me, signal_set, &wakeup, 1, -1); // an interrupted poll goes round again
    }
}

// ---- Forbid ------------------------------------------------------------------------------------

namespace {
std::recursive_mutex forbid_lock;
thread_local int forbid_depth = 0;
} // namespace

void Forbid() {
    forbid_lock.lock();
    ++forbid_depth;
}

void Permit() {
    if (forbid_depth == 0) return;
    --forbid_depth;
    forbid_lock.unlock();
}

void release_forbid_of_current_thread() {
    while (forbid_depth > 0)
        Permit();
}

// ---- Messages and ports ------------------------------------------------------------------------

namespace {
std::mutex port_registry_lock;
std::unordered_set<MsgPort*>& port_registry() {
    static std::unordered_set<MsgPort*> ports;
    return ports;
}
} // namespace

MsgPort* CreateMsgPort() {
    LONG bit = AllocSignal(-1);
    if (bit < 0) return nullptr;
    auto* port = static_cast<MsgPort*>(AllocVec(sizeof(MsgPort), MEMF_PUBLIC | MEMF_CLEAR));
    if (port == nullptr) {
        FreeSignal(bit);
        return nullptr;
    }
    port->mp_Node.ln_Type = NT_MSGPORT;
    port->mp_Flags = PA_SIGNAL;
    port->mp_SigBit = static_cast<UBYTE>(bit);
    port->mp_SigTask = FindTask(nullptr);
    NewList(&port->mp_MsgList);
    port->mp_Priv = new PortPrivate;
    std::lock_guard guard(port_registry_lock);
    port_registry().insert(port);
    return port;
}

void register_process_port(MsgPort* port) {
    std::lock_guard guard(port_registry_lock);
    port_registry().insert(port);
}

void unregister_process_port(MsgPort* port) {
    std::lock_guard guard(port_registry_lock);
    port_registry().erase(port);
}

void DeleteMsgPort(MsgPort* port) {
    if (port == nullptr) return;
    {
        std::lock_guard guard(port_registry_lock);
        port_registry().erase(port);
    }
    if (port->mp_SigTask == FindTask(nullptr)) FreeSignal(port->mp_SigBit);
    delete port->mp_Priv;
    FreeVec(port);
}

bool PutMsg(MsgPort* port, Message* message) {
    std::lock_guard forbid(forbid_lock);
    std::lock_guard registry(port_registry_lock);
    if (port == nullptr || port_registry().count(port) == 0) return false;
    {
        std::lock_guard guard(port->mp_Priv->lock);
        if (message->mn_Node.ln_Type != NT_REPLYMSG) message->mn_Node.ln_Type = NT_MESSAGE;
        AddTail(&port->mp_MsgList, &message->mn_Node);
    }
    if ((port->mp_Flags & PF_ACTION) == PA_SIGNAL && port->mp_SigTask)
        Signal(port->mp_SigTask, 1UL << port->mp_SigBit);
    return true;
}

Message* GetMsg(MsgPort* port) {
    // Under another task's Forbid nothing else runs, so nothing else takes messages either.
    std::lock_guard forbid(forbid_lock);
    std::lock_guard guard(port->mp_Priv->lock);
    return reinterpret_cast<Message*>(RemHead(&port->mp_MsgList));
}

Message* WaitPort(MsgPort* port) {
    for (;;) {
        {
            std::lock_guard guard(port->mp_Priv->lock);
            if (!IsListEmpty(&port->mp_MsgList))
                return reinterpret_cast<Message*>(port->mp_MsgList.lh_Head);
        }
        Wait(1UL << port->mp_SigBit);
    }
}

void ReplyMsg(Message* message) {
    message->mn_Node.ln_Type = NT_REPLYMSG;
    if (message->mn_ReplyPort) PutMsg(message->mn_ReplyPort, message);
}

// ---- Memory ------------------------------------------------------------------------------------

namespace {

std::mutex memory_lock;
std::map<uintptr_t, size_t>& memory_blocks() {
    static std::map<uintptr_t, size_t> blocks;
    return blocks;
}
std::atomic<int> failing_allocations{0};

struct Pool {
    std::set<void*> blocks;
};

bool allocation_should_fail() {
    int n = failing_allocations.load();
    while (n > 0) {
        if (failing_allocations.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

void* raw_alloc(size_t size) {
    if (allocation_should_fail()) return nullptr;
    void* p = std::calloc(1, size ? size : 1); // cleared always: cheaper than tracking who needs it
    if (p == nullptr) return nullptr;
    std::lock_guard guard(memory_lock);
    memory_blocks()[reinterpret_cast<uintptr_t>(p)] = size;
    return p;
}

void raw_free(void* p) {
    if (p == nullptr) return;
    {
        std::lock_guard guard(memory_lock);
        memory_blocks().erase(reinterpret_cast<uintptr_t>(p));
    }
    std::free(p);
}

} // namespace

void fail_next_allocations(int n) {
    failing_allocations.store(n);
}

APTR AllocVec(ULONG size, ULONG) {
    return raw_alloc(size);
}
void FreeVec(APTR memory) {
    raw_free(memory);
}

APTR CreatePool(ULONG, ULONG, ULONG) {
    if (allocation_should_fail()) return nullptr;
    return new Pool;
}

void DeletePool(APTR pool) {
    auto* p = static_cast<Pool*>(pool);
    if (p == nullptr) return;
    for (void* block : p->blocks)
        raw_free(block);
    delete p;
}

APTR AllocPooled(APTR pool, ULONG size) {
    auto* p = static_cast<Pool*>(pool);
    void* block = raw_alloc(size);
    if (block) p->blocks.insert(block);
    return block;
}

void FreePooled(APTR pool, APTR memory, ULONG) {
    auto* p = static_cast<Pool*>(pool);
    if (p->blocks.erase(memory)) raw_free(memory);
}

ULONG TypeOfMem(const void* address) {
    auto a = reinterpret_cast<uintptr_t>(address);
    std::lock_guard guard(memory_lock);
    auto& blocks = memory_blocks();
    auto it = blocks.upper_bound(a);
    if (it == blocks.begin()) return 0;
    --it;
    return a < it->first + it->second ? MEMF_PUBLIC : 0;
}

void CopyMem(const void* source, void* dest, ULONG size) {
    std::memmove(dest, source, size);
}
