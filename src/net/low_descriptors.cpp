#include "net/low_descriptors.h"

#include "platform/bsdsocket.h"

#include <fcntl.h>
#include <unistd.h>

namespace {
// Made with the process, so that the lowest numbers are still free to be held.
LowDescriptors reserve;
} // namespace

LowDescriptors& low_descriptors() {
    return reserve;
}

LowDescriptors::~LowDescriptors() {
    for (int fd : reserved_)
        close(fd);
}

int LowDescriptors::duplicate_below(int fd) {
    if (int low = fcntl(fd, F_DUPFD, 0); low >= 0) {
        if (low < SOCKET_SET_SIZE) return low;
        close(low);
    }
    std::lock_guard held(lock_);
    if (reserved_.empty()) return -1;
    int slot = reserved_.back();
    // dup2 puts the socket in the place of the /dev/null at once: the number is never free.
    if (dup2(fd, slot) < 0) return -1;
    reserved_.pop_back();
    return slot;
}

void LowDescriptors::refill() {
    std::lock_guard held(lock_);
    if (reserved_.size() >= RESERVED) return;
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return;
    if (null >= SOCKET_SET_SIZE) {
        close(null);
        return;
    }
    reserved_.push_back(null);
    while (reserved_.size() < RESERVED) {
        int fd = fcntl(null, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return;
        if (fd >= SOCKET_SET_SIZE) {
            close(fd);
            return;
        }
        reserved_.push_back(fd);
    }
}
