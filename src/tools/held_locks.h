// The locks the shell holds on its volume (its current directory and whatever a command keeps
// between calls). The handler refuses to end while any lock is out, so ending the shell gives
// them all back first.
#pragma once

#include "platform/host_dos.h"

#include <vector>

class HeldLocks {
  public:
    void add(BPTR lock);
    // Frees every lock, newest first, and forgets them all even when the handler refuses one;
    // returns the first error.
    LONG release_all(MsgPort* port);
    bool empty() const { return locks_.empty(); }

  private:
    std::vector<BPTR> locks_;
};
