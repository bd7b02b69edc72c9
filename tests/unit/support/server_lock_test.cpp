// The integration tests' server lock: a test that waits to take the server alone is not passed
// by sharers that come after it.
#include "support/server_lock.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The requests /proc/locks shows blocked on the file (its lines beginning "N: ->").
int blocked_on(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    int blocked = 0;
    for (std::string line; std::getline(locks, line);)
        if (line.find(" -> ") != std::string::npos && line.find(id) != std::string::npos)
            ++blocked;
    return blocked;
}

bool wait_until(const std::function<bool()>& done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done())
        if (std::chrono::steady_clock::now() > limit) return false;
        else std::this_thread::yield();
    return true;
}

TEST(ServerLock, ASharerThatComesAfterAWaitingTakerAloneWaitsBehindIt) {
    const std::string server = (fresh_test_folder() / "export").string();
    std::mutex m;
    std::vector<std::string> order;
    auto note = [&](const std::string& who) {
        std::lock_guard<std::mutex> g(m);
        order.push_back(who);
    };

    auto first = std::make_unique<ServerLock>();
    ASSERT_EQ(first->take(server, ServerLock::Use::share), "");
    std::thread alone([&] {
        ServerLock l;
        EXPECT_EQ(l.take(server, ServerLock::Use::alone), "");
        note("alone");
    });
    // The taker alone waits for the lock, holding the turnstile.
    EXPECT_TRUE(wait_until([&] { return blocked_on(server + ".lock") == 1; }));
    std::thread later([&] {
        ServerLock l;
        EXPECT_EQ(l.take(server, ServerLock::Use::share), "");
        note("later sharer");
    });
    // The later sharer waits at the turnstile, though the lock is only shared yet.
    EXPECT_TRUE(wait_until([&] { return blocked_on(server + ".turnstile") == 1; }));
    first.reset();
    alone.join();
    later.join();
    EXPECT_EQ(order, (std::vector<std::string>{"alone", "later sharer"}));
}

} // namespace
