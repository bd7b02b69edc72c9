// The platform clock. Everything that reads time or waits for it (DateStamp, Delay, the timer
// device, the E-clock) goes through the clock in force, so a test can run a handler on a virtual
// clock that only moves when the test advances it.
#pragma once

#include "platform/types.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

class Clock {
  public:
    using Callback = std::function<void()>;
    virtual ~Clock() = default;
    // Monotonic microseconds; the E-clock and the timer device count on it.
    virtual int64_t monotonic_us() = 0;
    // Wall-clock time: microseconds since 1970-01-01 UTC.
    virtual int64_t utc_us() = 0;
    // Offset of local time east of UTC at the given UTC second, for DateStamp.
    virtual int64_t local_offset_seconds(int64_t utc_seconds) = 0;
    // Blocks the calling thread for the given time.
    virtual void sleep_us(int64_t duration) = 0;
    // Runs the callback once the monotonic time reaches the deadline; the callback runs on a
    // thread of the clock's and must not block. Returns an id for cancel().
    virtual uint64_t schedule(int64_t deadline_us, Callback callback) = 0;
    // True when the callback had not run yet and now never will.
    virtual bool cancel(uint64_t id) = 0;
};

// The clock in force; the host clock unless a test installed a virtual one.
Clock& platform_clock();

// Real time from the host, local time from the host's zone.
class HostClock final : public Clock {
  public:
    HostClock();
    ~HostClock() override;
    int64_t monotonic_us() override;
    int64_t utc_us() override;
    int64_t local_offset_seconds(int64_t utc_seconds) override;
    void sleep_us(int64_t duration) override;
    uint64_t schedule(int64_t deadline_us, Callback callback) override;
    bool cancel(uint64_t id) override;

  private:
    void run();
    std::mutex lock_;
    std::condition_variable changed_;
    std::multimap<int64_t, std::pair<uint64_t, Callback>> timers_;
    uint64_t next_id_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

// Time that moves only when advance() is called. Timers fire, in deadline order, on the thread
// that advances; sleepers wake when their time has come. By default a sleeper moves the clock
// itself (a Delay then costs no real time and needs no test step); a test that wants to act
// while a task sleeps turns that off and advances by hand.
class VirtualClock final : public Clock {
  public:
    // Starts at the given UTC second (default 2026-01-01 00:00 UTC) with local time = UTC.
    explicit VirtualClock(int64_t start_utc_seconds = 1767225600);
    int64_t monotonic_us() override;
    int64_t utc_us() override;
    int64_t local_offset_seconds(int64_t utc_seconds) override;
    void sleep_us(int64_t duration) override;
    uint64_t schedule(int64_t deadline_us, Callback callback) override;
    bool cancel(uint64_t id) override;

    void advance_us(int64_t duration);
    void advance_seconds(int64_t seconds) { advance_us(seconds * 1000000); }
    void set_local_offset(int64_t seconds_east);
    void set_utc_seconds(int64_t utc_seconds); // moves the wall clock only
    void set_sleepers_advance(bool on);

    size_t pending_timers();
    // Block until at least n timers are pending, or n threads sleep towards a time still to
    // come; used to know that a task has reached the point where it waits for time.
    void wait_for_pending_timers(size_t n);
    void wait_for_sleepers(size_t n);

  private:
    void fire_due(std::unique_lock<std::mutex>& held);
    std::mutex lock_;
    std::condition_variable changed_;
    int64_t now_us_ = 0;
    int64_t utc_base_us_;
    int64_t local_offset_ = 0;
    bool sleepers_advance_ = true;
    std::multiset<int64_t> sleepers_; // wake times of the threads in sleep_us
    std::multimap<int64_t, std::pair<uint64_t, Callback>> timers_;
    uint64_t next_id_ = 1;
};

// Installs a fresh virtual clock for the whole process and returns it; use_host_clock() goes
// back. Only switch while no handler runs.
VirtualClock& use_virtual_clock(int64_t start_utc_seconds = 1767225600);
void use_host_clock();
