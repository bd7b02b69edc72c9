// The integration tests' hold on the run's one NFS server. A test that only uses the server shares
// it; a test that stops, restarts or floods it takes it alone. The lock is the file beside the
// export (EXPORT.lock, flock(2)); the shell scripts take the same one (server_lock.sh).
//
// flock alone lets a steady stream of sharers starve a test that waits to take the server alone,
// which with the tests run in parallel is the common case. So every taker first passes a
// turnstile (EXPORT.turnstile, taken alone and let go once through): a test waiting for the lock
// alone holds the turnstile, and sharers that come after it queue behind it.
#pragma once

#include <string>

class ServerLock {
  public:
    enum class Use { share, alone };

    ServerLock() = default;
    ~ServerLock() { release(); }
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;

    // Waits for the lock; empty when taken, else what failed. Takes nothing when
    // CORVANE_NFS_LOCK_HELD is set: a script that holds the lock for its tests says so.
    std::string take(const std::string& export_dir, Use use);
    void release();

  private:
    int lock_ = -1;
};
