// A process with many files open: every free descriptor below a number is held open, so the
// next descriptor the process gets is that number or higher. Closed again with the object.
#pragma once

#include <vector>

class HeldDescriptors {
  public:
    explicit HeldDescriptors(int below);
    ~HeldDescriptors();
    HeldDescriptors(const HeldDescriptors&) = delete;
    HeldDescriptors& operator=(const HeldDescriptors&) = delete;

  private:
    std::vector<int> held_;
};
