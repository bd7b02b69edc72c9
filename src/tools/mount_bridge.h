// The operations of `corvane mount`, each made of the packets an AmigaDOS program would send
// for it through the DOS client. Paths are FUSE's (UTF-8, from the mount's root); every result is
// 0 (or a count) or a negative errno.
//
// The bridge holds no lock between operations: each takes the locks it needs and gives them back
// before it returns. An open file is held from open or create to release; its packets go one at
// a time (the file's mutex), so that the seek placing a read or write and the transfer itself
// never interleave with another thread's. Every thread that calls in becomes a task of its own
// on first use, with its own reply ports.
#pragma once

#include "platform/dos_client.h"
#include "time/time_zone.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

// What the bridge must know of the handler's options: how names are spelt, whether the Amiga
// attributes are kept, and the zone its dates are in.
struct MountSettings {
    bool charset_raw = false;
    bool uaemeta = true;
    ZoneRule zone{};
    uid_t uid = 0; // the owner every object shows
    gid_t gid = 0;
};

// The settings of the running handler, as it read its start-up string and chose its zone;
// nothing for a process that runs none.
std::optional<MountSettings> mount_settings(const Process* handler);

// An open FUSE file: the DOS file and where the handler's position is (-1: not known).
struct MountFile {
    std::mutex lock;
    BPTR file = 0;
    int64_t position = -1;
    bool append = false;
};

// One directory entry: its host name and attributes.
using DirectoryFiller = std::function<bool(const std::string& name, const struct stat& st)>;

class MountBridge {
  public:
    MountBridge(MsgPort* port, MountSettings settings);
    MountBridge(const MountBridge&) = delete;
    MountBridge& operator=(const MountBridge&) = delete;

    int getattr(const char* path, struct stat* st, MountFile* file);
    int readdir(const char* path, const DirectoryFiller& fill);
    int statfs(struct statvfs* st);

    // flags as open(2) gives them; the new file in *file.
    int open(const char* path, int flags, MountFile** file);
    int create(const char* path, mode_t mode, int flags, MountFile** file);
    int read(MountFile& file, char* buffer, size_t size, off_t offset);
    int write(MountFile& file, const char* buffer, size_t size, off_t offset);
    int release(MountFile* file);
    int fsync();
    // file: the open file to size, or nullptr to open one for the call.
    int truncate(const char* path, off_t size, MountFile* file);

    int mkdir(const char* path, mode_t mode);
    int remove(const char* path);
    int rename(const char* from, const char* to, unsigned int flags);
    int chmod(const char* path, mode_t mode);
    int chown(const char* path, uid_t uid, gid_t gid);
    int utimens(const char* path, const struct timespec times[2]);
    int symlink(const char* target, const char* path);
    int readlink(const char* path, char* buffer, size_t size);
    int link(const char* from, const char* to);

    int getxattr(const char* path, const char* name, char* value, size_t size);
    int setxattr(const char* path, const char* name, const char* value, size_t size, int flags);
    int listxattr(const char* path, char* list, size_t size);
    int removexattr(const char* path, const char* name);

    // Ends every file still open (the mount went while programs held them); how many there were.
    size_t close_all();
    DosClient dos() const;

  private:
    struct Examined;
    int examine(const char* path, Examined& out);
    int stat_of(const Examined& object, struct stat* st) const;
    int change_protection(const char* path, LONG protection);
    // comment: Latin-1, "" to take it away.
    int change_comment(const char* path, const std::string& comment);
    int rename_onto_existing(const char* from, const char* to);

    MsgPort* port_;
    MountSettings settings_;
    std::mutex files_lock_;
    std::set<MountFile*> files_;
    // Links this mount made, for the look-up the kernel makes right after (see symlink).
    std::mutex links_lock_;
    std::map<std::string, std::string> links_;
    std::mutex aside_lock_;
    uint64_t aside_count_ = 0;
};
