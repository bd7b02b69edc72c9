// A time limit for a command that waits (Wait, Watch SECONDS): one request at timer.device on
// the calling task's own port, so that the command waits for it together with its other
// signals and a break, and so that the time is the platform clock's (the virtual one in tests).
#pragma once

#include "platform/devices.h"

class CommandTimer {
  public:
    // Opens timer.device; ok() tells whether that worked.
    CommandTimer();
    // Takes back a request still out.
    ~CommandTimer();
    CommandTimer(const CommandTimer&) = delete;
    CommandTimer& operator=(const CommandTimer&) = delete;

    bool ok() const { return open_; }
    // Starts the time limit; it ends seconds from now.
    void start(ULONG seconds);
    // The signal that the request's return sets, to wait for beside others.
    ULONG signal() const;
    // Whether the time started has run out; the returned request is taken off the port.
    bool expired();

  private:
    MsgPort* port_ = nullptr;
    timerequest* request_ = nullptr;
    bool open_ = false;
    bool out_ = false;
};
