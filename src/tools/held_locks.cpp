#include "tools/held_locks.h"

#include <algorithm>

LONG unlock(MsgPort* port, BPTR lock) {
    PacketResult r = send_packet(port, ACTION_FREE_LOCK, {lock});
    return r.res1 == DOSFALSE ? static_cast<LONG>(r.res2) : 0;
}

void HeldLocks::add(BPTR lock) {
    if (lock != 0) locks_.push_back(lock);
}

LONG HeldLocks::release(MsgPort* port, BPTR lock) {
    auto found = std::find(locks_.begin(), locks_.end(), lock);
    if (lock == 0 || found == locks_.end()) return 0;
    locks_.erase(found);
    return unlock(port, lock);
}

LONG HeldLocks::release_all(MsgPort* port) {
    LONG first_error = 0;
    while (!locks_.empty()) {
        BPTR lock = locks_.back();
        locks_.pop_back();
        LONG error = unlock(port, lock);
        if (first_error == 0) first_error = error;
    }
    return first_error;
}
