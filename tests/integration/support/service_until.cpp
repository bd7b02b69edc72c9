/*
 * Drives an NFS context from the calling thread, polling its socket and passing the events on,
 * until the caller's condition holds, the limit passes or the context fails.
 */
#include "integration/support/service_until.h"

#include <poll.h>

bool service_until(NfsContext& c, const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        int revents = 0;
        if (int fd = c.get_fd(); fd >= 0) {
            int wanted = c.which_events();
            pollfd p{fd,
                     short((wanted & NFS_POLLIN_EVENT ? POLLIN : 0) |
                           (wanted & NFS_POLLOUT_EVENT ? POLLOUT : 0)),
                     0};
            if (poll(&p, 1, 100) > 0)
                revents = (p.revents & (POLLIN | POLLHUP | POLLERR) ? NFS_POLLIN_EVENT : 0) |
                          (p.revents & POLLOUT ? NFS_POLLOUT_EVENT : 0);
        }
        // The callback that completes the work may have run before the error, so done() decides
        // the result.
        if (c.service(revents) < 0) return done();
    }
    return true;
}
