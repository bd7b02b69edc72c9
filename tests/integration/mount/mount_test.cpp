// `corvane mount` for real: the program runs in a child process (-f) on the integration server's
// export, the test works through the mount point with the system's calls and compares with what
// lies on the export's disk, and every test ends with fusermount3 -u, after which the program
// must have ended its handler (DIE accepted, nothing left open) and exited 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_file(const fs::path& path, const std::string& data, int flags = O_TRUNC) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | flags, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
    return ::close(fd) == 0 && written;
}

// Bytes that differ at every offset, so that a block in the wrong place cannot pass.
std::string pattern(size_t size, uint64_t seed) {
    std::string out(size, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = char(x);
    }
    return out;
}

// The errno of a call that is expected to fail, 0 when it succeeded.
int error_of(int result) {
    return result < 0 ? errno : 0;
}

bool is_mounted(const fs::path& where) {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, rest;
    while (mounts >> device >> point && std::getline(mounts, rest))
        if (point == where.string()) return true;
    return false;
}

class Mount : public ::testing::Test {
  protected:
    void SetUp() override {
        const bool ci = env("CI") == "true";
        const std::string marker = env("CORVANE_NFS_SKIP_MARKER");
        if (!marker.empty() && fs::exists(marker))
            GTEST_SKIP() << "no NFS server: " << read_file(marker);
        std::string missing;
        if (geteuid() != 0)
            missing = "the mount needs root";
        else if (access("/dev/fuse", R_OK | W_OK) != 0)
            missing = "no /dev/fuse";
        else if (std::system("command -v fusermount3 >/dev/null") != 0)
            missing = "no fusermount3 (package fuse3)";
        if (!missing.empty()) {
            if (ci) FAIL() << missing;
            GTEST_SKIP() << missing;
        }
        // The mount lives in a mount namespace of this thread's own, which the program forked
        // from it shares: another process's new mount namespace copies every mount it can see,
        // and such a copy keeps the FUSE connection alive past fusermount3 -u.
        if (unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            FAIL() << "no private mount namespace: " << std::strerror(errno);
        export_ = env("CORVANE_NFS_EXPORT");
        ASSERT_FALSE(export_.empty()) << "run through ctest";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        name_ = std::string("mount_") + info->name();
        fs::remove_all(local());
        fs::create_directory(local());
        fs::permissions(local(), fs::perms::all);
        folder_ = fs::temp_directory_path() / (name_ + "-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "mnt");
    }

    void TearDown() override {
        if (child_ > 0) {
            EXPECT_EQ(unmount(), 0) << "the program's exit";
            EXPECT_TRUE(log_has("ACTION_DIE (locks=0 files=0")) << read_file(log_path());
            EXPECT_TRUE(log_has("==== uscita (ACTION_DIE) ===="));
        }
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    // Starts `corvane mount -f` on the export with the options added to the start-up string
    // and waits until the volume is mounted.
    void mount(const std::string& options = "") {
        const std::string startup = "SERVER=" + env("CORVANE_NFS_SERVER") + " EXPORT=" + export_ +
                                    " LOG=" + log_path() + " " + options;
        const std::string errors = (folder_ / "stderr").string();
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDERR_FILENO);
            execl(CORVANE_PROGRAM, "corvane", "mount", "-f", startup.c_str(), mountpoint().c_str(),
                  nullptr);
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!is_mounted(mountpoint()) && std::chrono::steady_clock::now() < deadline) {
            int status;
            ASSERT_EQ(waitpid(child_, &status, WNOHANG), 0) << read_file(errors);
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(is_mounted(mountpoint())) << read_file(errors);
    }

    // fusermount3 -u (lazily when something still holds the mount) and the program's exit code;
    // -1 when it did not end in time (it is then killed, and the mount taken away).
    int unmount() {
        if (is_mounted(mountpoint()))
            if (std::system(("fusermount3 -u " + mountpoint().string() + " 2>/dev/null").c_str()) !=
                0)
                std::system(("fusermount3 -uz " + mountpoint().string()).c_str());
        return wait_for_exit();
    }

    int wait_for_exit() {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        pid_t done = 0;
        while ((done = waitpid(child_, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        if (done == 0) {
            kill(child_, SIGKILL);
            waitpid(child_, &status, 0);
            std::system(("fusermount3 -uz " + mountpoint().string() + " 2>/dev/null").c_str());
            child_ = 0;
            return -1;
        }
        child_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    fs::path mountpoint() const { return folder_ / "mnt"; }
    // The test's directory through the mount, and on the export's disk.
    fs::path mounted(const std::string& below = "") const {
        return below.empty() ? mountpoint() / name_ : mountpoint() / name_ / below;
    }
    fs::path local(const std::string& below = "") const {
        return below.empty() ? fs::path(export_) / name_ : fs::path(export_) / name_ / below;
    }
    std::string log_path() const { return (folder_ / "handler.log").string(); }
    bool log_has(const std::string& text) const {
        return read_file(log_path()).find(text) != std::string::npos;
    }
    std::string program_errors() const { return read_file(folder_ / "stderr"); }

    pid_t child_ = 0;

  private:
    std::string export_;
    std::string name_;
    fs::path folder_;
};

TEST_F(Mount, FilesAreWrittenReadAppendedGrownWithHolesAndTruncated) {
    mount();
    const std::string data = pattern(300000, 1);
    ASSERT_TRUE(write_file(mounted("a"), data));
    EXPECT_EQ(read_file(mounted("a")), data);
    EXPECT_EQ(read_file(local("a")), data);

    // Positioned reads in any order.
    const int fd = ::open(mounted("a").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    for (size_t offset : {size_t(250000), size_t(7), size_t(131072), size_t(299990)}) {
        char buffer[64];
        const ssize_t n = pread(fd, buffer, sizeof buffer, off_t(offset));
        ASSERT_EQ(n, ssize_t(std::min<size_t>(sizeof buffer, data.size() - offset))) << offset;
        EXPECT_EQ(std::string(buffer, size_t(n)), data.substr(offset, size_t(n))) << offset;
    }
    char nothing[8];
    EXPECT_EQ(pread(fd, nothing, sizeof nothing, off_t(data.size() + 100)), 0) << "past the end";

    // A write past the end leaves a hole of zeros, as a sparse file on the disk.
    const off_t far = off_t(64) << 20;
    ASSERT_EQ(pwrite(fd, "end", 3, far), 3);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, far + 3);
    ASSERT_EQ(::close(fd), 0);
    struct stat on_disk;
    ASSERT_EQ(stat(local("a").c_str(), &on_disk), 0);
    EXPECT_EQ(on_disk.st_size, far + 3);
    EXPECT_LT(on_disk.st_blocks * 512, 4 << 20) << "the gap takes no space";
    const int check = ::open(local("a").c_str(), O_RDONLY);
    char gap[16] = {1};
    EXPECT_EQ(pread(check, gap, sizeof gap, far - 16), 16);
    EXPECT_EQ(std::string(gap, 16), std::string(16, '\0'));
    close(check);

    // Appends go to the end whatever the offset.
    ASSERT_TRUE(write_file(mounted("log"), "one\n"));
    ASSERT_TRUE(write_file(mounted("log"), "two\n", O_APPEND));
    ASSERT_TRUE(write_file(mounted("log"), "three\n", O_APPEND));
    EXPECT_EQ(read_file(local("log")), "one\ntwo\nthree\n");
    ASSERT_TRUE(write_file(mounted("log"), "new\n")) << "O_TRUNC empties it first";
    EXPECT_EQ(read_file(local("log")), "new\n");

    // Truncation by name and on an open file, shorter and longer.
    ASSERT_EQ(truncate(mounted("a").c_str(), 1000), 0);
    EXPECT_EQ(read_file(local("a")), data.substr(0, 1000));
    const int sized = ::open(mounted("a").c_str(), O_RDWR);
    ASSERT_EQ(ftruncate(sized, 10), 0);
    ASSERT_EQ(ftruncate(sized, 20), 0);
    ASSERT_EQ(::close(sized), 0);
    EXPECT_EQ(read_file(local("a")), data.substr(0, 10) + std::string(10, '\0'));
    const int synced = ::open(mounted("log").c_str(), O_RDONLY);
    EXPECT_EQ(fsync(synced), 0);
    EXPECT_EQ(::close(synced), 0);
}

TEST_F(Mount, NamesChangeAsPosixExpects) {
    mount();
    // Rename onto an existing file replaces it, and nothing is left aside.
    ASSERT_TRUE(write_file(mounted("old"), "old contents"));
    ASSERT_TRUE(write_file(mounted("new"), "new contents"));
    ASSERT_EQ(rename(mounted("new").c_str(), mounted("old").c_str()), 0);
    EXPECT_EQ(read_file(local("old")), "new contents");
    EXPECT_FALSE(fs::exists(local("new")));
    // A rename that cannot be done leaves the target as it was.
    ASSERT_EQ(mkdir(mounted("dir").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(mounted("dir/inside"), "x"));
    EXPECT_EQ(error_of(rename(mounted("old").c_str(), mounted("dir").c_str())), EISDIR);
    ASSERT_EQ(mkdir(mounted("other").c_str(), 0755), 0);
    EXPECT_EQ(error_of(rename(mounted("other").c_str(), mounted("dir").c_str())), ENOTEMPTY);
    EXPECT_EQ(read_file(local("dir/inside")), "x");
    ASSERT_EQ(mkdir(mounted("empty").c_str(), 0755), 0);
    EXPECT_EQ(rename(mounted("dir").c_str(), mounted("empty").c_str()), 0);
    EXPECT_EQ(read_file(local("empty/inside")), "x");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(local()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"old", "other", "empty"})) << "nothing left aside";

    // mkdir, rmdir, unlink and their refusals.
    EXPECT_EQ(error_of(mkdir(mounted("other").c_str(), 0755)), EEXIST);
    EXPECT_EQ(error_of(rmdir(mounted("empty").c_str())), ENOTEMPTY);
    EXPECT_EQ(unlink(mounted("empty/inside").c_str()), 0);
    EXPECT_EQ(rmdir(mounted("empty").c_str()), 0);
    EXPECT_FALSE(fs::exists(local("empty")));
    EXPECT_EQ(error_of(unlink(mounted("missing").c_str())), ENOENT);
    EXPECT_EQ(error_of(::open(mounted("old").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644)), EEXIST);
    EXPECT_EQ(error_of(::open(mounted(std::string(107, 'n')).c_str(), O_CREAT | O_WRONLY, 0644)),
              ENAMETOOLONG);
    EXPECT_TRUE(write_file(mounted(std::string(106, 'n')), "longest"));

    // Case-insensitive look-up: another spelling finds the same object.
    struct stat a, b;
    ASSERT_EQ(stat(mounted("OLD").c_str(), &a), 0);
    ASSERT_EQ(stat(mounted("old").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(read_file(mounted("OlD")), "new contents");

    // An unlinked file that is still open stays readable until it is closed.
    const int held = ::open(mounted("old").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    EXPECT_EQ(unlink(mounted("old").c_str()), 0);
    EXPECT_FALSE(fs::exists(mounted("old")));
    char buffer[3];
    EXPECT_EQ(read(held, buffer, 3), 3);
    EXPECT_EQ(::close(held), 0);
}

TEST_F(Mount, ADirectoryOfManyEntriesListsEveryOneOnce) {
    constexpr int COUNT = 1500;
    fs::create_directory(local("many"));
    std::set<std::string> made;
    for (int i = 0; i < COUNT; ++i) {
        const std::string name = "entry_" + std::to_string(i);
        std::ofstream(local("many/" + name)) << i;
        made.insert(name);
    }
    mount();
    std::multiset<std::string> listed;
    for (const auto& entry : fs::directory_iterator(mounted("many")))
        listed.insert(entry.path().filename().string());
    EXPECT_EQ(listed.size(), size_t(COUNT));
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), made);
}

TEST_F(Mount, ProtectionCommentAndFiguresThroughModesAndExtendedAttributes) {
    mount();
    const std::string file = mounted("f").string();
    ASSERT_TRUE(write_file(file, "x"));
    auto attribute = [&](const char* name) {
        char value[256];
        const ssize_t n = getxattr(file.c_str(), name, value, sizeof value);
        return n < 0 ? "errno " + std::to_string(errno) : std::string(value, size_t(n));
    };
    auto mode_of = [&] {
        struct stat st;
        EXPECT_EQ(stat(file.c_str(), &st), 0);
        return st.st_mode & 07777;
    };
    EXPECT_EQ(attribute("user.amiga.protection"), "----rw-d");
    EXPECT_EQ(mode_of(), 0644u);

    // w taken away; the file stays deletable, as any read-only file is.
    ASSERT_EQ(chmod(file.c_str(), 0500), 0);
    EXPECT_EQ(mode_of(), 0555u);
    EXPECT_EQ(attribute("user.amiga.protection"), "----r-ed");
    ASSERT_EQ(setxattr(file.c_str(), "user.amiga.protection", "-s--rwed", 8, 0), 0);
    EXPECT_EQ(mode_of(), 0755u);
    EXPECT_EQ(attribute("user.amiga.protection"), "-s--rwed");
    EXPECT_EQ(error_of(setxattr(file.c_str(), "user.amiga.protection", "rwx", 3, 0)), EINVAL);

    EXPECT_EQ(attribute("user.amiga.comment"), "errno " + std::to_string(ENODATA));
    const std::string comment = "caf\xC3\xA9 note";
    ASSERT_EQ(setxattr(file.c_str(), "user.amiga.comment", comment.data(), comment.size(), 0), 0);
    EXPECT_EQ(attribute("user.amiga.comment"), comment);
    EXPECT_TRUE(fs::exists(local("f.uaem"))) << "kept in the sidecar";
    char list[256];
    const ssize_t listed = listxattr(file.c_str(), list, sizeof list);
    EXPECT_EQ(std::string(list, size_t(std::max<ssize_t>(listed, 0))),
              std::string("user.amiga.protection\0user.amiga.comment\0", 41));
    EXPECT_EQ(error_of(setxattr(file.c_str(), "user.other", "v", 1, 0)), ENOTSUP);
    EXPECT_EQ(
        error_of(setxattr(file.c_str(), "user.amiga.comment", std::string(80, 'c').data(), 80, 0)),
        ERANGE);
    ASSERT_EQ(removexattr(file.c_str(), "user.amiga.comment"), 0);
    EXPECT_EQ(attribute("user.amiga.comment"), "errno " + std::to_string(ENODATA));

    // chown only when it changes nothing.
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(chown(file.c_str(), st.st_uid, st.st_gid), 0);
    EXPECT_EQ(error_of(chown(file.c_str(), st.st_uid + 1, st.st_gid)), EPERM);

    // The file system's figures are the export's.
    struct statvfs mine, theirs;
    ASSERT_EQ(statvfs(mountpoint().c_str(), &mine), 0);
    ASSERT_EQ(statvfs(local().c_str(), &theirs), 0);
    EXPECT_EQ(mine.f_namemax, 106u);
    const double size = double(mine.f_blocks) * double(mine.f_frsize);
    const double real = double(theirs.f_blocks) * double(theirs.f_frsize);
    EXPECT_NEAR(size, real, real * 0.01);

    // The date set is the date shown, to the second.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    ASSERT_EQ(stat(local("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
}

TEST_F(Mount, WithoutAmigaMetadataTheAttributesAreNotSupported) {
    mount("UAEMETA=NO");
    const std::string file = mounted("f").string();
    ASSERT_TRUE(write_file(file, "x"));
    char value[64];
    EXPECT_EQ(error_of(int(getxattr(file.c_str(), "user.amiga.protection", value, sizeof value))),
              ENOTSUP);
    EXPECT_EQ(error_of(setxattr(file.c_str(), "user.amiga.comment", "c", 1, 0)), ENOTSUP);
    EXPECT_FALSE(fs::exists(local("f.uaem")));
}

TEST_F(Mount, NamesOutsideLatin1ComeBackAsWritten) {
    mount();
    const std::vector<std::string> names = {"caf\xC3\xA9",
                                            "\xE2\x82\xAC"
                                            "uro",
                                            "50%",
                                            "%41",
                                            "a:b",
                                            "\xE6\x97\xA5\xE6\x9C\xAC"};
    for (const std::string& name : names)
        ASSERT_TRUE(write_file(mounted(name), name)) << name;
    std::set<std::string> on_disk, listed;
    for (const auto& entry : fs::directory_iterator(local()))
        on_disk.insert(entry.path().filename().string());
    for (const auto& entry : fs::directory_iterator(mounted()))
        listed.insert(entry.path().filename().string());
    const std::set<std::string> expected(names.begin(), names.end());
    EXPECT_EQ(on_disk, expected) << "the server holds the names as written";
    EXPECT_EQ(listed, expected);
    for (const std::string& name : names)
        EXPECT_EQ(read_file(mounted(name)), name) << name;
    // Latin-1 letters are found without regard to case too.
    EXPECT_EQ(read_file(mounted("CAF\xC3\x89")), "caf\xC3\xA9");
}

TEST_F(Mount, TwoThreadsWriteTwoFilesAtOnce) {
    mount();
    constexpr size_t SIZE = size_t(8) << 20;
    constexpr size_t CHUNK = 64 * 1024;
    const std::string first = pattern(SIZE, 11), second = pattern(SIZE, 12);
    auto writer = [&](const std::string& name, const std::string& data, bool* ok) {
        const int fd = ::open(mounted(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        *ok = fd >= 0;
        // Every other chunk first, then the rest: each write needs its own position.
        for (size_t pass = 0; pass < 2 && *ok; ++pass)
            for (size_t at = pass * CHUNK; at < SIZE && *ok; at += 2 * CHUNK)
                *ok = pwrite(fd, data.data() + at, CHUNK, off_t(at)) == ssize_t(CHUNK);
        *ok = ::close(fd) == 0 && *ok;
    };
    bool ok1 = false, ok2 = false;
    std::thread one(writer, "one", std::cref(first), &ok1);
    std::thread two(writer, "two", std::cref(second), &ok2);
    one.join();
    two.join();
    EXPECT_TRUE(ok1 && ok2);
    EXPECT_TRUE(read_file(local("one")) == first);
    EXPECT_TRUE(read_file(local("two")) == second);
    EXPECT_TRUE(read_file(mounted("one")) == first);
}

TEST_F(Mount, CtrlCWithAFileOpenClosesItAndEndsTheHandler) {
    mount();
    const int fd = ::open(mounted("held").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "data", 4), 4);
    ASSERT_EQ(kill(child_, SIGINT), 0);
    EXPECT_EQ(wait_for_exit(), 0);
    close(fd);
    EXPECT_NE(program_errors().find("closed 1 file(s) still open"), std::string::npos)
        << program_errors();
    EXPECT_TRUE(log_has("ACTION_DIE (locks=0 files=0")) << read_file(log_path());
    EXPECT_TRUE(log_has("==== uscita (ACTION_DIE) ===="));
    EXPECT_EQ(read_file(local("held")), "data");
    EXPECT_FALSE(is_mounted(mountpoint()));
}

} // namespace
