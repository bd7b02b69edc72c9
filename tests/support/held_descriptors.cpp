/*
 * Duplicates /dev/null until a copy lands at or past the limit, keeping the lower ones open until
 * destruction.
 */
#include "support/held_descriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

HeldDescriptors::HeldDescriptors(int below) {
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) {
        ADD_FAILURE() << "/dev/null cannot be opened";
        return;
    }
    held_.push_back(null);
    // F_DUPFD hands out the lowest free number, so this fills the gaps first.
    for (;;) {
        int fd = fcntl(null, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            ADD_FAILURE() << "no descriptor left below " << below;
            return;
        }
        // With below 10 and 0 to 2 already open, 3 to 9 stay held.
        if (fd >= below) {
            close(fd);
            break;
        }
        held_.push_back(fd);
    }
    // Here held_ contains only null; clearing it keeps the destructor from closing that number
    // again.
    if (null >= below) {
        close(null);
        held_.clear();
    }
}

HeldDescriptors::~HeldDescriptors() {
    for (int fd : held_)
        close(fd);
}
