#include "net/handle_table.h"

#include <sys/stat.h>

const HandleEntry* HandleTable::trusted(const std::string& path, int64_t now_us) const {
    auto found = entries_.find(path);
    if (found == entries_.end()) return nullptr;
    if (now_us - found->second.stamp_us >= TRUST_US) return nullptr;
    return &found->second;
}

void HandleTable::remember(const std::string& path, const std::string& fh, const nfs_stat_64& attrs,
                           uint64_t generation, int64_t now_us) {
    if (generation != generation_ || fh.empty()) return;
    if (entries_.size() >= MAX_ENTRIES && entries_.find(path) == entries_.end()) entries_.clear();
    HandleEntry& entry = entries_[path];
    const bool directory = (attrs.nfs_mode & S_IFMT) == S_IFDIR;
    if (entry.fh != fh && directory && !entry.fh.empty()) drop(path + "/");
    entry.fh = fh;
    entry.attrs = attrs;
    entry.stamp_us = now_us;
}

void HandleTable::drop(std::string_view path) {
    const bool below_only = path.size() > 1 && path.back() == '/';
    std::string_view self = below_only ? path.substr(0, path.size() - 1) : path;
    if (!below_only) entries_.erase(std::string(self));
    if (self == "/") {
        entries_.clear();
        return;
    }
    // In path order what lies below "/a" follows "/a/" at once, up to the first key that does
    // not start with it.
    std::string below(self);
    below += '/';
    auto it = entries_.lower_bound(below);
    while (it != entries_.end() && it->first.compare(0, below.size(), below) == 0)
        it = entries_.erase(it);
}

void HandleTable::changed(std::string_view path, std::string_view also) {
    generation_ += 1;
    drop(path);
    if (!also.empty()) drop(also);
}
