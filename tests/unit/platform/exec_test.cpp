// Tasks, signals, ports and the combined wait of the host platform.
#include "platform/assertion.h"
#include "platform/bsdsocket.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/dos.h"
#include "platform/intuition.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

// The C library's assertion routine, which the platform replaces.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept;

namespace {

TEST(Ports, AMessageWakesThePortsTaskAndComesBackOnReply) {
    MsgPort* reply = CreateMsgPort();
    std::atomic<MsgPort*> server_port{nullptr};
    // The port is created inside the new process because CreateMsgPort makes its caller the task
    // that an arrival signals. The lambda refers to the test's locals, which stay alive because
    // the test waits for the process to end.
    Process* server = CreateNewProc("server", [&] {
        MsgPort* port = CreateMsgPort();
        server_port = port;
        // WaitPort reports the first message but leaves it queued, so GetMsg has to return the
        // same pointer.
        Message* m = WaitPort(port);
        ASSERT_EQ(GetMsg(port), m);
        ReplyMsg(m);
        DeleteMsgPort(port);
    });
    // Until the process has published its port there is nothing to send to.
    while (server_port.load() == nullptr)
        std::this_thread::yield();
    // The message is not copied on its way: the port links this very object, so it has to outlive
    // the round trip to the reply port.
    Message message{};
    message.mn_ReplyPort = reply;
    ASSERT_TRUE(PutMsg(server_port, &message));
    EXPECT_EQ(WaitPort(reply), &message);
    EXPECT_EQ(GetMsg(reply), &message);
    EXPECT_EQ(message.mn_Node.ln_Type, NT_REPLYMSG);
    // The reply arrives before the process deletes its port. Waiting for its end makes sure the
    // deletion is done when the next PutMsg tries the port.
    wait_for_process_end(server);
    EXPECT_FALSE(PutMsg(server_port, &message)) << "a deleted port takes nothing";
    DeleteMsgPort(reply);
}

// Only the action bits of mp_Flags say what an arrival does; the bits above them are flags of
// their own.
TEST(Ports, OnlyTheActionBitsDecideWhetherAnArrivalSignals) {
    // The value 0x80 lies outside the action bits. PA_SIGNAL | 0x80 must therefore act as plain
    // PA_SIGNAL, which a comparison of the whole byte would miss.
    const struct {
        UBYTE flags;
        bool signals;
    } cases[] = {{PA_SIGNAL, true},
                 {PA_SIGNAL | 0x80, true},
                 {PA_IGNORE, false},
                 {PA_SOFTINT | 0x80, false}};
    MsgPort* port = CreateMsgPort();
    const ULONG bit = 1UL << port->mp_SigBit;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.flags));
        // Drops the signal an earlier case may have left; otherwise a port that stays silent would
        // seem to have signalled.
        SetSignal(0, bit);
        port->mp_Flags = c.flags;
        Message message{};
        ASSERT_TRUE(PutMsg(port, &message));
        // SetSignal with an empty mask changes nothing and returns the pending signals, so this is
        // a look without a wait.
        EXPECT_EQ((SetSignal(0, 0) & bit) != 0, c.signals);
        // The message is queued whatever the action is. It must come off the port here, since it
        // goes out of scope with this pass of the loop.
        EXPECT_EQ(GetMsg(port), &message);
    }
    port->mp_Flags = PA_SIGNAL;
    DeleteMsgPort(port);
}

TEST(Signals, WaitReturnsOnlyTheAwaitedBitsAndKeepsTheRest) {
    Task* me = FindTask(nullptr);
    LONG a = AllocSignal(-1);
    LONG b = AllocSignal(-1);
    // The lower 16 signals belong to the system, so a free choice with -1 starts at bit 16.
    ASSERT_GE(a, 16);
    ASSERT_NE(a, b);
    // The thread is joined before the wait, so both bits are already pending. Wait must then
    // return at once with bit a and leave bit b for the later calls.
    std::thread other([&] { Signal(me, (1UL << a) | (1UL << b)); });
    other.join();
    EXPECT_EQ(Wait(1UL << a), 1UL << a);
    EXPECT_EQ(SetSignal(0, 0) & (1UL << b), 1UL << b);
    EXPECT_EQ(Wait(1UL << b), 1UL << b);
    FreeSignal(a);
    FreeSignal(b);
}

TEST(WaitSelect, ReturnsOnASignalOrOnAReadyDescriptor) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Task* me = FindTask(nullptr);
    LONG bit = AllocSignal(-1);

    // The signal may come before WaitSelect or during it; the result has to be the same. A return
    // of 0 means that no descriptor is ready, and the mask tells which signals ended the wait.
    std::thread other([&] { Signal(me, 1UL << bit); });
    SocketSet read_set;
    socket_set_zero(&read_set);
    ASSERT_TRUE(socket_set_add(&read_set, fds[0]));
    // The mask goes both ways: the awaited signals on entry, the received ones on return. It has
    // to be filled again before each call.
    ULONG mask = 1UL << bit;
    EXPECT_EQ(WaitSelect(fds[0] + 1, &read_set, nullptr, nullptr, nullptr, &mask), 0);
    EXPECT_EQ(mask, 1UL << bit);
    other.join();

    ASSERT_EQ(write(fds[1], "x", 1), 1);
    // The set is overwritten with the answer as well, so it is built anew before the next wait.
    socket_set_zero(&read_set);
    ASSERT_TRUE(socket_set_add(&read_set, fds[0]));
    mask = 1UL << bit;
    EXPECT_EQ(WaitSelect(fds[0] + 1, &read_set, nullptr, nullptr, nullptr, &mask), 1);
    EXPECT_TRUE(socket_set_has(&read_set, fds[0]));
    EXPECT_EQ(mask, 0u);

    // The byte written above is still unread, so without this forced failure the wait would find
    // the descriptor ready and return 1.
    fail_next_waits(1, EBADF);
    mask = 1UL << bit;
    EXPECT_EQ(WaitSelect(fds[0] + 1, &read_set, nullptr, nullptr, nullptr, &mask), -1);
    EXPECT_EQ(errno, EBADF);
    FreeSignal(bit);
    close(fds[0]);
    close(fds[1]);
}

// A host signal's handler may interrupt the poll after the wait has taken the awaited signals;
// they are the wait's answer all the same, not lost.
TEST(WaitSelect, SignalsTakenBeforeAnInterruptedPollAreKept) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Task* me = FindTask(nullptr);
    const LONG bit = AllocSignal(-1);
    // The signal is pending before the wait begins, so the wait takes it first and only then meets
    // the interrupted poll.
    Signal(me, 1UL << bit);
    interrupt_next_polls(1);
    SocketSet read_set;
    socket_set_zero(&read_set);
    ASSERT_TRUE(socket_set_add(&read_set, fds[0]));
    timeval_amiga bound{1, 0}; // a wait whose signal went would end only here
    ULONG mask = 1UL << bit;
    EXPECT_EQ(WaitSelect(fds[0] + 1, &read_set, nullptr, nullptr, &bound, &mask), 0);
    // Running into the time-out would also return 0. The mask is what shows that the signal was
    // kept.
    EXPECT_EQ(mask, 1UL << bit);
    FreeSignal(bit);
    close(fds[0]);
    close(fds[1]);
}

// A wait spins before it sleeps. With a spin that never ends, whatever comes while the waiter
// spins must end the wait through the spin's own look (a spin blind to it never returns), and
// the wait must report it as a sleeping wait would.
TEST(WaitSpin, WhatComesDuringTheSpinEndsTheWait) {
    struct SpinFor {
        // This initializer runs before the constructor's body, so it saves the old spin time
        // before the new one is set. The destructor restores it even when an ASSERT leaves the
        // test early.
        int64_t old = wait_spin_us();
        explicit SpinFor(int64_t us) { set_wait_spin_us(us); }
        ~SpinFor() { set_wait_spin_us(old); }
    } unbounded(int64_t(3600) * 1000000);
    enum Kind { WAIT_SIGNAL, SELECT_SIGNAL, SELECT_DESCRIPTOR };
    const struct {
        Kind kind;
        const char* name;
    } cases[] = {{WAIT_SIGNAL, "a signal in Wait"},
                 {SELECT_SIGNAL, "a signal in WaitSelect"},
                 {SELECT_DESCRIPTOR, "a descriptor in WaitSelect"}};
    Task* me = FindTask(nullptr);
    const LONG awaited = AllocSignal(-1);
    const LONG other = AllocSignal(-1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread sender([&] {
            // Nothing is sent until the main task is inside its wait, so the event meets the spin
            // and not the check before it.
            while (!task_is_waiting(me))
                std::this_thread::yield();
            if (c.kind == SELECT_DESCRIPTOR)
                ASSERT_EQ(write(fds[1], "x", 1), 1);
            else
                Signal(me, (1UL << awaited) | (1UL << other));
        });
        if (c.kind == WAIT_SIGNAL) {
            EXPECT_EQ(Wait(1UL << awaited), 1UL << awaited);
        } else {
            SocketSet read_set;
            socket_set_zero(&read_set);
            ASSERT_TRUE(socket_set_add(&read_set, fds[0]));
            ULONG mask = 1UL << awaited;
            const bool by_descriptor = c.kind == SELECT_DESCRIPTOR;
            EXPECT_EQ(WaitSelect(fds[0] + 1, &read_set, nullptr, nullptr, nullptr, &mask),
                      by_descriptor ? 1 : 0);
            // The pipe stays empty in the signal case, so its descriptor must be gone from the
            // returned set.
            EXPECT_EQ(socket_set_has(&read_set, fds[0]), by_descriptor);
            EXPECT_EQ(mask, by_descriptor ? 0 : 1UL << awaited);
        }
        sender.join();
        if (c.kind == SELECT_DESCRIPTOR) {
            char x;
            // Takes the byte out again, so the descriptor does not stay ready.
            ASSERT_EQ(read(fds[0], &x, 1), 1);
        } else {
            // SetSignal returns the signals as they were before the change, so one call both
            // proves that the other signal is still pending and clears it for the next case.
            EXPECT_EQ(SetSignal(0, 1UL << other) & (1UL << other), 1UL << other)
                << "a signal the wait did not ask for stays";
        }
    }
    FreeSignal(awaited);
    FreeSignal(other);
    close(fds[0]);
    close(fds[1]);
}

// Signal writes a task's wake-up descriptor only while the task sleeps: a task signalled while
// it runs or spins finds the bit at its next look and is spared the write and the drain. The
// hand-over must lose no wake-up either way, sleeping at once or after a spin, in Wait and in
// WaitSelect (a lost one hangs the ping-pong).
TEST(WaitSleep, OnlyASleepingTaskIsWokenAndNoWakeUpIsLost) {
    Task* me = FindTask(nullptr);
    const LONG bit = AllocSignal(-1);
    Signal(me, 1UL << bit);
    pollfd wakeup{task_wakeup_fd(me), POLLIN, 0};
    EXPECT_EQ(poll(&wakeup, 1, 0), 0) << "a task that was not asleep was woken";
    EXPECT_EQ(Wait(1UL << bit), 1UL << bit);
    FreeSignal(bit);

    const int64_t old_spin = wait_spin_us();
    for (const int64_t spin : {int64_t(0), WAIT_SPIN_US}) {
        for (const bool select : {false, true}) {
            SCOPED_TRACE(std::string(select ? "WaitSelect" : "Wait") + ", spin " +
                         std::to_string(spin));
            set_wait_spin_us(spin);
            const ULONG ping = 1UL << 16; // the partner's own task uses no other
            const LONG pong_bit = AllocSignal(-1);
            const ULONG pong = 1UL << pong_bit;
            auto wait_for = [select](ULONG signal) {
                if (!select) return Wait(signal);
                ULONG mask = signal;
                WaitSelect(0, nullptr, nullptr, nullptr, nullptr, &mask);
                return mask;
            };
            constexpr int ROUNDS = 20000;
            std::atomic<Task*> partner{nullptr};
            // A task's record goes with its thread: it may not end while a Signal to it runs.
            std::atomic<bool> may_end{false};
            std::thread thread([&] {
                partner = FindTask(nullptr);
                for (int i = 0; i < ROUNDS; ++i) {
                    while (wait_for(ping) == 0) {
                    }
                    Signal(me, pong);
                }
                while (!may_end)
                    std::this_thread::yield();
            });
            while (partner.load() == nullptr)
                std::this_thread::yield();
            for (int i = 0; i < ROUNDS; ++i) {
                Signal(partner, ping);
                while (wait_for(pong) == 0) {
                }
            }
            may_end = true;
            thread.join();
            FreeSignal(pong_bit);
        }
    }
    set_wait_spin_us(old_spin);
}

// A test's settle() takes a task seen idle for one that has done all it was given: from the
// signal on, the task must not look idle before it has come out of its wait and waited again.
// The window is short, so the hand-over is repeated many times, for each kind of wait.
TEST(TaskIsIdle, NotBetweenTakingTheSignalAndLeavingTheWait) {
    for (const bool select : {false, true}) {
        SCOPED_TRACE(select ? "WaitSelect" : "Wait");
        std::atomic<Task*> waiter{nullptr};
        std::atomic<int> handled{0};
        std::atomic<bool> stop{false};
        // A task's record goes with its thread: it may not end while a Signal to it runs.
        std::atomic<bool> may_end{false};
        const ULONG bit = SIGBREAKF_CTRL_C;
        std::thread task([&] {
            waiter = FindTask(nullptr);
            while (!stop) {
                if (select) {
                    ULONG mask = bit;
                    WaitSelect(0, nullptr, nullptr, nullptr, nullptr, &mask);
                } else {
                    Wait(bit);
                }
                ++handled;
            }
            while (!may_end)
                std::this_thread::yield();
        });
        while (waiter.load() == nullptr)
            std::this_thread::yield();
        int mistaken = 0;
        for (int i = 1; i <= 20000; ++i) {
            while (!task_is_idle(waiter))
                std::this_thread::yield();
            if (handled.load() != i - 1) ++mistaken;
            Signal(waiter, bit);
        }
        EXPECT_EQ(mistaken, 0) << "times the task looked idle with a signal in hand";
        stop = true;
        Signal(waiter, bit);
        may_end = true;
        task.join();
    }
}

TEST(TimerDevice, ARequestReturnsWhenTheVirtualClockPassesIt) {
    VirtualClock& clock = use_virtual_clock();
    MsgPort* port = CreateMsgPort();
    auto* tr = reinterpret_cast<timerequest*>(CreateIORequest(port, sizeof(timerequest)));
    ASSERT_EQ(OpenDevice("timer.device", UNIT_VBLANK, &tr->tr_node, 0), 0);
    EClockVal before, after;
    EXPECT_EQ(ReadEClock(&before), ECLOCK_FREQUENCY);

    tr->tr_node.io_Command = TR_ADDREQUEST;
    tr->tr_time = {2, 0};
    SendIO(&tr->tr_node);
    // The request runs for 2 s, or 2000000 microseconds. This step stops one short of that, and
    // the next one reaches it exactly.
    clock.advance_us(1999999);
    EXPECT_EQ(GetMsg(port), nullptr);
    clock.advance_us(1);
    // WaitIO also takes the finished request off the reply port, which has to happen before the
    // request is sent again.
    EXPECT_EQ(WaitIO(&tr->tr_node), 0);
    ReadEClock(&after);
    // Two seconds give 2000000 ticks, one per microsecond. The unsigned difference holds even if
    // the low word wraps in between.
    EXPECT_EQ(after.ev_lo - before.ev_lo, 2000000u);

    SendIO(&tr->tr_node);
    // The clock stands still here, so the abort is what ends the request. WaitIO must still
    // collect it before it may be freed.
    AbortIO(&tr->tr_node);
    EXPECT_EQ(WaitIO(&tr->tr_node), IOERR_ABORTED);
    EXPECT_EQ(clock.pending_timers(), 0u);
    CloseDevice(&tr->tr_node);
    DeleteIORequest(&tr->tr_node);
    DeleteMsgPort(port);
    use_host_clock();
}

TEST(DateStamp, FollowsTheVirtualClockInLocalTime) {
    VirtualClock& clock = use_virtual_clock(252460800 + 86400 + 61); // 1978-01-02 00:01:01 UTC
    clock.set_local_offset(-3600);
    DateStamp ds;
    DateStampNow(&ds);
    // One day and 61 s after the start of 1978, less 3600 s, leaves 82861 s. That is day 0, minute
    // 1381 (23 * 60 + 1) and 1 s over, or 50 ticks at 50 a second.
    EXPECT_EQ(ds.ds_Days, 0);
    EXPECT_EQ(ds.ds_Minute, 23 * 60 + 1);
    EXPECT_EQ(ds.ds_Tick, 50);
    use_host_clock();
}

TEST(DosList, NamesAreUniquePerKindAndLookupsIgnoreCase) {
    DosList* a = MakeDosEntry("Work", DLT_VOLUME);
    DosList* b = MakeDosEntry("WORK", DLT_VOLUME);
    DosList* d = MakeDosEntry("work", DLT_DEVICE);
    DosList* list = LockDosList(LDF_ALL | LDF_WRITE);
    EXPECT_TRUE(AddDosEntry(a));
    EXPECT_FALSE(AddDosEntry(b));
    EXPECT_EQ(IoErr(), ERROR_OBJECT_EXISTS);
    EXPECT_TRUE(AddDosEntry(d)) << "a device may share a volume's name";
    // The name ends at the colon, so a whole path can be looked up. The flags pick the kind, which
    // tells the volume from the device of the same name.
    EXPECT_EQ(FindDosEntry(list, "wOrK:some/dir", LDF_VOLUMES), a);
    EXPECT_EQ(FindDosEntry(list, "work", LDF_DEVICES), d);

    // While the list is locked for writing, another task cannot even try to read it.
    std::thread other([] { EXPECT_EQ(AttemptLockDosList(LDF_DEVICES | LDF_READ), nullptr); });
    // The thread is joined while the write lock is still held. That works because an attempt fails
    // at once and does not wait for the lock.
    other.join();
    // The second volume was refused and is not in the list, so just two entries are removed while
    // all three are freed.
    RemDosEntry(a);
    RemDosEntry(d);
    UnLockDosList(LDF_ALL | LDF_WRITE);
    FreeDosEntry(a);
    FreeDosEntry(b);
    FreeDosEntry(d);
}

TEST(Memory, TypeOfMemKnowsOnlyOurOwnAllocations) {
    auto* block = static_cast<char*>(AllocVec(100, MEMF_PUBLIC));
    EXPECT_EQ(TypeOfMem(block), MEMF_PUBLIC);
    // The block covers offsets 0 to 99, so offset 100 is the first address outside it.
    EXPECT_EQ(TypeOfMem(block + 99), MEMF_PUBLIC);
    EXPECT_EQ(TypeOfMem(block + 100), 0u);
    int on_stack = 0;
    EXPECT_EQ(TypeOfMem(&on_stack), 0u);
    APTR pool = CreatePool(MEMF_PUBLIC, 32768, 8192);
    void* pooled = AllocPooled(pool, 40);
    EXPECT_EQ(TypeOfMem(pooled), MEMF_PUBLIC);
    DeletePool(pool);
    // Here and after FreeVec the old pointer serves as a mere address to ask about; nothing is
    // read through it.
    EXPECT_EQ(TypeOfMem(pooled), 0u) << "a deleted pool's memory is gone";
    FreeVec(block);
    EXPECT_EQ(TypeOfMem(block), 0u);
    // The fault covers one allocation, so the first AllocVec fails and the second succeeds.
    fail_next_allocations(1);
    EXPECT_EQ(AllocVec(8, 0), nullptr);
    void* fine = AllocVec(8, 0);
    EXPECT_NE(fine, nullptr);
    FreeVec(fine);
}

TEST(Requester, IsAnsweredByTheFrontEndWithoutBlockingItsOwner) {
    // The body is a format string, so %% comes out as a single percent sign. The bar separates the
    // gadget labels.
    EasyStruct es{sizeof(EasyStruct), 0, "NFS0: NFS", "100%% sure", "Retry|Cancel"};
    Window* window = BuildEasyRequestArgs(nullptr, &es, 0, nullptr);
    ASSERT_NE(window, nullptr);
    // While no gadget has been chosen, a call that does not wait returns -2.
    EXPECT_EQ(SysReqHandler(window, nullptr, false), -2);
    std::vector<RequesterView> open = open_requesters();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].title, "NFS0: NFS");
    EXPECT_EQ(open[0].body, "100% sure");
    EXPECT_EQ(open[0].gadgets, (std::vector<std::string>{"Retry", "Cancel"}));
    // Gadgets are numbered as in Intuition: the rightmost is 0 and the others count from 1 at the
    // left. The answer 0 is thus Cancel.
    std::thread front_end([window] { EXPECT_TRUE(answer_requester(window, 0)); });
    front_end.join();
    // The answer comes from another thread, yet it must wake the owner through the signal of the
    // window's port.
    EXPECT_EQ(Wait(1UL << window->UserPort->mp_SigBit), 1UL << window->UserPort->mp_SigBit);
    EXPECT_EQ(SysReqHandler(window, nullptr, false), 0);
    FreeSysRequest(window);
    EXPECT_TRUE(open_requesters().empty());
    EXPECT_FALSE(answer_requester(window, 1));
}

TEST(Assertion, AProcessReportsThroughItsHookAndStopsForGood) {
    std::atomic<int> reported{0};
    std::string expression;
    Process* process = CreateNewProc("asserting", [&] {
        set_assertion_hook([&](const char*, int line, const char* expr) {
            expression = expr;
            // The line is stored last. The atomic store publishes the plain string written before
            // it, so the test thread may read the string once it has seen 42.
            reported = line;
        });
        __assert_fail("x > 0", "lib.c", 42, "f");
    });
    // The hook runs before the process stops, so a process seen waiting has already made its
    // report.
    while (!task_is_waiting(&process->pr_Task))
        std::this_thread::yield();
    EXPECT_EQ(reported.load(), 42);
    EXPECT_EQ(expression, "x > 0");
    EXPECT_FALSE(process_has_ended(process)) << "it waits for ever, answering nothing";
}

} // namespace
