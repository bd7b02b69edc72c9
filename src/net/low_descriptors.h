// The wait's descriptor sets hold SOCKET_SET_SIZE descriptors, while on the host sockets share
// their numbers with the files of the whole process, so a process with many files open gets
// sockets above the sets. Numbers below them are held on /dev/null from the start of the
// process, for sockets to be moved to when no lower number is free any more.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

class LowDescriptors {
  public:
    LowDescriptors() { refill(); }
    ~LowDescriptors();
    LowDescriptors(const LowDescriptors&) = delete;
    LowDescriptors& operator=(const LowDescriptors&) = delete;

    // A duplicate of fd below the sets, the lowest free number or a reserved one; -1 when there
    // is none.
    int duplicate_below(int fd);

    // Tops the reserve up from the lowest free numbers; a socket closed since gave its back.
    void refill();

  private:
    // One socket per handler process at a time; a few handlers may run in one host process.
    static constexpr std::size_t RESERVED = 8;
    std::mutex lock_;
    std::vector<int> reserved_;
};

// The process's one reserve, made at start-up.
LowDescriptors& low_descriptors();
