/*
 * Keeps one directory below an NFS export, either through the local file system or over a mount of
 * its own made as uid 0. server_tree chooses between the two by server_personality(), read from
 * the environment on each call. Both classes clear whatever an earlier run left under that name
 * when constructed and remove the directory again when destroyed. Failed NFS calls that go through
 * check are recorded as test failures and the test runs on, while failed std::filesystem calls
 * throw.
 */
#include "integration/support/server_tree.h"

#include <nfsc/libnfs.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class DiskTree final : public ServerTree {
  public:
    explicit DiskTree(fs::path top) : top_(std::move(top)) {
        // create_directory accepts a directory that is already there, so without this removal old
        // contents would stay in the new tree.
        fs::remove_all(top_);
        fs::create_directory(top_);
        // Set separately because the umask cuts the mode a directory is created with.
        fs::permissions(top_, fs::perms::all);
    }
    ~DiskTree() override { fs::remove_all(top_); }

    void write_file(const std::string& path, const std::string& bytes, uint32_t mode) override {
        fs::create_directories(local(path).parent_path());
        // The stream is a temporary, closed at the end of this statement, so the bytes are written
        // out before the mode changes. A new file can thus be given a mode such as 0444 and still
        // be filled.
        std::ofstream(local(path), std::ios::binary | std::ios::trunc) << bytes;
        fs::permissions(local(path), fs::perms(mode & 07777));
    }
    void make_dirs(const std::string& path, uint32_t mode) override {
        fs::create_directories(local(path));
        fs::permissions(local(path), fs::perms(mode & 07777));
    }
    void link(const std::string& existing, const std::string& path) override {
        fs::create_hard_link(local(existing), local(path));
    }
    void set_owner(const std::string& path, uint32_t uid, uint32_t gid) override {
        EXPECT_EQ(::lchown(local(path).c_str(), uid, gid), 0) << path;
    }
    void set_mode(const std::string& path, uint32_t permission_bits) override {
        fs::permissions(local(path), fs::perms(permission_bits & 07777));
    }
    void remove_all(const std::string& path) override { fs::remove_all(local(path)); }
    std::vector<std::string> names(const std::string& dir) override {
        std::vector<std::string> out;
        for (const fs::directory_entry& e : fs::directory_iterator(local(dir)))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    uint64_t inode(const std::string& path) override {
        struct stat st {};
        return ::lstat(local(path).c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
    }

  private:
    fs::path local(const std::string& path) const { return path.empty() ? top_ : top_ / path; }

    fs::path top_;
};

// Root on a context of its own, with the library's calls that wait for their answer.
class NfsTree final : public ServerTree {
  public:
    NfsTree(const std::string& server, const std::string& export_dir, std::string top)
        : top_("/" + std::move(top)), nfs_(nfs_init_context()) {
        // Set before the mount, so that the mount and the calls after it carry root's credentials.
        nfs_set_uid(nfs_, 0);
        nfs_set_gid(nfs_, 0);
        if (nfs_mount(nfs_, server.c_str(), export_dir.c_str()) != 0) {
            ADD_FAILURE() << "mount as root: " << nfs_get_error(nfs_);
            return;
        }
        remove_all("");
        check(nfs_mkdir2(nfs_, at("").c_str(), 0777), "mkdir " + top_);
        check(nfs_chmod(nfs_, at("").c_str(), 0777), "chmod " + top_);
    }
    ~NfsTree() override {
        remove_all("");
        nfs_destroy_context(nfs_);
    }

    void write_file(const std::string& path, const std::string& bytes, uint32_t mode) override {
        // Only the part before the last slash is made: "a/b/f" makes "a/b", and a plain "f" needs
        // nothing beyond the top directory.
        if (size_t slash = path.rfind('/'); slash != std::string::npos)
            make_dirs(path.substr(0, slash), 0755);
        nfsfh* fh = nullptr;
        if (!check(nfs_create(nfs_, at(path).c_str(), O_RDWR | O_TRUNC, int(mode), &fh),
                   "create " + path))
            return;
        if (!bytes.empty())
            check(nfs_write(nfs_, fh, bytes.size(), const_cast<char*>(bytes.data())),
                  "write " + path);
        nfs_close(nfs_, fh);
    }
    // Goes through the path one prefix at a time: "a/b" tries "a", then "a/b". A directory already
    // there keeps its mode, and each one created gets the given mode. The empty path yields one
    // round on the top directory itself.
    void make_dirs(const std::string& path, uint32_t mode) override {
        std::string so_far;
        for (size_t from = 0; from <= path.size();) {
            size_t slash = path.find('/', from);
            if (slash == std::string::npos) slash = path.size();
            so_far = path.substr(0, slash);
            if (inode(so_far) == 0) {
                check(nfs_mkdir2(nfs_, at(so_far).c_str(), int(mode)), "mkdir " + so_far);
                set_mode(so_far, mode);
            }
            from = slash + 1;
        }
    }
    void link(const std::string& existing, const std::string& path) override {
        check(nfs_link(nfs_, at(existing).c_str(), at(path).c_str()), "link " + path);
    }
    void set_owner(const std::string& path, uint32_t uid, uint32_t gid) override {
        check(nfs_lchown(nfs_, at(path).c_str(), int(uid), int(gid)), "chown " + path);
    }
    void set_mode(const std::string& path, uint32_t permission_bits) override {
        check(nfs_chmod(nfs_, at(path).c_str(), int(permission_bits & 07777)), "chmod " + path);
    }
    // Works depth first, since rmdir takes only empty directories. The lstat means a symbolic link
    // is unlinked and not followed, and a name that cannot be looked up counts as already gone.
    void remove_all(const std::string& path) override {
        nfs_stat_64 st{};
        if (nfs_lstat64(nfs_, at(path).c_str(), &st) != 0) return;
        if (!S_ISDIR(st.nfs_mode)) {
            check(nfs_unlink(nfs_, at(path).c_str()), "unlink " + path);
            return;
        }
        // names() returns a finished list, so no directory is being read while its entries go. An
        // empty path adds no slash, which keeps the names relative to the top.
        for (const std::string& name : names(path))
            remove_all(path.empty() ? name : path + "/" + name);
        check(nfs_rmdir(nfs_, at(path).c_str()), "rmdir " + path);
    }
    std::vector<std::string> names(const std::string& dir) override {
        std::vector<std::string> out;
        nfsdir* listing = nullptr;
        if (!check(nfs_opendir(nfs_, at(dir).c_str(), &listing), "opendir " + dir)) return out;
        while (nfsdirent* e = nfs_readdir(nfs_, listing))
            if (std::string(e->name) != "." && std::string(e->name) != "..")
                out.emplace_back(e->name);
        nfs_closedir(nfs_, listing);
        std::sort(out.begin(), out.end());
        return out;
    }
    uint64_t inode(const std::string& path) override {
        nfs_stat_64 st{};
        return nfs_lstat64(nfs_, at(path).c_str(), &st) == 0 ? st.nfs_ino : 0;
    }

  private:
    std::string at(const std::string& path) const {
        return path.empty() ? top_ : top_ + "/" + path;
    }
    // The library returns a negative value on failure, and nfs_write a byte count on success,
    // hence the test for >= 0. Call it straight after the operation, as the error text belongs to
    // the context.
    bool check(int result, const std::string& what) {
        if (result >= 0) return true;
        ADD_FAILURE() << what << ": " << nfs_get_error(nfs_);
        return false;
    }

    std::string top_;
    nfs_context* nfs_;
};

} // namespace

std::string server_personality() {
    // A variable set to the empty string counts as unset.
    const char* p = std::getenv("CORVANE_NFS_PERSONALITY");
    return p && *p ? p : "vfs";
}

std::unique_ptr<ServerTree> server_tree(const std::string& server, const std::string& export_dir,
                                        const std::string& top) {
    if (server_personality() == "mem") return std::make_unique<NfsTree>(server, export_dir, top);
    return std::make_unique<DiskTree>(fs::path(export_dir) / top);
}
