// The export's tree as another client sees it, behind the server's back: for the integration
// tests that make what the handler is to find, and look at what it made. On the VFS back end
// it is the export's own disk; on the in-memory one (scripts/nfs-server --personality mem),
// which keeps nothing on disk, another NFS client acting as root.
//
// A tree owns one directory below the export (made world-writable when the tree is made,
// removed with everything in it when the tree goes); paths are relative to it, "" the directory
// itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ServerTree {
  public:
    virtual ~ServerTree() = default;

    // Made or replaced, with the directories above it.
    virtual void write_file(const std::string& path, const std::string& bytes,
                            uint32_t mode = 0644) = 0;
    virtual void make_dirs(const std::string& path, uint32_t mode = 0755) = 0;
    virtual void link(const std::string& existing, const std::string& path) = 0;
    virtual void set_owner(const std::string& path, uint32_t uid, uint32_t gid) = 0;
    virtual void set_mode(const std::string& path, uint32_t permission_bits) = 0;
    // The name and all below it; nothing when it is not there.
    virtual void remove_all(const std::string& path) = 0;
    // The names in the directory, sorted, without "." and "..".
    virtual std::vector<std::string> names(const std::string& dir) = 0;
    // 0 when there is nothing by that name.
    virtual uint64_t inode(const std::string& path) = 0;
};

// vfs unless CORVANE_NFS_PERSONALITY names another (scripts/nfs-server --personality).
std::string server_personality();

// The tree for the directory `top` below the export, as the personality keeps it.
std::unique_ptr<ServerTree> server_tree(const std::string& server, const std::string& export_dir,
                                        const std::string& top);
