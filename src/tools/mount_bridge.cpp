#include "tools/mount_bridge.h"

#include "process/handler_settings.h"
#include "time/datestamp.h"
#include "tools/directory_walk.h"
#include "tools/dos_block.h"
#include "tools/mount_mapping.h"
#include "tools/terminal_text.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

namespace {

constexpr long NANOSECONDS_PER_TICK = 1'000'000'000L / TICKS_PER_SECOND;
constexpr std::string_view AMIGA_ATTRIBUTE_PREFIX = "user.amiga.";

thread_local bool thread_is_task = false;
// The link symlink() just made on this thread: the kernel looks it up at once and must find a
// link there, though the handler shows every link as its target.
thread_local std::string link_just_made;

int failure(const PacketResult& r) {
    return -errno_for_dos_error(static_cast<LONG>(r.res2));
}

int failure(const QuadResult& r) {
    return -errno_for_dos_error(static_cast<LONG>(r.res2));
}

// The parent of a FUSE path ("/a/b" gives "/a", "/a" gives "").
std::string parent_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(path.substr(0, slash == std::string_view::npos ? 0 : slash));
}

} // namespace

std::optional<MountSettings> mount_settings(const Process* handler) {
    std::optional<HandlerSettings> running = handler_settings(handler);
    if (!running) return std::nullopt;
    MountSettings settings;
    settings.charset_raw = running->config.charset_raw != 0;
    settings.uaemeta = running->config.uaemeta != 0;
    settings.zone = running->zone;
    settings.uid = getuid();
    settings.gid = getgid();
    return settings;
}

// A path walked to the lock of its last piece's directory: name is what packets name relative
// to dir (0: the root). The lock, when the walk took one, is given back at the end.
class Located {
  public:
    Located(const DosClient& dos, const char* path, bool charset_raw) : dos_(dos) {
        std::optional<std::vector<std::string>> components = amiga_components_of(path, charset_raw);
        if (!components) {
            error = -ENAMETOOLONG;
            return;
        }
        std::vector<std::string> pieces = path_pieces(*components);
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            PacketResult r = dos_.Lock(dir, pieces[i]);
            if (r.res1 == 0) {
                error = failure(r);
                return;
            }
            release();
            dir = static_cast<BPTR>(r.res1);
        }
        if (!pieces.empty()) name = std::move(pieces.back());
    }
    ~Located() { release(); }
    Located(const Located&) = delete;
    Located& operator=(const Located&) = delete;

    BPTR dir = 0;
    std::string name;
    int error = 0;

  private:
    void release() {
        if (dir) (void)dos_.UnLock(dir);
        dir = 0;
    }
    const DosClient dos_;
};

// A lock of the bridge's own, held for the length of one operation.
class HeldLock {
  public:
    HeldLock(const DosClient& dos, BPTR lock) : dos_(dos), lock(lock) {}
    ~HeldLock() {
        if (lock) (void)dos_.UnLock(lock);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

  private:
    const DosClient dos_;

  public:
    BPTR lock;
};

// The object of a path, locked for the length of one operation and examined.
class LockedObject {
  public:
    LockedObject(const DosClient& dos, const char* path, bool charset_raw) : dos_(dos) {
        Located at(dos, path, charset_raw);
        if ((error = at.error)) return;
        PacketResult r = dos.Lock(at.dir, at.name);
        if (r.res1 == 0) {
            error = failure(r);
            return;
        }
        lock = static_cast<BPTR>(r.res1);
        fib = alloc_dos_block<FileInfoBlock>();
        if (!fib) {
            error = -ENOMEM;
            return;
        }
        r = dos.Examine64(lock, fib.get());
        if (r.res1 == DOSFALSE) error = failure(r);
    }
    ~LockedObject() {
        if (lock) (void)dos_.UnLock(lock);
    }
    LockedObject(const LockedObject&) = delete;
    LockedObject& operator=(const LockedObject&) = delete;

    BPTR lock = 0;
    DosBlock<FileInfoBlock> fib;
    int error = 0;

  private:
    const DosClient dos_;
};

struct MountBridge::Examined {
    ListedObject object;
};

MountBridge::MountBridge(MsgPort* port, MountSettings settings)
    : port_(port), settings_(std::move(settings)) {}

DosClient MountBridge::dos() const {
    if (!thread_is_task) {
        adopt_current_thread("corvane mount");
        thread_is_task = true;
    }
    return DosClient(port_);
}

int MountBridge::examine(const char* path, Examined& out) {
    LockedObject object(dos(), path, settings_.charset_raw);
    if (object.error) return object.error;
    out.object = listed_object(*object.fib);
    return 0;
}

int MountBridge::stat_of(const Examined& examined, struct stat* st) const {
    const ListedObject& object = examined.object;
    std::memset(st, 0, sizeof *st);
    st->st_ino = static_cast<ino_t>(static_cast<ULONG>(object.key));
    st->st_mode =
        (object.is_directory ? S_IFDIR : S_IFREG) | mode_for_protection_word(object.protection);
    st->st_nlink = 1;
    st->st_uid = settings_.uid;
    st->st_gid = settings_.gid;
    st->st_size = object.is_directory ? 0 : static_cast<off_t>(object.size);
    st->st_blocks = static_cast<blkcnt_t>((object.size + 511) / 512);
    st->st_blksize = 64 * 1024;
    const int64_t seconds = datestamp_to_utc(settings_.zone, object.date);
    st->st_mtim.tv_sec = static_cast<time_t>(seconds);
    st->st_mtim.tv_nsec = (object.date.ds_Tick % TICKS_PER_SECOND) * NANOSECONDS_PER_TICK;
    st->st_atim = st->st_mtim;
    st->st_ctim = st->st_mtim;
    return 0;
}

int MountBridge::getattr(const char* path, struct stat* st, MountFile* file) {
    Examined examined;
    if (file != nullptr) {
        std::lock_guard guard(file->lock);
        DosBlock<FileInfoBlock> fib = alloc_dos_block<FileInfoBlock>();
        if (!fib) return -ENOMEM;
        PacketResult r = dos().ExamineFH64(file->file, fib.get());
        if (r.res1 == DOSFALSE) return failure(r);
        examined.object = listed_object(*fib);
        return stat_of(examined, st);
    }
    if (!link_just_made.empty() && link_just_made == path) {
        link_just_made.clear();
        std::lock_guard guard(links_lock_);
        auto made = links_.find(path);
        if (made != links_.end()) {
            // A link to nothing has no key to show; any number will do for the one look-up.
            if (examine(path, examined) != 0) examined.object = {};
            stat_of(examined, st);
            st->st_mode = S_IFLNK | 0777;
            st->st_size = static_cast<off_t>(made->second.size());
            return 0;
        }
    }
    if (int error = examine(path, examined)) return error;
    return stat_of(examined, st);
}

int MountBridge::readdir(const char* path, const DirectoryFiller& fill) {
    const DosClient dos = this->dos();
    LockedObject directory(dos, path, settings_.charset_raw);
    if (directory.error) return directory.error;
    FileInfoBlock* fib = directory.fib.get();
    Examined examined;
    examined.object = listed_object(*fib);
    if (!examined.object.is_directory) return -ENOTDIR;
    struct stat st;
    stat_of(examined, &st);
    if (!fill(".", st) || !fill("..", st)) return 0;
    for (;;) {
        PacketResult r = dos.ExNext64(directory.lock, fib);
        if (r.res1 == DOSFALSE) return r.res2 == ERROR_NO_MORE_ENTRIES ? 0 : failure(r);
        examined.object = listed_object(*fib);
        stat_of(examined, &st);
        if (!fill(host_name_of(examined.object.amiga_name, settings_.charset_raw), st)) return 0;
    }
}

int MountBridge::statfs(struct statvfs* st) {
    DosBlock<InfoData> info = alloc_dos_block<InfoData>();
    if (!info) return -ENOMEM;
    PacketResult r = dos().Info(0, info.get());
    if (r.res1 == DOSFALSE) return failure(r);
    std::memset(st, 0, sizeof *st);
    const auto total = static_cast<fsblkcnt_t>(static_cast<ULONG>(info->id_NumBlocks));
    const auto used = static_cast<fsblkcnt_t>(static_cast<ULONG>(info->id_NumBlocksUsed));
    st->f_bsize = static_cast<unsigned long>(info->id_BytesPerBlock);
    st->f_frsize = st->f_bsize;
    st->f_blocks = total;
    st->f_bfree = used < total ? total - used : 0;
    st->f_bavail = st->f_bfree;
    st->f_namemax = MOUNT_NAME_MAX;
    if (info->id_DiskState == ID_WRITE_PROTECTED) st->f_flag |= ST_RDONLY;
    return 0;
}

namespace {

MountFile* new_mount_file(BPTR file, int flags) {
    auto* opened = new MountFile;
    opened->file = file;
    opened->position = 0;
    opened->append = (flags & O_APPEND) != 0;
    return opened;
}

} // namespace

int MountBridge::open(const char* path, int flags, MountFile** file) {
    const DosClient dos = this->dos();
    Located at(dos, path, settings_.charset_raw);
    if (at.error) return at.error;
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    // Update, not output, for an existing file: output would refuse a file another handle has
    // open, and would delete a delete-protected one where POSIX only empties it.
    PacketResult r = dos.Open(at.dir, at.name, writing ? MODE_READWRITE : MODE_OLDFILE);
    if (r.res1 == 0) return failure(r);
    const auto handle = static_cast<BPTR>(r.res1);
    if (writing && (flags & O_TRUNC)) {
        QuadResult emptied = dos.SetFileSize64(handle, 0, OFFSET_BEGINNING);
        if (emptied.res1 < 0) {
            (void)dos.Close(handle);
            return failure(emptied);
        }
    }
    *file = new_mount_file(handle, flags);
    std::lock_guard guard(files_lock_);
    files_.insert(*file);
    return 0;
}

int MountBridge::create(const char* path, mode_t mode, int flags, MountFile** file) {
    const DosClient dos = this->dos();
    if (flags & O_EXCL) {
        // A look-up, then the create: another client may still create it in between.
        Examined existing;
        const int looked = examine(path, existing);
        if (looked == 0) return -EEXIST;
        if (looked != -ENOENT) return looked;
    }
    Located at(dos, path, settings_.charset_raw);
    if (at.error) return at.error;
    PacketResult r = dos.Open(at.dir, at.name, MODE_NEWFILE);
    if (r.res1 == 0) return failure(r);
    const auto handle = static_cast<BPTR>(r.res1);
    DosBlock<FileInfoBlock> fib = alloc_dos_block<FileInfoBlock>();
    if (fib && dos.ExamineFH64(handle, fib.get()).res1 != DOSFALSE) {
        const LONG protection = fib->fib_Protection;
        const LONG wanted = protection_after_chmod(protection, mode);
        if (wanted != protection) (void)dos.SetProtection(at.dir, at.name, wanted);
    }
    *file = new_mount_file(handle, flags);
    std::lock_guard guard(files_lock_);
    files_.insert(*file);
    return 0;
}

int MountBridge::read(MountFile& file, char* buffer, size_t size, off_t offset) {
    std::lock_guard guard(file.lock);
    const DosClient dos = this->dos();
    if (file.position != offset) {
        file.position = -1;
        QuadResult moved = dos.Seek64(file.file, offset, OFFSET_BEGINNING);
        // The handler refuses a position past the end, where a read finds nothing.
        if (moved.res1 < 0) return moved.res2 == ERROR_SEEK_ERROR ? 0 : failure(moved);
        file.position = offset;
    }
    PacketResult r = dos.Read(file.file, buffer, static_cast<LONG>(size));
    if (r.res1 < 0) {
        file.position = -1;
        return failure(r);
    }
    file.position += r.res1;
    return static_cast<int>(r.res1);
}

int MountBridge::write(MountFile& file, const char* buffer, size_t size, off_t offset) {
    std::lock_guard guard(file.lock);
    const DosClient dos = this->dos();
    if (file.append) {
        file.position = -1;
        QuadResult moved = dos.Seek64(file.file, 0, OFFSET_END);
        if (moved.res1 < 0) return failure(moved);
    } else if (file.position != offset) {
        file.position = -1;
        QuadResult moved = dos.Seek64(file.file, offset, OFFSET_BEGINNING);
        if (moved.res1 < 0 && moved.res2 == ERROR_SEEK_ERROR) {
            // Past the end: the file grows to the offset first, and the gap is a hole.
            QuadResult grown = dos.SetFileSize64(file.file, offset, OFFSET_BEGINNING);
            if (grown.res1 < 0) return failure(grown);
            moved = dos.Seek64(file.file, offset, OFFSET_BEGINNING);
        }
        if (moved.res1 < 0) return failure(moved);
        file.position = offset;
    }
    PacketResult r = dos.Write(file.file, buffer, static_cast<LONG>(size));
    if (r.res1 < 0) {
        file.position = -1;
        return failure(r);
    }
    if (file.position >= 0) file.position += r.res1;
    return static_cast<int>(r.res1);
}

int MountBridge::release(MountFile* file) {
    {
        std::lock_guard guard(files_lock_);
        files_.erase(file);
    }
    PacketResult r;
    {
        std::lock_guard guard(file->lock);
        r = dos().Close(file->file);
    }
    delete file;
    return r.res1 == DOSFALSE ? failure(r) : 0;
}

int MountBridge::fsync() {
    PacketResult r = dos().Flush();
    return r.res1 == DOSFALSE ? failure(r) : 0;
}

int MountBridge::truncate(const char* path, off_t size, MountFile* file) {
    const DosClient dos = this->dos();
    if (file != nullptr) {
        std::lock_guard guard(file->lock);
        file->position = -1; // the handler moves it back when the file gets shorter
        QuadResult r = dos.SetFileSize64(file->file, size, OFFSET_BEGINNING);
        return r.res1 < 0 ? failure(r) : 0;
    }
    Located at(dos, path, settings_.charset_raw);
    if (at.error) return at.error;
    PacketResult opened = dos.Open(at.dir, at.name, MODE_READWRITE);
    if (opened.res1 == 0) return failure(opened);
    const auto handle = static_cast<BPTR>(opened.res1);
    QuadResult r = dos.SetFileSize64(handle, size, OFFSET_BEGINNING);
    PacketResult closed = dos.Close(handle);
    if (r.res1 < 0) return failure(r);
    return closed.res1 == DOSFALSE ? failure(closed) : 0;
}

int MountBridge::mkdir(const char* path, mode_t mode) {
    const DosClient dos = this->dos();
    Located at(dos, path, settings_.charset_raw);
    if (at.error) return at.error;
    PacketResult r = dos.CreateDir(at.dir, at.name);
    if (r.res1 == 0) return failure(r);
    HeldLock lock(dos, static_cast<BPTR>(r.res1));
    DosBlock<FileInfoBlock> fib = alloc_dos_block<FileInfoBlock>();
    if (fib && dos.Examine64(lock.lock, fib.get()).res1 != DOSFALSE) {
        const LONG wanted = protection_after_chmod(fib->fib_Protection, mode);
        if (wanted != fib->fib_Protection) (void)dos.SetProtection(at.dir, at.name, wanted);
    }
    return 0;
}

int MountBridge::remove(const char* path) {
    const DosClient dos = this->dos();
    Located at(dos, path, settings_.charset_raw);
    if (at.error) return at.error;
    PacketResult r = dos.DeleteFile(at.dir, at.name);
    if (r.res1 == DOSFALSE) return failure(r);
    std::lock_guard guard(links_lock_);
    links_.erase(path);
    return 0;
}

namespace {

int rename_path(const DosClient& dos, const char* from, const char* to, bool charset_raw) {
    Located source(dos, from, charset_raw);
    if (source.error) return source.error;
    Located target(dos, to, charset_raw);
    if (target.error) return target.error;
    PacketResult r = dos.Rename(source.dir, source.name, target.dir, target.name);
    return r.res1 == DOSFALSE ? failure(r) : 0;
}

} // namespace

int MountBridge::rename(const char* from, const char* to, unsigned int flags) {
    if (flags & RENAME_EXCHANGE) return -EINVAL;
    const int renamed = rename_path(dos(), from, to, settings_.charset_raw);
    {
        std::lock_guard guard(links_lock_);
        links_.erase(from);
        links_.erase(to);
    }
    if (renamed != -EEXIST || (flags & RENAME_NOREPLACE)) return renamed;
    return rename_onto_existing(from, to);
}

// AmigaDOS refuses to rename onto an existing object: the target goes aside under a name of
// its own first, and comes back when the rename fails, so that a failure never loses it.
int MountBridge::rename_onto_existing(const char* from, const char* to) {
    const DosClient dos = this->dos();
    Examined source, target;
    if (int error = examine(from, source)) return error;
    if (int error = examine(to, target)) return error;
    if (source.object.key == target.object.key) return 0; // two names of one object
    if (target.object.is_directory) {
        if (!source.object.is_directory) return -EISDIR;
        bool empty = true;
        const int listed = readdir(to, [&](const std::string& name, const struct stat&) {
            empty = name == "." || name == "..";
            return empty;
        });
        if (listed) return listed;
        if (!empty) return -ENOTEMPTY;
    } else if (source.object.is_directory) {
        return -ENOTDIR;
    }
    std::string aside;
    for (;;) {
        uint64_t count;
        {
            std::lock_guard guard(aside_lock_);
            count = ++aside_count_;
        }
        char name[64];
        std::snprintf(name, sizeof name, "/.corvane-aside-%ld-%llu", long(getpid()),
                      static_cast<unsigned long long>(count));
        aside = parent_of(to) + name;
        Examined there;
        const int looked = examine(aside.c_str(), there);
        if (looked == -ENOENT) break;
        if (looked != 0) return looked;
    }
    if (int error = rename_path(dos, to, aside.c_str(), settings_.charset_raw)) return error;
    if (int error = rename_path(dos, from, to, settings_.charset_raw)) {
        (void)rename_path(dos, aside.c_str(), to, settings_.charset_raw);
        return error;
    }
    Located moved(dos, aside.c_str(), settings_.charset_raw);
    PacketResult deleted = dos.DeleteFile(moved.dir, moved.name);
    if (deleted.res1 == DOSFALSE) {
        // The old target stays: everything goes back to where it was.
        (void)rename_path(dos, to, from, settings_.charset_raw);
        (void)rename_path(dos, aside.c_str(), to, settings_.charset_raw);
        return failure(deleted);
    }
    return 0;
}

int MountBridge::change_protection(const char* path, LONG protection) {
    const DosClient dos = this->dos();
    Located at(dos, path, settings_.charset_raw);
    if (at.error) return at.error;
    PacketResult r = dos.SetProtection(at.dir, at.name, protection);
    return r.res1 == DOSFALSE ? failure(r) : 0;
}

int MountBridge::change_comment(const char* path, const std::string& comment) {
    const DosClient dos = this->dos();
    Located at(dos, path, settings_.charset_raw);
    if (at.error) return at.error;
    PacketResult r = dos.SetComment(at.dir, at.name, comment);
    return r.res1 == DOSFALSE ? failure(r) : 0;
}

int MountBridge::chmod(const char* path, mode_t mode) {
    Examined examined;
    if (int error = examine(path, examined)) return error;
    const LONG wanted = protection_after_chmod(examined.object.protection, mode);
    if (wanted == examined.object.protection) return 0;
    return change_protection(path, wanted);
}

int MountBridge::chown(const char* path, uid_t uid, gid_t gid) {
    Examined examined;
    if (int error = examine(path, examined)) return error;
    const bool same_user = uid == static_cast<uid_t>(-1) || uid == settings_.uid;
    const bool same_group = gid == static_cast<gid_t>(-1) || gid == settings_.gid;
    return same_user && same_group ? 0 : -EPERM;
}

int MountBridge::utimens(const char* path, const struct timespec times[2]) {
    struct timespec when = times[1];
    if (when.tv_nsec == UTIME_OMIT) return 0;
    if (when.tv_nsec == UTIME_NOW) clock_gettime(CLOCK_REALTIME, &when);
    DateStamp stamp = utc_to_datestamp(settings_.zone, static_cast<int64_t>(when.tv_sec));
    stamp.ds_Tick += static_cast<LONG>(when.tv_nsec / NANOSECONDS_PER_TICK);
    const DosClient dos = this->dos();
    Located at(dos, path, settings_.charset_raw);
    if (at.error) return at.error;
    PacketResult r = dos.SetFileDate(at.dir, at.name, &stamp);
    return r.res1 == DOSFALSE ? failure(r) : 0;
}

int MountBridge::symlink(const char* target, const char* path) {
    // An Amiga link names its target from the link's directory; a host path from the root has
    // no such form.
    if (target[0] == '/') return -EPERM;
    std::vector<std::string> steps;
    std::string_view rest = target;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view step = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            steps.emplace_back(); // a '/' of its own is a step up
            continue;
        }
        std::optional<std::string> name = amiga_name_of(step, settings_.charset_raw);
        if (!name) return -ENAMETOOLONG;
        steps.push_back(std::move(*name));
    }
    std::string amiga_target;
    for (std::size_t i = 0; i < steps.size(); ++i)
        amiga_target += (i ? "/" : "") + steps[i];
    if (amiga_target.empty() && !steps.empty()) amiga_target = "/";
    const DosClient dos = this->dos();
    Located at(dos, path, settings_.charset_raw);
    if (at.error) return at.error;
    PacketResult r = dos.MakeSoftLink(at.dir, at.name, amiga_target.c_str());
    if (r.res1 == DOSFALSE) return failure(r);
    std::lock_guard guard(links_lock_);
    links_[path] = target;
    link_just_made = path;
    return 0;
}

int MountBridge::readlink(const char* path, char* buffer, size_t size) {
    std::lock_guard guard(links_lock_);
    auto made = links_.find(path);
    if (made == links_.end() || size == 0) return -EINVAL;
    const std::size_t length = std::min(made->second.size(), size - 1);
    std::memcpy(buffer, made->second.data(), length);
    buffer[length] = '\0';
    return 0;
}

int MountBridge::link(const char* from, const char* to) {
    const DosClient dos = this->dos();
    Located source(dos, from, settings_.charset_raw);
    if (source.error) return source.error;
    PacketResult r = dos.Lock(source.dir, source.name);
    if (r.res1 == 0) return failure(r);
    HeldLock lock(dos, static_cast<BPTR>(r.res1));
    Located target(dos, to, settings_.charset_raw);
    if (target.error) return target.error;
    r = dos.MakeLink(target.dir, target.name, lock.lock);
    return r.res1 == DOSFALSE ? failure(r) : 0;
}

namespace {

enum class AmigaAttribute { none, comment, protection };

AmigaAttribute attribute_of(const char* name) {
    if (std::strcmp(name, COMMENT_ATTRIBUTE) == 0) return AmigaAttribute::comment;
    if (std::strcmp(name, PROTECTION_ATTRIBUTE) == 0) return AmigaAttribute::protection;
    return AmigaAttribute::none;
}

bool is_amiga_attribute(const char* name) {
    return std::string_view(name).starts_with(AMIGA_ATTRIBUTE_PREFIX);
}

// The size getxattr and listxattr answer: the length alone when size is 0.
int give_value(std::string_view text, char* value, size_t size) {
    if (size == 0) return static_cast<int>(text.size());
    if (size < text.size()) return -ERANGE;
    std::memcpy(value, text.data(), text.size());
    return static_cast<int>(text.size());
}

} // namespace

int MountBridge::getxattr(const char* path, const char* name, char* value, size_t size) {
    if (!is_amiga_attribute(name)) return -ENODATA;
    if (!settings_.uaemeta) return -ENOTSUP;
    const AmigaAttribute which = attribute_of(name);
    if (which == AmigaAttribute::none) return -ENODATA;
    Examined examined;
    if (int error = examine(path, examined)) return error;
    if (which == AmigaAttribute::protection)
        return give_value(protection_attribute_text(examined.object.protection), value, size);
    if (examined.object.comment.empty()) return -ENODATA;
    return give_value(examined.object.comment, value, size);
}

int MountBridge::setxattr(const char* path, const char* name, const char* value, size_t size,
                          int flags) {
    if (!is_amiga_attribute(name) || !settings_.uaemeta) return -ENOTSUP;
    const AmigaAttribute which = attribute_of(name);
    if (which == AmigaAttribute::none) return -ENOTSUP;
    Examined examined;
    if (int error = examine(path, examined)) return error;
    const std::string_view text(value, size);
    if (which == AmigaAttribute::protection) {
        if (flags & XATTR_CREATE) return -EEXIST;
        std::optional<LONG> word = protection_from_attribute(text, examined.object.protection);
        if (!word) return -EINVAL;
        return *word == examined.object.protection ? 0 : change_protection(path, *word);
    }
    const bool exists = !examined.object.comment.empty();
    if ((flags & XATTR_CREATE) && exists) return -EEXIST;
    if ((flags & XATTR_REPLACE) && !exists) return -ENODATA;
    return change_comment(path, terminal_to_amiga(text));
}

int MountBridge::listxattr(const char* path, char* list, size_t size) {
    if (!settings_.uaemeta) return 0;
    Examined examined;
    if (int error = examine(path, examined)) return error;
    std::string names(PROTECTION_ATTRIBUTE, sizeof PROTECTION_ATTRIBUTE);
    if (!examined.object.comment.empty()) names.append(COMMENT_ATTRIBUTE, sizeof COMMENT_ATTRIBUTE);
    return give_value(names, list, size);
}

int MountBridge::removexattr(const char* path, const char* name) {
    if (!is_amiga_attribute(name) || !settings_.uaemeta) return -ENOTSUP;
    const AmigaAttribute which = attribute_of(name);
    if (which == AmigaAttribute::none) return -ENODATA;
    // Every object has a protection; only the comment can be taken away.
    if (which == AmigaAttribute::protection) return -EPERM;
    Examined examined;
    if (int error = examine(path, examined)) return error;
    if (examined.object.comment.empty()) return -ENODATA;
    return change_comment(path, "");
}

size_t MountBridge::close_all() {
    std::set<MountFile*> left;
    {
        std::lock_guard guard(files_lock_);
        left.swap(files_);
    }
    for (MountFile* file : left) {
        (void)dos().Close(file->file);
        delete file;
    }
    return left.size();
}
