#include "tools/held_locks.h"

#include <algorithm>

LONG unlock(const DosClient& dos, BPTR lock) {
    PacketResult r = dos.UnLock(lock);
    return r.res1 == DOSFALSE ? static_cast<LONG>(r.res2) : 0;
}

void HeldLocks::add(BPTR lock) {
    if (lock != 0) locks_.push_back(lock);
}

LONG HeldLocks::release(const DosClient& dos, BPTR lock) {
    auto found = std::find(locks_.begin(), locks_.end(), lock);
    if (lock == 0 || found == locks_.end()) return 0;
    locks_.erase(found);
    return unlock(dos, lock);
}

LONG HeldLocks::release_all(const DosClient& dos) {
    LONG first_error = 0;
    while (!locks_.empty()) {
        BPTR lock = locks_.back();
        locks_.pop_back();
        LONG error = unlock(dos, lock);
        if (first_error == 0) first_error = error;
    }
    return first_error;
}
