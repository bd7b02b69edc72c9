// The locks the shell holds on its volume (its current directory and whatever a command keeps
// between calls). The handler refuses to end while any lock is out, so ending the shell gives
// them all back first.
#pragma once

#include "platform/dos_client.h"

#include <vector>

// Gives one lock back to the handler; returns its error.
LONG unlock(const DosClient& dos, BPTR lock);

class HeldLocks {
  public:
    void add(BPTR lock);
    // Frees one of the held locks (a lock not held, or 0, is left alone); returns its error.
    LONG release(const DosClient& dos, BPTR lock);
    // Frees every lock, newest first, and forgets them all even when the handler refuses one;
    // returns the first error.
    LONG release_all(const DosClient& dos);
    bool empty() const { return locks_.empty(); }

  private:
    std::vector<BPTR> locks_;
};
