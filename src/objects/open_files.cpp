#include "objects/open_files.h"

OpenFile* find_open_file(HandlerState& hs, SIPTR file) {
    if (file == 0) return nullptr;
    for (OpenFile* f = hs.open_files; f; f = f->next)
        if (reinterpret_cast<SIPTR>(f) == file) return f;
    return nullptr;
}

bool any_uncommitted(const HandlerState& hs) {
    for (const OpenFile* f = hs.open_files; f; f = f->next)
        if (f->handle && f->uncommitted) return true;
    return false;
}
