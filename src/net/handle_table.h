// The handle cache's table: the server's file handles and the attributes they came with, by
// path, each trusted for TRUST_US after the server gave it. Pure: the time is always an
// argument, nothing is asked of a clock or the server.
#pragma once

#include "net/nfs_client.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

struct HandleEntry {
    std::string fh;
    nfs_stat_64 attrs{};
    int64_t stamp_us = 0; // when the server gave it
    // The rights an ACCESS of this handle granted, and when.
    uint32_t granted = 0;
    int64_t granted_us = 0;
};

class HandleTable {
  public:
    static constexpr int64_t TRUST_US = 5'000'000;
    // Entries kept at most, but for those of one directory: past it, the table keeps only the
    // directory of the entry coming in (its entries, and those of the directories above it), so
    // that a listing larger than the table keeps every handle it gave for as long as they are
    // trusted.
    static constexpr size_t MAX_ENTRIES = 32768;

    // The entry of path while it is trusted at now_us; nullptr otherwise.
    [[nodiscard]] const HandleEntry* trusted(const std::string& path, int64_t now_us) const;
    // Keeps what a look-up that began at generation found, unless a namespace change came
    // since (it may describe the tree from before it). A directory whose handle changed drops
    // what was known below it.
    void remember(const std::string& path, const std::string& fh, const nfs_stat_64& attrs,
                  uint64_t generation, int64_t now_us);
    // What an ACCESS of path's handle fh granted at now_us; kept with the entry while it holds
    // that handle.
    void note_granted(const std::string& path, const std::string& fh, uint32_t granted,
                      int64_t now_us);
    // Whether an ACCESS of the entry's handle granted all of rights within the trust time.
    [[nodiscard]] bool grants(const std::string& path, uint32_t rights, int64_t now_us) const;
    // The entry of path and everything below it; "/a/" drops only what is below /a.
    void drop(std::string_view path);
    // A namespace change through the cache, at its start and again at its end: what it touches
    // is dropped, and the generation moves.
    void changed(std::string_view path, std::string_view also = {});
    [[nodiscard]] uint64_t generation() const { return generation_; }
    [[nodiscard]] size_t size() const { return entries_.size(); }

  private:
    void keep_only_beside(const std::string& path);

    // In path order, so that what lies below a path is one range.
    std::map<std::string, HandleEntry, std::less<>> entries_;
    uint64_t generation_ = 0;
    // The directory the table was last cut down to, while it may grow past the bound by its
    // entries alone.
    std::string kept_dir_;
};
