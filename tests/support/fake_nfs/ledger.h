// Counts the callbacks of every call a context accepted, so that a call completed twice fails the
// running test at once, with what the call was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CompletionLedger {
  public:
    // A new call; ids count from 1.
    uint64_t open();
    // One callback of the call. The second one for the same id is a test failure.
    void complete(uint64_t id, const std::string& what);
    unsigned completions(uint64_t id) const;

  private:
    std::vector<uint8_t> counts_; // by id - 1
};
