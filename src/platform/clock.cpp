#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <iterator>
#include <memory>

namespace {

std::mutex clock_choice_lock;
std::unique_ptr<Clock> installed_clock;

int64_t steady_now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

Clock& platform_clock() {
    std::lock_guard guard(clock_choice_lock);
    if (!installed_clock) installed_clock = std::make_unique<HostClock>();
    return *installed_clock;
}

VirtualClock& use_virtual_clock(int64_t start_utc_seconds) {
    auto clock = std::make_unique<VirtualClock>(start_utc_seconds);
    VirtualClock& ref = *clock;
    std::lock_guard guard(clock_choice_lock);
    installed_clock = std::move(clock);
    return ref;
}

void use_host_clock() {
    std::lock_guard guard(clock_choice_lock);
    installed_clock = std::make_unique<HostClock>();
}

// ---- Host clock
// ----------------------------------------------------------------------------------

HostClock::HostClock() : thread_([this] { run(); }) {}

HostClock::~HostClock() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

int64_t HostClock::monotonic_us() {
    return steady_now_us();
}

int64_t HostClock::utc_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t HostClock::local_offset_seconds(int64_t utc_seconds) {
    time_t t = static_cast<time_t>(utc_seconds);
    tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

void HostClock::sleep_us(int64_t duration) {
    if (duration > 0) std::this_thread::sleep_for(std::chrono::microseconds(duration));
}

uint64_t HostClock::schedule(int64_t deadline_us, Callback callback) {
    std::lock_guard guard(lock_);
    uint64_t id = next_id_++;
    timers_.emplace(deadline_us, std::make_pair(id, std::move(callback)));
    changed_.notify_all();
    return id;
}

bool HostClock::cancel(uint64_t id) {
    std::lock_guard guard(lock_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.first == id) {
            timers_.erase(it);
            return true;
        }
    }
    return false;
}

void HostClock::run() {
    std::unique_lock held(lock_);
    while (!stopping_) {
        if (timers_.empty()) {
            changed_.wait(held);
            continue;
        }
        auto first = timers_.begin();
        int64_t now = steady_now_us();
        if (first->first > now) {
            changed_.wait_for(held, std::chrono::microseconds(first->first - now));
            continue;
        }
        Callback callback = std::move(first->second.second);
        timers_.erase(first);
        held.unlock();
        callback();
        held.lock();
    }
}

// ---- Virtual clock
// -------------------------------------------------------------------------------

VirtualClock::VirtualClock(int64_t start_utc_seconds)
    : now_us_(1000000), utc_base_us_(start_utc_seconds * 1000000 - 1000000) {}

int64_t VirtualClock::monotonic_us() {
    std::lock_guard guard(lock_);
    return now_us_;
}

int64_t VirtualClock::utc_us() {
    std::lock_guard guard(lock_);
    return utc_base_us_ + now_us_;
}

int64_t VirtualClock::local_offset_seconds(int64_t) {
    std::lock_guard guard(lock_);
    return local_offset_;
}

void VirtualClock::set_local_offset(int64_t seconds_east) {
    std::lock_guard guard(lock_);
    local_offset_ = seconds_east;
}

void VirtualClock::set_utc_seconds(int64_t utc_seconds) {
    std::lock_guard guard(lock_);
    utc_base_us_ = utc_seconds * 1000000 - now_us_;
}

void VirtualClock::set_sleepers_advance(bool on) {
    std::lock_guard guard(lock_);
    sleepers_advance_ = on;
}

void VirtualClock::sleep_us(int64_t duration) {
    std::unique_lock held(lock_);
    int64_t wake = now_us_ + (duration > 0 ? duration : 0);
    if (sleepers_advance_) {
        if (wake > now_us_) {
            now_us_ = wake;
            fire_due(held);
        }
        return;
    }
    auto entry = sleepers_.insert(wake);
    changed_.notify_all();
    changed_.wait(held, [&] { return now_us_ >= wake; });
    sleepers_.erase(entry);
}

uint64_t VirtualClock::schedule(int64_t deadline_us, Callback callback) {
    std::lock_guard guard(lock_);
    uint64_t id = next_id_++;
    timers_.emplace(deadline_us, std::make_pair(id, std::move(callback)));
    changed_.notify_all();
    return id;
}

bool VirtualClock::cancel(uint64_t id) {
    std::lock_guard guard(lock_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.first == id) {
            timers_.erase(it);
            changed_.notify_all();
            return true;
        }
    }
    return false;
}

void VirtualClock::advance_us(int64_t duration) {
    std::unique_lock held(lock_);
    now_us_ += duration > 0 ? duration : 0;
    fire_due(held);
    changed_.notify_all();
}

// Runs every timer whose deadline has passed, earliest first, without the lock held.
void VirtualClock::fire_due(std::unique_lock<std::mutex>& held) {
    while (!timers_.empty() && timers_.begin()->first <= now_us_) {
        Callback callback = std::move(timers_.begin()->second.second);
        timers_.erase(timers_.begin());
        held.unlock();
        callback();
        held.lock();
    }
}

size_t VirtualClock::pending_timers() {
    std::lock_guard guard(lock_);
    return timers_.size();
}

void VirtualClock::wait_for_pending_timers(size_t n) {
    std::unique_lock held(lock_);
    changed_.wait(held, [&] { return timers_.size() >= n; });
}

void VirtualClock::wait_for_sleepers(size_t n) {
    std::unique_lock held(lock_);
    changed_.wait(held, [&] {
        return size_t(std::distance(sleepers_.upper_bound(now_us_), sleepers_.end())) >= n;
    });
}
