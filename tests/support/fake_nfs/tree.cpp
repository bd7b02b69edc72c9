#include "support/fake_nfs/tree.h"

#include "platform/clock.h"
#include "support/fake_nfs/calls.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <tuple>

namespace {

using namespace nfs_status;

constexpr uint64_t BLOCK = 4096;
constexpr uint64_t FSID = 0x4e4653;
constexpr uint64_t MAX_FILE_SIZE = uint64_t(1) << 40;
constexpr unsigned MAY_READ = 4, MAY_WRITE = 2, MAY_SEARCH = 1;

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(at, end - at);
        if (part == "..") {
            if (!out.empty()) out.pop_back();
        } else if (!part.empty() && part != ".") {
            out.emplace_back(part);
        }
        at = end + 1;
    }
    return out;
}

bool allowed(const FakeNode& node, const FakeCaller& caller, unsigned want) {
    if (caller.uid == 0) return true;
    unsigned bits = caller.uid == node.uid   ? (node.mode >> 6) & 7
                    : caller.gid == node.gid ? (node.mode >> 3) & 7
                                             : node.mode & 7;
    return (bits & want) == want;
}

// Reads and writes through a handle: the owner passes whatever the bits say.
bool allowed_by_handle(const FakeNode& node, const FakeCaller& caller, unsigned want) {
    return caller.uid == node.uid || allowed(node, caller, want);
}

} // namespace

bool FakeNode::is_dir() const {
    return (mode & S_IFMT) == S_IFDIR;
}
bool FakeNode::is_link() const {
    return (mode & S_IFMT) == S_IFLNK;
}

FakeTime fake_now() {
    int64_t us = platform_clock().utc_us();
    return FakeTime{us / 1000000, uint32_t(us % 1000000) * 1000};
}

FakeTree::FakeTree() {
    FakeNode& root = nodes_[ROOT_INO];
    root.ino = ROOT_INO;
    root.mode = S_IFDIR | 0755;
    root.uid = default_owner_.uid;
    root.gid = default_owner_.gid;
    root.parent = ROOT_INO;
    root.atime = root.mtime = root.ctime = fake_now();
}

void FakeTree::set_default_owner(uint32_t uid, uint32_t gid) {
    default_owner_ = FakeCaller{uid, gid};
    FakeNode& root = nodes_[ROOT_INO];
    root.uid = uid;
    root.gid = gid;
}

const FakeNode* FakeTree::find(uint64_t ino) const {
    auto it = nodes_.find(ino);
    return it == nodes_.end() ? nullptr : &it->second;
}

FakeNode* FakeTree::find(uint64_t ino) {
    auto it = nodes_.find(ino);
    return it == nodes_.end() ? nullptr : &it->second;
}

int FakeTree::resolve(std::string_view path, bool follow_last, const FakeCaller& caller,
                      uint64_t& ino) const {
    // Components still to walk, the next one last; a followed link pushes its target's.
    std::vector<std::string> todo = components(path);
    std::reverse(todo.begin(), todo.end());
    uint64_t at = ROOT_INO;
    int hops = 0;
    while (!todo.empty()) {
        // A copy, not a move: g++ 12 at -O2 takes the moved-from back() for uninitialised.
        std::string name = todo.back();
        todo.pop_back();
        const FakeNode& dir = *find(at);
        if (name == ".") continue;
        if (name == "..") {
            at = dir.parent;
            continue;
        }
        if (!allowed(dir, caller, MAY_SEARCH)) return acces;
        // The server's LOOKUP refuses the name before it looks for it.
        if (name.size() > MAX_NAME) return nametoolong;
        auto entry = dir.entries.find(name);
        if (entry == dir.entries.end()) return noent;
        const FakeNode& node = *find(entry->second.ino);
        bool last = todo.empty();
        if (node.is_link() && (!last || follow_last)) {
            if (++hops > MAX_LINK_HOPS) return loop;
            if (node.data.empty()) return noent;
            if (node.data[0] == '/') at = ROOT_INO;
            size_t from = node.data.size();
            // Pushed last part first, so that the first part is walked next.
            while (from > 0) {
                size_t slash = node.data.rfind('/', from - 1);
                size_t begin = slash == std::string::npos ? 0 : slash + 1;
                if (from > begin) todo.push_back(node.data.substr(begin, from - begin));
                if (slash == std::string::npos) break;
                from = slash;
            }
            continue;
        }
        if (last) {
            ino = node.ino;
            return ok;
        }
        if (!node.is_dir()) return notdir;
        at = node.ino;
    }
    ino = at;
    return ok;
}

nfs_stat_64 FakeTree::attributes(const FakeNode& node) const {
    nfs_stat_64 st{};
    st.nfs_dev = FSID;
    st.nfs_ino = node.ino;
    st.nfs_mode = node.mode;
    st.nfs_uid = node.uid;
    st.nfs_gid = node.gid;
    st.nfs_blksize = BLOCK;
    if (node.is_dir()) {
        st.nfs_nlink = 2;
        for (const auto& [name, entry] : node.entries)
            if (find(entry.ino)->is_dir()) ++st.nfs_nlink;
        st.nfs_size = BLOCK;
        st.nfs_used = BLOCK;
    } else {
        st.nfs_nlink = node.names;
        st.nfs_size = node.data.size();
        st.nfs_used = (st.nfs_size + BLOCK - 1) / BLOCK * BLOCK;
    }
    st.nfs_blocks = st.nfs_used / 512;
    st.nfs_atime = node.atime.sec;
    st.nfs_atime_nsec = node.atime.nsec;
    st.nfs_mtime = node.mtime.sec;
    st.nfs_mtime_nsec = node.mtime.nsec;
    st.nfs_ctime = node.ctime.sec;
    st.nfs_ctime_nsec = node.ctime.nsec;
    return st;
}

int FakeTree::split(std::string_view path, const FakeCaller& caller, Split& out) const {
    std::vector<std::string> parts = components(path);
    if (parts.empty()) return inval;
    out.name = parts.back();
    if (out.name.size() > MAX_NAME) return nametoolong;
    std::string parent;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        parent += "/" + parts[i];
    int status = resolve(parent, true, caller, out.dir);
    if (status != ok) return status;
    const FakeNode& dir = *find(out.dir);
    if (!dir.is_dir()) return notdir;
    if (!allowed(dir, caller, MAY_SEARCH)) return acces;
    return ok;
}

const FakeNode* FakeTree::child(const Split& at) const {
    const FakeNode& dir = *find(at.dir);
    auto entry = dir.entries.find(at.name);
    return entry == dir.entries.end() ? nullptr : find(entry->second.ino);
}

bool FakeTree::can_change_dir(const FakeNode& dir, const FakeCaller& caller) const {
    return allowed(dir, caller, MAY_WRITE | MAY_SEARCH);
}

// Each change gets a time of its own, as on a server with fine-grained times: two changes
// within one tick of the virtual clock are a nanosecond apart.
void FakeTree::touch(FakeNode& node, bool contents) {
    FakeTime now = fake_now();
    if (now.sec < last_change_.sec ||
        (now.sec == last_change_.sec && now.nsec <= last_change_.nsec))
        now = last_change_.nsec < 999999999 ? FakeTime{last_change_.sec, last_change_.nsec + 1}
                                            : FakeTime{last_change_.sec + 1, 0};
    last_change_ = now;
    if (contents) node.mtime = now;
    node.ctime = now;
}

FakeNode& FakeTree::make_node(uint32_t mode, const FakeCaller& owner) {
    uint64_t ino = next_ino_++;
    FakeNode& node = nodes_[ino];
    node.ino = ino;
    node.mode = mode;
    node.uid = owner.uid;
    node.gid = owner.gid;
    node.atime = node.mtime = node.ctime = fake_now();
    return node;
}

void FakeTree::add_entry(FakeNode& dir, const std::string& name, FakeNode& node) {
    dir.entries[name] = FakeNode::Entry{node.ino, next_order_++};
    if (node.is_dir())
        node.parent = dir.ino;
    else
        node.names += 1;
    touch(dir, true);
}

void FakeTree::drop_entry(FakeNode& dir, const std::string& name) {
    auto entry = dir.entries.find(name);
    FakeNode& node = *find(entry->second.ino);
    dir.entries.erase(entry);
    touch(dir, true);
    if (node.is_dir()) {
        drop_subtree(node.ino);
    } else if (--node.names == 0) {
        nodes_.erase(node.ino);
    } else {
        touch(node, false);
    }
}

void FakeTree::drop_subtree(uint64_t ino) {
    FakeNode& dir = *find(ino);
    while (!dir.entries.empty())
        drop_entry(dir, dir.entries.begin()->first);
    nodes_.erase(ino);
}

bool FakeTree::inside(uint64_t ino, uint64_t ancestor) const {
    for (;;) {
        if (ino == ancestor) return true;
        if (ino == ROOT_INO) return false;
        ino = find(ino)->parent;
    }
}

int FakeTree::open(std::string_view path, int flags, int mode, const FakeCaller& caller,
                   uint64_t& ino) {
    int access = flags & O_ACCMODE;
    unsigned want = access == O_RDONLY   ? MAY_READ
                    : access == O_WRONLY ? MAY_WRITE
                                         : MAY_READ | MAY_WRITE;
    if (flags & O_CREAT) {
        Split at;
        if (int status = split(path, caller, at); status != ok) return status;
        if (child(at) && (flags & O_EXCL)) return exist;
        if (!child(at)) {
            FakeNode& dir = *find(at.dir);
            if (!can_change_dir(dir, caller)) return acces;
            FakeNode& node = make_node(S_IFREG | (uint32_t(mode) & 07777), caller);
            add_entry(dir, at.name, node);
            ino = node.ino;
            return ok;
        }
    }
    if (int status = resolve(path, true, caller, ino); status != ok) return status;
    FakeNode& node = *find(ino);
    // An open is a LOOKUP and an ACCESS: a directory opens, even for writing, and fails what
    // it is asked to do next; its truncation is refused at once.
    if (node.is_dir() && (flags & O_TRUNC)) return inval; // NFS3ERR_BADTYPE
    if (!allowed(node, caller, want)) return acces;
    if ((flags & O_TRUNC) && (want & MAY_WRITE) && !node.data.empty()) {
        node.data.clear();
        touch(node, true);
    }
    return ok;
}

int FakeTree::handle_status(uint64_t ino) const {
    return find(ino) ? ok : stale;
}

int FakeTree::read(uint64_t ino, uint64_t offset, uint64_t count, const FakeCaller& caller,
                   std::string& out) const {
    const FakeNode* node = find(ino);
    if (!node) return stale;
    if (node->is_dir()) return isdir;
    if (!allowed_by_handle(*node, caller, MAY_READ)) return acces;
    out = offset < node->data.size() ? node->data.substr(offset, count) : std::string();
    return int(out.size());
}

int FakeTree::write(uint64_t ino, uint64_t offset, std::string_view data, const FakeCaller& caller,
                    bool stable) {
    FakeNode* node = find(ino);
    if (!node) return stale;
    if (node->is_dir()) return isdir;
    if (!allowed_by_handle(*node, caller, MAY_WRITE)) return acces;
    if (offset + data.size() > MAX_FILE_SIZE) return fbig;
    if (!stable && !node->on_disk) node->on_disk = node->data;
    if (node->data.size() < offset + data.size()) node->data.resize(offset + data.size(), '\0');
    node->data.replace(offset, data.size(), data);
    touch(*node, true);
    return int(data.size());
}

int FakeTree::truncate(uint64_t ino, uint64_t length, const FakeCaller& caller) {
    FakeNode* node = find(ino);
    if (!node) return stale;
    if (node->is_dir()) return isdir;
    if (!allowed_by_handle(*node, caller, MAY_WRITE)) return acces;
    if (length > MAX_FILE_SIZE) return fbig;
    node->data.resize(length, '\0');
    // A size change is on the disk at once.
    if (node->on_disk) node->on_disk->resize(length, '\0');
    touch(*node, true);
    return ok;
}

void FakeTree::commit(uint64_t ino) {
    if (FakeNode* node = find(ino)) node->on_disk.reset();
}

void FakeTree::lose_unstable_writes() {
    for (auto& [ino, node] : nodes_)
        if (node.on_disk) {
            node.data = std::move(*node.on_disk);
            node.on_disk.reset();
        }
}

int FakeTree::list(std::string_view path, const FakeCaller& caller,
                   std::vector<FakeListedEntry>& out) const {
    uint64_t ino = 0;
    if (int status = resolve(path, true, caller, ino); status != ok) return status;
    return list(ino, caller, out);
}

int FakeTree::list(uint64_t ino, const FakeCaller& caller,
                   std::vector<FakeListedEntry>& out) const {
    const FakeNode* found = find(ino);
    if (!found) return stale;
    const FakeNode& dir = *found;
    if (!dir.is_dir()) return notdir;
    if (!allowed(dir, caller, MAY_READ)) return acces;
    std::vector<std::tuple<uint64_t, const std::string*, uint64_t>> ordered;
    for (const auto& [name, entry] : dir.entries)
        ordered.emplace_back(entry.order, &name, entry.ino);
    std::sort(ordered.begin(), ordered.end());
    out.clear();
    out.push_back({".", attributes(dir)});
    out.push_back({"..", attributes(*find(dir.parent))});
    for (const auto& [order, name, child_ino] : ordered)
        out.push_back({*name, attributes(*find(child_ino))});
    return ok;
}

int FakeTree::lookup(uint64_t dir_ino, std::string_view name, const FakeCaller& caller,
                     uint64_t& ino) const {
    const FakeNode* dir = find(dir_ino);
    if (!dir) return stale;
    if (!dir->is_dir()) return notdir;
    if (!allowed(*dir, caller, MAY_SEARCH)) return acces;
    if (name.size() > MAX_NAME) return nametoolong;
    if (name == "." || name == "..") {
        ino = name == "." ? dir->ino : dir->parent;
        return ok;
    }
    auto entry = dir->entries.find(std::string(name));
    if (entry == dir->entries.end()) return noent;
    ino = entry->second.ino;
    return ok;
}

int FakeTree::access(uint64_t ino, uint32_t rights, const FakeCaller& caller,
                     uint32_t& granted) const {
    // The protocol's bits: READ, LOOKUP, MODIFY, EXTEND, DELETE, EXECUTE.
    static constexpr std::pair<uint32_t, unsigned> NEEDS[] = {
        {0x01, MAY_READ},  {0x02, MAY_SEARCH}, {0x04, MAY_WRITE},
        {0x08, MAY_WRITE}, {0x10, MAY_WRITE},  {0x20, MAY_SEARCH}};
    const FakeNode* node = find(ino);
    if (!node) return stale;
    granted = 0;
    for (const auto& [bit, want] : NEEDS)
        if ((rights & bit) && allowed(*node, caller, want)) granted |= bit;
    return ok;
}

bool FakeTree::find_path(uint64_t dir, const std::string& dir_path, uint64_t ino,
                         std::string& path) const {
    for (const auto& [name, entry] : find(dir)->entries) {
        std::string here = (dir_path == "/" ? "" : dir_path) + "/" + name;
        if (entry.ino == ino) {
            path = here;
            return true;
        }
        if (find(entry.ino)->is_dir() && find_path(entry.ino, here, ino, path)) return true;
    }
    return false;
}

bool FakeTree::path_of(uint64_t ino, std::string& path) const {
    if (ino == ROOT_INO) {
        path = "/";
        return true;
    }
    return find(ino) && find_path(ROOT_INO, "/", ino, path);
}

int FakeTree::mkdir(std::string_view path, int mode, const FakeCaller& caller) {
    if (components(path).empty()) return exist;
    Split at;
    if (int status = split(path, caller, at); status != ok) return status;
    if (child(at)) return exist;
    FakeNode& dir = *find(at.dir);
    if (!can_change_dir(dir, caller)) return acces;
    add_entry(dir, at.name, make_node(S_IFDIR | (uint32_t(mode) & 07777), caller));
    return ok;
}

int FakeTree::rmdir(std::string_view path, const FakeCaller& caller) {
    if (components(path).empty()) return busy;
    Split at;
    if (int status = split(path, caller, at); status != ok) return status;
    const FakeNode* node = child(at);
    if (!node) return noent;
    if (!node->is_dir()) return notdir;
    if (!node->entries.empty()) return notempty;
    FakeNode& dir = *find(at.dir);
    if (!can_change_dir(dir, caller)) return acces;
    drop_entry(dir, at.name);
    return ok;
}

int FakeTree::unlink(std::string_view path, const FakeCaller& caller) {
    Split at;
    if (int status = split(path, caller, at); status != ok) return status;
    const FakeNode* node = child(at);
    if (!node) return noent;
    if (node->is_dir()) return isdir;
    FakeNode& dir = *find(at.dir);
    if (!can_change_dir(dir, caller)) return acces;
    drop_entry(dir, at.name);
    return ok;
}

int FakeTree::rename(std::string_view from, std::string_view to, const FakeCaller& caller) {
    Split src, dst;
    if (int status = split(from, caller, src); status != ok) return status;
    if (int status = split(to, caller, dst); status != ok) return status;
    const FakeNode* moving = child(src);
    if (!moving) return noent;
    FakeNode& src_dir = *find(src.dir);
    FakeNode& dst_dir = *find(dst.dir);
    if (!can_change_dir(src_dir, caller) || !can_change_dir(dst_dir, caller)) return acces;
    const FakeNode* replaced = child(dst);
    if (replaced == moving) return ok; // two names of one inode: nothing to do
    if (moving->is_dir()) {
        if (inside(dst.dir, moving->ino)) return inval;
        if (replaced && !replaced->is_dir()) return notdir;
        if (replaced && !replaced->entries.empty()) return notempty;
    } else if (replaced && replaced->is_dir()) {
        return isdir;
    }
    uint64_t ino = moving->ino;
    if (replaced) drop_entry(dst_dir, dst.name);
    src_dir.entries.erase(src.name);
    touch(src_dir, true);
    FakeNode& node = *find(ino);
    if (!node.is_dir()) node.names -= 1; // add_entry counts the new name
    add_entry(dst_dir, dst.name, node);
    touch(node, false);
    return ok;
}

int FakeTree::link(std::string_view existing, std::string_view path, const FakeCaller& caller) {
    uint64_t ino = 0;
    if (int status = resolve(existing, true, caller, ino); status != ok) return status;
    // NFS3ERR_BADTYPE, as a VFS server answers a LINK to a directory.
    if (find(ino)->is_dir()) return inval;
    Split at;
    if (int status = split(path, caller, at); status != ok) return status;
    if (child(at)) return exist;
    FakeNode& dir = *find(at.dir);
    if (!can_change_dir(dir, caller)) return acces;
    FakeNode& node = *find(ino);
    add_entry(dir, at.name, node);
    touch(node, false);
    return ok;
}

int FakeTree::symlink(std::string_view target, std::string_view path, const FakeCaller& caller) {
    Split at;
    if (int status = split(path, caller, at); status != ok) return status;
    if (child(at)) return exist;
    FakeNode& dir = *find(at.dir);
    if (!can_change_dir(dir, caller)) return acces;
    FakeNode& node = make_node(S_IFLNK | 0777, caller);
    node.data = std::string(target);
    add_entry(dir, at.name, node);
    return ok;
}

int FakeTree::chmod(std::string_view path, int mode, const FakeCaller& caller) {
    uint64_t ino = 0;
    if (int status = resolve(path, true, caller, ino); status != ok) return status;
    FakeNode& node = *find(ino);
    if (caller.uid != 0 && caller.uid != node.uid) return perm;
    node.mode = (node.mode & ~07777u) | (uint32_t(mode) & 07777);
    touch(node, false);
    return ok;
}

int FakeTree::utimes(std::string_view path, FakeTime atime, FakeTime mtime,
                     const FakeCaller& caller) {
    uint64_t ino = 0;
    if (int status = resolve(path, true, caller, ino); status != ok) return status;
    FakeNode& node = *find(ino);
    if (caller.uid != 0 && caller.uid != node.uid) return perm;
    node.atime = atime;
    node.mtime = mtime;
    touch(node, false);
    return ok;
}

int FakeTree::make_parents(std::string_view path) {
    std::vector<std::string> parts = components(path);
    uint64_t at = ROOT_INO;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        FakeNode& dir = *find(at);
        auto entry = dir.entries.find(parts[i]);
        if (entry == dir.entries.end()) {
            FakeNode& made = make_node(S_IFDIR | 0755, default_owner_);
            add_entry(*find(at), parts[i], made);
            at = made.ino;
        } else if (find(entry->second.ino)->is_dir()) {
            at = entry->second.ino;
        } else {
            return notdir;
        }
    }
    return ok;
}

int FakeTree::add(std::string_view path, uint32_t mode, std::string data, uint64_t& ino) {
    if (int status = make_parents(path); status != ok) return status;
    Split at;
    if (int status = split(path, FakeCaller{}, at); status != ok) return status;
    if (child(at)) return exist;
    FakeNode& node = make_node(mode, default_owner_);
    node.data = std::move(data);
    add_entry(*find(at.dir), at.name, node);
    ino = node.ino;
    return ok;
}

int FakeTree::add_hardlink(std::string_view existing, std::string_view path) {
    if (int status = make_parents(path); status != ok) return status;
    return link(existing, path, FakeCaller{});
}

int FakeTree::remove(std::string_view path) {
    Split at;
    if (int status = split(path, FakeCaller{}, at); status != ok) return status;
    if (!child(at)) return noent;
    drop_entry(*find(at.dir), at.name);
    return ok;
}
