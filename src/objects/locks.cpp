#include "objects/locks.h"

LockEntry* find_lock(HandlerState& hs, BPTR lock) {
    if (lock == 0) return nullptr;
    for (LockEntry* entry = hs.locks; entry; entry = entry->next)
        if (MKBADDR(&entry->lock) == lock) return entry;
    return nullptr;
}
