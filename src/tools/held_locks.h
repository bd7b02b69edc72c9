// The locks the shell holds on its volume (its current directory and whatever a command keeps
// between calls). The handler refuses to end while any lock is out, so ending the shell gives
// them all back first.
#pragma once

#include "platform/host_dos.h"

#include <vector>

// Gives one lock back to the handler (ACTION_FREE_LOCK, as UnLock does); returns its error.
LONG unlock(MsgPort* port, BPTR lock);

class HeldLocks {
  public:
    void add(BPTR lock);
    // Frees one of the held locks (a lock not held, or 0, is left alone); returns its error.
    LONG release(MsgPort* port, BPTR lock);
    // Frees every lock, newest first, and forgets them all even when the handler refuses one;
    // returns the first error.
    LONG release_all(MsgPort* port);
    bool empty() const { return locks_.empty(); }

  private:
    std::vector<BPTR> locks_;
};
