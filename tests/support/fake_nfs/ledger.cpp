#include "support/fake_nfs/ledger.h"

#include <gtest/gtest.h>

uint64_t CompletionLedger::open() {
    counts_.push_back(0);
    return counts_.size();
}

void CompletionLedger::complete(uint64_t id, const std::string& what) {
    uint8_t& count = counts_.at(id - 1);
    if (count < UINT8_MAX) ++count;
    if (count > 1)
        ADD_FAILURE() << "fake NFS: call #" << id << " (" << what << ") completed " << int(count)
                      << " times";
}

unsigned CompletionLedger::completions(uint64_t id) const {
    return counts_.at(id - 1);
}
