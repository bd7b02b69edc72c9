#include "support/fake_nfs/listing.h"

#include <sys/stat.h>

namespace {

timeval to_timeval(uint64_t sec, uint64_t nsec) {
    return timeval{time_t(sec), suseconds_t(nsec / 1000)};
}

} // namespace

void fill_dirent(nfsdirent& entry, const nfs_stat_64& st) {
    entry.inode = st.nfs_ino;
    switch (st.nfs_mode & S_IFMT) {
    case S_IFDIR: entry.type = NFS_ENTRY_DIRECTORY; break;
    case S_IFLNK: entry.type = NFS_ENTRY_SYMLINK; break;
    default: entry.type = NFS_ENTRY_REGULAR; break;
    }
    entry.mode = uint32_t(st.nfs_mode);
    entry.size = st.nfs_size;
    entry.atime = to_timeval(st.nfs_atime, st.nfs_atime_nsec);
    entry.mtime = to_timeval(st.nfs_mtime, st.nfs_mtime_nsec);
    entry.ctime = to_timeval(st.nfs_ctime, st.nfs_ctime_nsec);
    entry.uid = uint32_t(st.nfs_uid);
    entry.gid = uint32_t(st.nfs_gid);
    entry.nlink = uint32_t(st.nfs_nlink);
    entry.dev = st.nfs_dev;
    entry.rdev = st.nfs_rdev;
    entry.blksize = st.nfs_blksize;
    entry.blocks = st.nfs_blocks;
    entry.used = st.nfs_used;
    entry.atime_nsec = uint32_t(st.nfs_atime_nsec);
    entry.mtime_nsec = uint32_t(st.nfs_mtime_nsec);
    entry.ctime_nsec = uint32_t(st.nfs_ctime_nsec);
}

std::unique_ptr<NfsDir> make_listing(const FakeListing& listing) {
    auto dir = std::make_unique<NfsDir>();
    dir->names.reserve(listing.size());
    dir->entries.resize(listing.size());
    for (size_t i = 0; i < listing.size(); ++i) {
        dir->names.push_back(listing[i].name);
        nfsdirent& entry = dir->entries[i];
        fill_dirent(entry, listing[i].attrs);
        entry.name = dir->names[i].data();
        entry.next = i + 1 < listing.size() ? &dir->entries[i + 1] : nullptr;
    }
    return dir;
}
