/*
 * Caches file handles, attributes and access rights by path in one ordered map. A walk reads the
 * generation when it begins and hands it back to remember, which refuses the result once changed
 * has moved the number on. Reads go through trusted, which checks age but erases nothing, so an
 * expired entry stays until it is overwritten, dropped or cut away.
 */
#include "net/handle_table.h"

#include <sys/stat.h>

#include <iterator>

const HandleEntry* HandleTable::trusted(const std::string& path, int64_t now_us) const {
    auto found = entries_.find(path);
    if (found == entries_.end()) return nullptr;
    // An age of exactly 5,000,000 microseconds already counts as expired.
    if (now_us - found->second.stamp_us >= TRUST_US) return nullptr;
    return &found->second;
}

void HandleTable::remember(const std::string& path, const std::string& fh, const nfs_stat_64& attrs,
                           uint64_t generation, int64_t now_us) {
    if (generation != generation_ || fh.empty()) return;
    if (entries_.size() >= MAX_ENTRIES && entries_.find(path) == entries_.end())
        keep_only_beside(path);
    HandleEntry& entry = entries_[path];
    const bool directory = (attrs.nfs_mode & S_IFMT) == S_IFDIR;
    if (entry.fh != fh && directory && !entry.fh.empty()) drop(path + "/");
    // Rights belong to a handle: a new one starts with none, while a refresh of the same one keeps
    // them and their own stamp.
    if (entry.fh != fh) entry.granted = 0;
    entry.fh = fh;
    entry.attrs = attrs;
    entry.stamp_us = now_us;
}

void HandleTable::note_granted(const std::string& path, const std::string& fh, uint32_t granted,
                               int64_t now_us) {
    auto found = entries_.find(path);
    // The path may have got another handle while the ACCESS was under way; its rights would not be
    // these.
    if (found == entries_.end() || found->second.fh != fh) return;
    found->second.granted = granted;
    found->second.granted_us = now_us;
}

bool HandleTable::grants(const std::string& path, uint32_t rights, int64_t now_us) const {
    const HandleEntry* entry = trusted(path, now_us);
    return entry && now_us - entry->granted_us < TRUST_US && now_us >= entry->granted_us &&
           (entry->granted & rights) == rights;
}

namespace {

std::string_view directory_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string_view::npos ? std::string_view("/")
                                                         : path.substr(0, slash);
}

// Whether path is an entry of dir, or dir or a directory above it.
bool beside(std::string_view path, std::string_view dir) {
    if (directory_of(path) == dir) return path != "/";
    if (path == dir) return true;
    // The slash test keeps "/a" from passing as a directory above "/ab/c".
    return path == "/" || (dir.size() > path.size() && dir.compare(0, path.size(), path) == 0 &&
                           dir[path.size()] == '/');
}

} // namespace

void HandleTable::keep_only_beside(const std::string& path) {
    const std::string_view dir = directory_of(path);
    // Once cut down to it, the directory's own entries come in without another walk.
    if (kept_dir_ == dir) return;
    for (auto it = entries_.begin(); it != entries_.end();)
        it = beside(it->first, dir) ? std::next(it) : entries_.erase(it);
    kept_dir_ = dir;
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
    // Starting at "/a/" rather than "/a" spares "/a-b", which sorts between the two, and "/ab",
    // which sorts after the range.
    auto it = entries_.lower_bound(below);
    while (it != entries_.end() && it->first.compare(0, below.size(), below) == 0)
        it = entries_.erase(it);
}

void HandleTable::changed(std::string_view path, std::string_view also) {
    generation_ += 1;
    drop(path);
    // An empty path must not reach drop: its prefix would become "/", which matches every absolute
    // path.
    if (!also.empty()) drop(also);
}
