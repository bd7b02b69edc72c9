// A look at what the NFS client library writes to its sockets. libnfs 4.0.0 has no statistics
// hook, and all its TCP writes go through send(); this program supplies send() itself (a
// plain forward to the system's sendto with no address, which is what send is) and shows the
// bytes actually sent to the observer in force on the calling thread. With no observer in
// force, which is every send outside a call into the library, nothing else happens.
#pragma once

#include <cstddef>

class SendObserver {
  public:
    // Runs inside the library's send, after the bytes left: only look, never call the library.
    virtual void on_sent(int fd, const void* data, size_t length) noexcept = 0;

  protected:
    ~SendObserver() = default;
};

// Puts an observer (or none) in force on this thread for the scope's life; scopes nest.
class ObservedSends {
  public:
    explicit ObservedSends(SendObserver* observer) noexcept;
    ~ObservedSends();
    ObservedSends(const ObservedSends&) = delete;
    ObservedSends& operator=(const ObservedSends&) = delete;

  private:
    SendObserver* previous_;
};
