// Records handed to a handler by BPTR (InfoData, FileInfoBlock) must be longword aligned, as
// AllocVec memory is; this owns one such record.
#pragma once

#include "platform/exec.h"

#include <memory>

struct FreeVecDeleter {
    void operator()(void* memory) const { FreeVec(memory); }
};

template <typename T> using DosBlock = std::unique_ptr<T, FreeVecDeleter>;

// A cleared record; empty when memory runs out.
template <typename T> DosBlock<T> alloc_dos_block() {
    return DosBlock<T>(static_cast<T*>(AllocVec(sizeof(T), MEMF_PUBLIC | MEMF_CLEAR)));
}
