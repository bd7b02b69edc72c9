#include "tools/shell_file.h"

#include "tools/dos_block.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::string_view HOST_PREFIX = "HOST:";

// The host path of a host name.
std::string host_path(std::string_view name) {
    return std::string(name.substr(HOST_PREFIX.size()));
}

class VolumeFile final : public ShellFile {
  public:
    VolumeFile(Session& session, BPTR file, std::string_view dir, std::string_view leaf)
        : session_(session), file_(file), dir_(dir), leaf_(leaf) {}
    ~VolumeFile() override { close(); }

    LONG read(void* buffer, LONG length) override {
        PacketResult r = session_.dos().Read(file_, buffer, length);
        if (r.res1 < 0) error_ = static_cast<LONG>(r.res2);
        return static_cast<LONG>(r.res1);
    }
    bool write(const void* buffer, LONG length) override {
        PacketResult r = session_.dos().Write(file_, buffer, length);
        if (r.res1 == length) return true;
        error_ = r.res2 ? static_cast<LONG>(r.res2) : ERROR_DISK_FULL;
        return false;
    }
    int64_t size() override {
        const DosClient dos = session_.dos();
        QuadResult old = dos.Seek64(file_, 0, OFFSET_END);
        if (old.res1 < 0) return -1;
        return dos.Seek64(file_, old.res1, OFFSET_BEGINNING).res1;
    }
    LONG close() override {
        if (!file_) return 0;
        PacketResult r = session_.dos().Close(file_);
        file_ = 0;
        return r.res1 == DOSFALSE ? static_cast<LONG>(r.res2) : 0;
    }
    // By its name in the directory it is in, which the file itself tells; once closed (a close
    // that failed), by the name it was opened with.
    LONG discard() override {
        const DosClient dos = session_.dos();
        if (!file_) {
            NameLock dir = session_.lock(dir_);
            if (dir.error) return dir.error;
            const PacketResult r = dos.DeleteFile(dir.lock, leaf_);
            session_.unlock(dir.lock);
            return r.res1 == DOSFALSE ? static_cast<LONG>(r.res2) : 0;
        }
        const PacketResult parent = dos.ParentOfFH(file_);
        close();
        if (parent.res1 == 0) return static_cast<LONG>(parent.res2);
        const PacketResult r = dos.DeleteFile(static_cast<BPTR>(parent.res1), leaf_);
        session_.unlock(static_cast<BPTR>(parent.res1));
        return r.res1 == DOSFALSE ? static_cast<LONG>(r.res2) : 0;
    }
    bool is_same_object(std::string_view name) override {
        if (is_host_name(name)) return false;
        NameLock named = session_.lock(name);
        if (named.error) return false;
        const DosClient dos = session_.dos();
        const BPTR own = static_cast<BPTR>(dos.DupLockFromFH(file_).res1);
        const bool same = own != 0 && dos.SameLock(own, named.lock).res1 == DOSTRUE;
        if (own != 0) session_.unlock(own);
        session_.unlock(named.lock);
        return same;
    }

  private:
    Session& session_;
    BPTR file_;
    std::string dir_; // the name's directory part, as given
    std::string leaf_;
};

class HostFile final : public ShellFile {
  public:
    HostFile(BPTR file, std::string path) : file_(file), path_(std::move(path)) {}
    ~HostFile() override { close(); }

    LONG read(void* buffer, LONG length) override {
        LONG n = Read(file_, buffer, length);
        if (n < 0) error_ = IoErr();
        return n;
    }
    // A short write goes on with the rest; the one that fails tells why.
    bool write(const void* buffer, LONG length) override {
        const char* rest = static_cast<const char*>(buffer);
        while (length > 0) {
            LONG n = Write(file_, rest, length);
            if (n <= 0) {
                error_ = n < 0 ? IoErr() : ERROR_DISK_FULL;
                return false;
            }
            rest += n;
            length -= n;
        }
        return true;
    }
    int64_t size() override {
        if (Seek(file_, 0, OFFSET_END) < 0) return -1;
        return Seek(file_, 0, OFFSET_BEGINNING);
    }
    LONG close() override {
        if (file_) Close(file_);
        file_ = 0;
        return 0;
    }
    // A device or pipe keeps nothing of what was written, and its name is never deleted.
    LONG discard() override {
        const bool regular = file_ && is_regular_host_file(file_);
        close();
        if (!regular) return 0;
        return DeleteFile(path_.c_str()) ? 0 : IoErr();
    }
    bool is_same_object(std::string_view name) override {
        return is_host_name(name) && same_host_file(file_, host_path(name).c_str());
    }

  private:
    BPTR file_;
    std::string path_;
};

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) ==
               std::toupper(static_cast<unsigned char>(y));
    });
}

std::unique_ptr<ShellFile> open_host(std::string_view name, ShellFile::Mode mode, LONG& error) {
    std::string path = host_path(name);
    BPTR file = Open(path.c_str(), mode == ShellFile::Mode::read ? MODE_OLDFILE : MODE_NEWFILE);
    if (file == 0) {
        error = IoErr();
        return nullptr;
    }
    return std::make_unique<HostFile>(file, std::move(path));
}

std::unique_ptr<ShellFile> open_on_volume(Session& session, std::string_view name,
                                          ShellFile::Mode mode, LONG& error) {
    // Opened by the whole name from where every command starts it (the current directory, or
    // the root for a name with a volume part), as dos.library's Open does: one packet.
    const std::string_view leaf = leaf_name(name);
    if (leaf.empty()) {
        error = ERROR_OBJECT_WRONG_TYPE;
        return nullptr;
    }
    BPTR base = 0;
    if ((error = session.base_of(name, base)) != 0) return nullptr;
    PacketResult r =
        session.dos().Open(base, name, mode == ShellFile::Mode::read ? MODE_OLDFILE : MODE_NEWFILE);
    if (r.res1 == 0) {
        error = static_cast<LONG>(r.res2);
        return nullptr;
    }
    return std::make_unique<VolumeFile>(session, static_cast<BPTR>(r.res1),
                                        name.substr(0, name.size() - leaf.size()), leaf);
}

} // namespace

bool is_host_name(std::string_view name) {
    return name.size() >= HOST_PREFIX.size() &&
           same_text_ignoring_case(name.substr(0, HOST_PREFIX.size()), HOST_PREFIX);
}

std::string_view leaf_name(std::string_view name) {
    if (is_host_name(name))
        name.remove_prefix(HOST_PREFIX.size());
    else if (size_t colon = name.find(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::unique_ptr<ShellFile> open_shell_file(Session& session, std::string_view name,
                                           ShellFile::Mode mode, LONG& error) {
    error = 0;
    return is_host_name(name) ? open_host(name, mode, error)
                              : open_on_volume(session, name, mode, error);
}

LONG make_shell_dir(Session& session, std::string_view name) {
    if (is_host_name(name)) return make_host_dir(host_path(name).c_str()) ? 0 : IoErr();
    const std::string_view leaf = leaf_name(name);
    NameLock dir = session.lock(name.substr(0, name.size() - leaf.size()));
    if (dir.error) return dir.error;
    PacketResult r = session.dos().CreateDir(dir.lock, leaf);
    session.unlock(dir.lock);
    if (r.res1 != 0) return session.unlock(static_cast<BPTR>(r.res1));
    if (r.res2 != ERROR_OBJECT_EXISTS) return static_cast<LONG>(r.res2);
    // There already: fine when it is a directory, which a lock and an examine tell.
    NameLock there = session.lock(name);
    if (there.error) return there.error;
    DosBlock<FileInfoBlock> fib = alloc_dos_block<FileInfoBlock>();
    PacketResult examined = fib ? session.dos().Examine(there.lock, fib.get()) : PacketResult{};
    session.unlock(there.lock);
    return examined.res1 != DOSFALSE && fib->fib_DirEntryType > 0 ? 0 : ERROR_OBJECT_EXISTS;
}
