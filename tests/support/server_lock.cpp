/*
 * Guards an export directory with blocking flock calls on files named after it, held shared or
 * exclusively until the descriptor is closed.
 */
#include "support/server_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int locked(const std::string& path, int how, std::string& error) {
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return -1;
    }
    int taken;
    while ((taken = flock(fd, how)) != 0 && errno == EINTR) {
    }
    if (taken != 0) {
        error = path + ": flock: " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string ServerLock::take(const std::string& export_dir, Use use) {
    // Another descriptor's flock conflicts even within one process, so an old lock would block the
    // new one.
    release();
    const char* held = std::getenv("CORVANE_NFS_LOCK_HELD");
    if (held && *held) return {};
    std::string error;
    // An exclusive taker keeps the turnstile while it waits, so later sharers queue behind it and
    // cannot starve it.
    int turnstile = locked(export_dir + ".turnstile", LOCK_EX, error);
    if (turnstile < 0) return error;
    lock_ = locked(export_dir + ".lock", use == Use::alone ? LOCK_EX : LOCK_SH, error);
    close(turnstile);
    return error;
}

void ServerLock::release() {
    if (lock_ >= 0) close(lock_);
    lock_ = -1;
}
