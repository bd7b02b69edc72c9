// The fake server's file system: inodes with modes, owners, times and contents; directories whose
// entries keep their order of creation (a listing is in that order, not sorted); hard links (one
// inode, several names) and symbolic links; case-sensitive names, as on a Unix server. Every
// operation answers what a Unix NFS server would, as a status in BSD numbering. It knows nothing
// of calls, contexts or threads: the server guards it.
#pragma once

#include "net/nfs_client.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct FakeTime {
    int64_t sec = 0;
    uint32_t nsec = 0;
};

// Who makes a call; uid 0 passes every permission check.
struct FakeCaller {
    uint32_t uid = 0;
    uint32_t gid = 0;
};

struct FakeNode {
    struct Entry {
        uint64_t ino = 0;
        uint64_t order = 0; // when the name was made; listings follow it
    };
    uint64_t ino = 0;
    uint32_t mode = 0; // S_IFREG, S_IFDIR or S_IFLNK with the permission bits
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t names = 0; // how many entries name this non-directory
    std::string data;   // a file's contents, a link's target
    // What is on the server's disk while UNSTABLE writes changed data: a restart goes back to it.
    std::optional<std::string> on_disk;
    FakeTime atime, mtime, ctime;
    std::map<std::string, Entry> entries; // a directory's, without "." and ".."
    uint64_t parent = 0;                  // a directory's, for ".."

    bool is_dir() const;
    bool is_link() const;
};

struct FakeListedEntry {
    std::string name;
    nfs_stat_64 attrs{};
};

class FakeTree {
  public:
    static constexpr uint64_t ROOT_INO = 1;
    // Links followed in one lookup before it fails with ELOOP.
    static constexpr int MAX_LINK_HOPS = 40;
    static constexpr size_t MAX_NAME = 255;

    FakeTree();

    // Owner of the root and of what the test adds.
    void set_default_owner(uint32_t uid, uint32_t gid);

    // A path is '/'-separated from the export root; "." and ".." and repeated slashes are
    // resolved as the client library does before it asks. Links in the middle are always
    // followed, the last one only when follow_last; a link's absolute target starts at the
    // export root.
    int resolve(std::string_view path, bool follow_last, const FakeCaller& caller,
                uint64_t& ino) const;
    const FakeNode* find(uint64_t ino) const;
    FakeNode* find(uint64_t ino);
    // As a GETATTR answers: the type bits are in the mode, a directory counts 2 + its
    // subdirectories as links.
    nfs_stat_64 attributes(const FakeNode& node) const;

    // The operations. Each returns 0 (a byte count for read and write) or a negative status.
    // Open follows links; O_CREAT makes a file, O_EXCL refuses an existing name, O_TRUNC
    // empties. Access is checked against the mode bits at open (as the library's ACCESS call
    // does); reads, writes and truncations by handle then let the owner through whatever the
    // bits say, as servers do for files opened by their owner.
    int open(std::string_view path, int flags, int mode, const FakeCaller& caller, uint64_t& ino);
    int read(uint64_t ino, uint64_t offset, uint64_t count, const FakeCaller& caller,
             std::string& out) const;
    // A write not stable stays in the server's memory until a commit of the inode.
    int write(uint64_t ino, uint64_t offset, std::string_view data, const FakeCaller& caller,
              bool stable = true);
    // What was written UNSTABLE to the inode is on the disk now.
    void commit(uint64_t ino);
    // The server restarts: every UNSTABLE write not yet committed is lost.
    void lose_unstable_writes();
    int truncate(uint64_t ino, uint64_t length, const FakeCaller& caller);
    // 0 while the inode exists, ESTALE once its last name is gone.
    int handle_status(uint64_t ino) const;
    // ".", "..", then the entries in order, each with its own attributes (a link's, not its
    // target's), as READDIRPLUS answers.
    int list(std::string_view path, const FakeCaller& caller,
             std::vector<FakeListedEntry>& out) const;
    // By inode, as the calls by handle name objects: ESTALE for one that is gone.
    // The entry name of directory dir ("." and ".." as well), a link itself, not its target.
    int lookup(uint64_t dir, std::string_view name, const FakeCaller& caller, uint64_t& ino) const;
    // Which of the rights asked (NFS_ACCESS_* bits) the mode bits grant, as open checks them.
    int access(uint64_t ino, uint32_t rights, const FakeCaller& caller, uint32_t& granted) const;
    int list(uint64_t dir, const FakeCaller& caller, std::vector<FakeListedEntry>& out) const;
    // A name the inode has now ("/" for the root); false once it has none.
    bool path_of(uint64_t ino, std::string& path) const;
    int mkdir(std::string_view path, int mode, const FakeCaller& caller);
    int rmdir(std::string_view path, const FakeCaller& caller);
    int unlink(std::string_view path, const FakeCaller& caller);
    // Over an existing file it replaces it; a directory may replace only an empty directory.
    int rename(std::string_view from, std::string_view to, const FakeCaller& caller);
    // Follows a link at the existing path, as the library's lookup does.
    int link(std::string_view existing, std::string_view path, const FakeCaller& caller);
    int symlink(std::string_view target, std::string_view path, const FakeCaller& caller);
    int chmod(std::string_view path, int mode, const FakeCaller& caller);
    int utimes(std::string_view path, FakeTime atime, FakeTime mtime, const FakeCaller& caller);

    // For the test: no permission checks, missing parent directories are made (mode 0755).
    int add(std::string_view path, uint32_t mode, std::string data, uint64_t& ino);
    int add_hardlink(std::string_view existing, std::string_view path);
    // Removes the name, and a directory with all below it; a link itself, not its target.
    int remove(std::string_view path);

  private:
    struct Split {
        uint64_t dir = 0;
        std::string name;
    };
    // Resolves all but the last component; the name must be a real one.
    int split(std::string_view path, const FakeCaller& caller, Split& out) const;
    int make_parents(std::string_view path);
    const FakeNode* child(const Split& at) const;
    FakeNode& make_node(uint32_t mode, const FakeCaller& owner);
    void add_entry(FakeNode& dir, const std::string& name, FakeNode& node);
    // Drops one name; the inode goes with its last name (a directory with its only one).
    void drop_entry(FakeNode& dir, const std::string& name);
    void drop_subtree(uint64_t ino);
    bool inside(uint64_t ino, uint64_t ancestor) const;
    bool find_path(uint64_t dir, const std::string& dir_path, uint64_t ino,
                   std::string& path) const;
    bool can_change_dir(const FakeNode& dir, const FakeCaller& caller) const;
    void touch(FakeNode& node, bool contents);

    std::unordered_map<uint64_t, FakeNode> nodes_;
    uint64_t next_ino_ = ROOT_INO + 1;
    uint64_t next_order_ = 1;
    FakeTime last_change_; // the latest time a change was stamped with
    FakeCaller default_owner_{65534, 65534};
};

// Now on the platform clock, as the server stamps times.
FakeTime fake_now();
