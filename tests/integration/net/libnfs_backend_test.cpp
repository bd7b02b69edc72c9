// The libnfs backend against the real server: the results the handler relies on, in the
// numbering and shapes the seam promises. Each test works in a directory of its own below the
// export, which is also a local directory, so files are made and checked on the disk directly.
#include "integration/support/service_until.h"
#include "net/handle_cache.h"
#include "net/libnfs_backend.h"
#include "net/socket_library.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What one call's callback reported, and how often it came. Stat records are copied inside
// the callback, because they live only as long as it runs.
struct Completion {
    int calls = 0;
    int status = 0;
    void* result = nullptr; // NfsFile* or NfsDir*, which outlive the callback
    std::string text;
    nfs_stat_64 stat{};
};

void record(int status, NfsContext*, void* data, void* private_data) {
    auto* c = static_cast<Completion*>(private_data);
    c->calls += 1;
    c->status = status;
    if (status < 0) {
        if (data) c->text = static_cast<const char*>(data);
        return;
    }
    c->result = data;
}

void record_stat(int status, NfsContext* context, void* data, void* private_data) {
    record(status, context, data, private_data);
    if (status == 0)
        std::memcpy(&static_cast<Completion*>(private_data)->stat, data, sizeof(nfs_stat_64));
}

void count_call(void* private_data) {
    *static_cast<int*>(private_data) += 1;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void write_local(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

std::string read_local(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class LibnfsBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string marker = env("CORVANE_NFS_SKIP_MARKER");
        if (!marker.empty() && fs::exists(marker))
            GTEST_SKIP() << "no NFS server: " << read_local(marker);
        server_ = env("CORVANE_NFS_SERVER");
        export_ = env("CORVANE_NFS_EXPORT");
        ASSERT_FALSE(server_.empty() || export_.empty()) << "run through ctest";
        name_ = std::string("net_") + testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : name_)
            if (ch == '/') ch = '_';
        local_ = fs::path(export_) / name_;
        fs::remove_all(local_);
        fs::create_directory(local_);
        fs::permissions(local_, fs::perms::all);
    }

    void TearDown() override {
        context_.reset();
        if (!local_.empty()) fs::remove_all(local_);
    }

    // A path below the test's directory, as the server sees it from the export's root.
    std::string path(const std::string& below = "") const {
        return "/" + name_ + (below.empty() ? "" : "/" + below);
    }

    // Configured the way the handler configures a context; without the handle cache when
    // plain, the library's context alone.
    static std::unique_ptr<NfsContext> configured(uint64_t readmax, uint64_t writemax,
                                                  bool plain = false) {
        std::unique_ptr<NfsContext> c = LibnfsBackend().init_context();
        if (plain) c = std::make_unique<LibnfsContext>(nfs_init_context());
        EXPECT_TRUE(c);
        if (!c) return c;
        c->set_version(3);
        c->set_uid(0);
        c->set_gid(0);
        c->set_timeout(10000);
        c->set_retrans(0);
        c->set_readmax(readmax);
        c->set_writemax(writemax);
        c->set_autoreconnect(0);
        return c;
    }

    // Services the context until the completion has come, waiting on its socket with a
    // deadline; false when the deadline passes or the connection fails first.
    static bool wait_for(NfsContext& c, const Completion& done) {
        return service_until(c, [&] { return done.calls != 0; });
    }

    void mount(NfsContext& c) {
        Completion done;
        ASSERT_EQ(c.mount_async(server_.c_str(), export_.c_str(), record, &done), 0)
            << c.get_error();
        ASSERT_TRUE(wait_for(c, done));
        ASSERT_EQ(done.status, 0) << done.text;
    }

    NfsContext& mounted(uint64_t readmax = 1048576, uint64_t writemax = 1048576) {
        context_ = configured(readmax, writemax);
        if (context_) mount(*context_);
        return *context_;
    }

    // Starts one call with `start(completion)` and services the context until it completes.
    template <typename Start> Completion run(Start&& start) {
        Completion done;
        EXPECT_EQ(start(&done), 0) << context_->get_error();
        EXPECT_TRUE(wait_for(*context_, done)) << "no completion";
        EXPECT_EQ(done.calls, 1);
        return done;
    }

    NfsFile* open(const std::string& p, int flags, int mode = 0644) {
        Completion done = run([&](Completion* d) {
            return context_->open2_async(p.c_str(), flags, mode, record, d);
        });
        EXPECT_EQ(done.status, 0) << done.text;
        return static_cast<NfsFile*>(done.result);
    }

    std::string server_, export_, name_;
    fs::path local_;
    std::unique_ptr<NfsContext> context_;
};

TEST_F(LibnfsBackendTest, StatOfAPathGivesTheServersAttributes) {
    fs::create_directories(local_ / "a" / "b");
    write_local(local_ / "a" / "b" / "file", std::string(1234, 'x'));
    NfsContext& c = mounted();
    ASSERT_FALSE(HasFatalFailure());

    Completion file = run(
        [&](Completion* d) { return c.stat64_async(path("a/b/file").c_str(), record_stat, d); });
    ASSERT_EQ(file.status, 0) << file.text;
    struct stat local {};
    ASSERT_EQ(stat((local_ / "a" / "b" / "file").c_str(), &local), 0);
    EXPECT_EQ(file.stat.nfs_size, 1234u);
    EXPECT_TRUE(S_ISREG(file.stat.nfs_mode));
    EXPECT_EQ(file.stat.nfs_ino, uint64_t(local.st_ino));

    Completion dir =
        run([&](Completion* d) { return c.stat64_async(path("a").c_str(), record_stat, d); });
    ASSERT_EQ(dir.status, 0) << dir.text;
    EXPECT_TRUE(S_ISDIR(dir.stat.nfs_mode));
}

TEST_F(LibnfsBackendTest, WriteThenReadBackIntoABufferOfExactlyTheSize) {
    NfsContext& c = mounted();
    ASSERT_FALSE(HasFatalFailure());
    constexpr size_t SIZE = 100000;
    std::string pattern(SIZE, '\0');
    for (size_t i = 0; i < SIZE; ++i)
        pattern[i] = char(i * 131 + i / 977);

    NfsFile* file = open(path("data"), O_CREAT | O_RDWR | O_TRUNC);
    ASSERT_NE(file, nullptr);
    Completion wrote = run(
        [&](Completion* d) { return c.pwrite_async(file, pattern.data(), SIZE, 0, record, d); });
    EXPECT_EQ(wrote.status, int(SIZE)) << wrote.text;

    // A heap buffer of exactly the count: a byte written past it is a sanitizer report.
    auto whole = std::make_unique<char[]>(SIZE);
    Completion read =
        run([&](Completion* d) { return c.pread_async(file, whole.get(), SIZE, 0, record, d); });
    ASSERT_EQ(read.status, int(SIZE)) << read.text;
    EXPECT_EQ(std::memcmp(whole.get(), pattern.data(), SIZE), 0);

    // Across the end of the file: only what is there, into a buffer of the count asked.
    auto tail = std::make_unique<char[]>(100);
    Completion end = run(
        [&](Completion* d) { return c.pread_async(file, tail.get(), 100, SIZE - 40, record, d); });
    ASSERT_EQ(end.status, 40) << end.text;
    EXPECT_EQ(std::memcmp(tail.get(), pattern.data() + SIZE - 40, 40), 0);

    Completion closed = run([&](Completion* d) { return c.close_async(file, record, d); });
    EXPECT_EQ(closed.status, 0) << closed.text;
    EXPECT_EQ(read_local(local_ / "data"), pattern);
}

TEST_F(LibnfsBackendTest, CloseOfAnUnwrittenFileCompletesInsideTheCall) {
    write_local(local_ / "f", "abc");
    NfsContext& c = mounted();
    ASSERT_FALSE(HasFatalFailure());
    NfsFile* file = open(path("f"), O_RDONLY);
    ASSERT_NE(file, nullptr);
    Completion closed;
    ASSERT_EQ(c.close_async(file, record, &closed), 0);
    EXPECT_EQ(closed.calls, 1);
    EXPECT_EQ(closed.status, 0);
}

TEST_F(LibnfsBackendTest, ListingHoldsEveryEntry) {
    std::set<std::string> names = {"one", "two.txt", "Three", "sub"};
    for (const std::string& n : names)
        if (n == "sub")
            fs::create_directory(local_ / n);
        else
            write_local(local_ / n, n);
    NfsContext& c = mounted();
    ASSERT_FALSE(HasFatalFailure());

    Completion opened =
        run([&](Completion* d) { return c.opendir_async(path().c_str(), record, d); });
    ASSERT_EQ(opened.status, 0) << opened.text;
    auto* dir = static_cast<NfsDir*>(opened.result);
    std::set<std::string> listed;
    bool sub_is_dir = false;
    while (nfsdirent* e = c.readdir(dir)) {
        listed.insert(e->name);
        if (std::string(e->name) == "sub") sub_is_dir = S_ISDIR(e->mode);
    }
    listed.erase(".");
    listed.erase("..");
    EXPECT_EQ(listed, names);
    EXPECT_TRUE(sub_is_dir);
    c.rewinddir(dir);
    EXPECT_NE(c.readdir(dir), nullptr);
    c.closedir(dir);
}

// Listings of one directory running side by side ask for the same pages, each once; a
// directory of many pages listed three times at once on one connection is no loop.
TEST_F(LibnfsBackendTest, ListingsOfOneDirectoryAtOnceAreNoLoop) {
    constexpr int NAMES = 3000; // the server's pages hold a few hundred
    for (int i = 0; i < NAMES; ++i)
        write_local(local_ / ("entry_with_a_long_name_" + std::to_string(i)), "");
    NfsContext& c = mounted();
    ASSERT_FALSE(HasFatalFailure());
    int calls = 0;
    c.set_call_counter(count_call, &calls);

    Completion listings[3];
    for (Completion& l : listings)
        ASSERT_EQ(c.opendir_async(path().c_str(), record, &l), 0) << c.get_error();
    for (Completion& l : listings)
        ASSERT_TRUE(wait_for(c, l)) << c.get_error();
    EXPECT_GT(calls, 3 * 3) << "each listing should take several pages";
    for (Completion& l : listings) {
        ASSERT_EQ(l.status, 0) << l.text;
        auto* dir = static_cast<NfsDir*>(l.result);
        int listed = 0;
        while (nfsdirent* e = c.readdir(dir))
            listed += std::string(e->name) != "." && std::string(e->name) != "..";
        EXPECT_EQ(listed, NAMES);
        c.closedir(dir);
    }
    Completion after =
        run([&](Completion* d) { return c.stat64_async(path().c_str(), record_stat, d); });
    EXPECT_EQ(after.status, 0) << after.text;
}

TEST_F(LibnfsBackendTest, ServerErrorsArriveInBsdNumbering) {
    fs::create_directories(local_ / "full" / "inner");
    NfsContext& c = mounted();
    ASSERT_FALSE(HasFatalFailure());
    std::string long_name = path(std::string(300, 'n'));
    struct Case {
        const char* what;
        std::function<int(Completion*)> start;
        int status;
    } cases[] = {
        {"rmdir of a directory that is not empty",
         [&](Completion* d) { return c.rmdir_async(path("full").c_str(), record, d); }, -66},
        {"stat of a name that is too long",
         [&](Completion* d) { return c.stat64_async(long_name.c_str(), record, d); }, -63},
        {"stat of a missing name",
         [&](Completion* d) { return c.stat64_async(path("missing").c_str(), record, d); }, -2},
        {"mkdir of an existing directory",
         [&](Completion* d) { return c.mkdir2_async(path("full").c_str(), 0755, record, d); }, -17},
    };
    for (const Case& k : cases) {
        Completion done = run(k.start);
        EXPECT_EQ(done.status, k.status) << k.what << ": " << done.text;
        EXPECT_FALSE(done.text.empty()) << k.what;
    }
}

TEST_F(LibnfsBackendTest, SizesInForceAreTheSmallerOfSettingAndServer) {
    struct Case {
        uint64_t setting;
        uint64_t in_force;
    } cases[] = {{1048576, 1048576}, {16384, 16384}};
    for (const Case& k : cases) {
        NfsContext& c = mounted(k.setting, k.setting);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(c.get_readmax(), k.in_force) << k.setting;
        EXPECT_EQ(c.get_writemax(), k.in_force) << k.setting;
    }
}

TEST_F(LibnfsBackendTest, OneCallMovesAtMostTheSizeInForce) {
    write_local(local_ / "big", std::string(40000, 'b'));
    NfsContext& c = mounted(16384, 16384);
    ASSERT_FALSE(HasFatalFailure());
    int calls = 0;
    c.set_call_counter(count_call, &calls);
    NfsFile* file = open(path("big"), O_RDWR);
    ASSERT_NE(file, nullptr);

    calls = 0;
    std::vector<char> buffer(40000);
    Completion read = run([&](Completion* d) {
        return c.pread_async(file, buffer.data(), buffer.size(), 0, record, d);
    });
    EXPECT_EQ(read.status, 16384);
    EXPECT_EQ(calls, 1);

    calls = 0;
    Completion wrote = run([&](Completion* d) {
        return c.pwrite_async(file, buffer.data(), buffer.size(), 0, record, d);
    });
    EXPECT_EQ(wrote.status, 16384);
    EXPECT_EQ(calls, 1);
    run([&](Completion* d) { return c.close_async(file, record, d); });
}

TEST_F(LibnfsBackendTest, CallCounterCountsEveryCallSent) {
    fs::create_directories(local_ / "d1" / "d2" / "d3");
    int calls = 0;
    context_ = configured(1048576, 1048576, true);
    ASSERT_TRUE(context_);
    NfsContext& c = *context_;
    c.set_call_counter(count_call, &calls);
    mount(c);
    ASSERT_FALSE(HasFatalFailure());
    // Portmapper, MOUNT and NFS calls; against this server 10 (NULL and GETPORT twice on the
    // portmapper, NULL, MNT and EXPORT on MOUNT, NULL, FSINFO and GETATTR on NFS), the same
    // as a capture of the loopback showed.
    EXPECT_GE(calls, 7);
    EXPECT_LE(calls, 12);
    RecordProperty("mount_calls", calls);

    // A path of depth d: one LOOKUP per component and the GETATTR.
    const char* paths[] = {"", "d1", "d1/d2", "d1/d2/d3"};
    for (int extra = 0; extra < 4; ++extra) {
        calls = 0;
        Completion done = run(
            [&](Completion* d) { return c.stat64_async(path(paths[extra]).c_str(), record, d); });
        EXPECT_EQ(done.status, 0) << done.text;
        int depth = 1 + extra;
        EXPECT_EQ(calls, depth + 1) << path(paths[extra]);
    }

    // Off again: nothing counts.
    c.set_call_counter(nullptr, nullptr);
    calls = 0;
    run([&](Completion* d) { return c.stat64_async(path().c_str(), record, d); });
    EXPECT_EQ(calls, 0);

    // With the handle cache, once the directories on the way are known, depth costs nothing:
    // a stat is the one LOOKUP, a listing the one READDIRPLUS, a read of a listed file the READ.
    write_local(local_ / "d1" / "d2" / "d3" / "f", "contents");
    context_ = configured(1048576, 1048576);
    NfsContext& cached = *context_;
    cached.set_call_counter(count_call, &calls);
    mount(cached);
    ASSERT_FALSE(HasFatalFailure());
    for (int warm = 0; warm < 2; ++warm)
        run([&](Completion* d) {
            return cached.stat64_async(path("d1/d2/d3").c_str(), record, d);
        });
    calls = 0;
    Completion stat = run(
        [&](Completion* d) { return cached.stat64_async(path("d1/d2/d3/f").c_str(), record, d); });
    EXPECT_EQ(stat.status, 0) << stat.text;
    EXPECT_EQ(calls, 1);
    calls = 0;
    Completion listed = run(
        [&](Completion* d) { return cached.opendir_async(path("d1/d2/d3").c_str(), record, d); });
    ASSERT_EQ(listed.status, 0) << listed.text;
    cached.closedir(static_cast<NfsDir*>(listed.result));
    EXPECT_EQ(calls, 1);
    calls = 0;
    NfsFile* file = open(path("d1/d2/d3/f"), O_RDONLY);
    ASSERT_NE(file, nullptr);
    char buffer[64];
    Completion read = run([&](Completion* d) {
        return cached.pread_async(file, buffer, sizeof buffer, 0, record, d);
    });
    EXPECT_EQ(read.status, 8);
    EXPECT_EQ(std::string(buffer, 8), "contents");
    run([&](Completion* d) { return cached.close_async(file, record, d); });
    EXPECT_EQ(calls, 1);
}

// With Nagle's algorithm each call sent while another is unanswered would wait for the
// acknowledgement of the one before: a round trip for every call but the first.
TEST_F(LibnfsBackendTest, EveryConnectionSendsWithoutDelay) {
    for (int mount = 0; mount < 2; ++mount) { // the second on a new context, as a remount is
        NfsContext& c = mounted();
        ASSERT_FALSE(HasFatalFailure());
        int on = 0;
        socklen_t length = sizeof on;
        ASSERT_EQ(getsockopt(c.get_fd(), IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
        EXPECT_NE(on, 0) << "mount " << mount;
        EXPECT_EQ(c.no_delay_error(), nullptr);
    }
}

TEST_F(LibnfsBackendTest, AStackThatRefusesNoDelayIsToldAndTheConnectionServes) {
    refuse_no_delay(ENOPROTOOPT);
    context_ = configured(1048576, 1048576);
    mount(*context_);
    refuse_no_delay(0);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(context_->no_delay_error(), nullptr);
    EXPECT_STREQ(context_->no_delay_error(), std::strerror(ENOPROTOOPT));
    Completion root =
        run([&](Completion* d) { return context_->stat64_async(path().c_str(), record_stat, d); });
    EXPECT_EQ(root.status, 0) << root.text;
}

TEST_F(LibnfsBackendTest, DestructionCompletesEveryOutstandingCallWithMinus4) {
    write_local(local_ / "f", std::string(5000, 'f'));
    NfsContext& c = mounted();
    ASSERT_FALSE(HasFatalFailure());
    NfsFile* file = open(path("f"), O_RDWR);
    ASSERT_NE(file, nullptr);
    NfsFile* written = open(path("f"), O_RDWR);
    ASSERT_NE(written, nullptr);
    Completion wrote =
        run([&](Completion* d) { return c.pwrite_async(written, "x", 1, 0, record, d); });
    ASSERT_EQ(wrote.status, 1);

    // Started, never serviced: all of them still wait for their replies.
    Completion stats[5];
    for (Completion& s : stats)
        ASSERT_EQ(c.stat64_async(path("f").c_str(), record, &s), 0);
    char buffer[100];
    Completion read;
    ASSERT_EQ(c.pread_async(file, buffer, sizeof buffer, 0, record, &read), 0);

    // Both files are still open; the destruction frees them (a leak would show under the
    // sanitizer), the written one after a COMMIT that the destruction cancels.
    context_.reset();
    for (const Completion& s : stats) {
        EXPECT_EQ(s.calls, 1);
        EXPECT_EQ(s.status, -4) << s.text;
    }
    EXPECT_EQ(read.calls, 1);
    EXPECT_EQ(read.status, -4) << read.text;
}

TEST_F(LibnfsBackendTest, DestructionDuringTheMountCompletesIt) {
    // Destroyed before the first reply: the mount is still connecting or waiting.
    std::unique_ptr<NfsContext> c = configured(1048576, 1048576);
    ASSERT_TRUE(c);
    Completion done;
    ASSERT_EQ(c->mount_async(server_.c_str(), export_.c_str(), record, &done), 0);
    c.reset();
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.status, -4) << done.text;
}

} // namespace

// The records the handle cache makes from the server's replies read exactly as the library's
// own path calls make them: a stat (its first walk, and again from the cached directory), a
// link's own record, and every field of every entry of a listing.
TEST_F(LibnfsBackendTest, RecordsMadeByHandleReadAsThoseMadeByPath) {
    fs::create_directories(local_ / "a" / "b");
    write_local(local_ / "a" / "b" / "file", std::string(5000, 'x'));
    fs::create_symlink("file", local_ / "a" / "b" / "link");
    ASSERT_EQ(mkfifo((local_ / "a" / "b" / "fifo").c_str(), 0640), 0);
    fs::create_directory(local_ / "a" / "b" / "sub");
    NfsContext& cached = mounted();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(dynamic_cast<HandleCachingContext*>(&cached), nullptr);
    nfs_context* raw = nfs_init_context();
    ASSERT_NE(raw, nullptr);
    LibnfsContext plain(raw);
    plain.set_version(3);
    plain.set_uid(0);
    plain.set_gid(0);
    plain.set_timeout(10000);
    mount(plain);
    ASSERT_FALSE(HasFatalFailure());

    auto stat_on = [&](NfsContext& c, const std::string& p, bool follow) {
        Completion done;
        EXPECT_EQ(follow ? c.stat64_async(p.c_str(), record_stat, &done)
                         : c.lstat64_async(p.c_str(), record_stat, &done),
                  0);
        EXPECT_TRUE(wait_for(c, done));
        EXPECT_EQ(done.status, 0) << p << ": " << done.text;
        return done.stat;
    };
    auto same_stat = [](const nfs_stat_64& a, const nfs_stat_64& b) {
        auto fields = [](const nfs_stat_64& s) {
            return std::make_tuple(s.nfs_dev, s.nfs_ino, s.nfs_mode, s.nfs_nlink, s.nfs_uid,
                                   s.nfs_gid, s.nfs_rdev, s.nfs_size, s.nfs_blksize, s.nfs_blocks,
                                   s.nfs_atime, s.nfs_mtime, s.nfs_ctime, s.nfs_atime_nsec,
                                   s.nfs_mtime_nsec, s.nfs_ctime_nsec, s.nfs_used);
        };
        return fields(a) == fields(b);
    };
    for (int round = 0; round < 2; ++round)
        for (const char* name : {"file", "sub", "fifo", "link"})
            for (bool follow : {true, false}) {
                const std::string p = path(std::string("a/b/") + name);
                EXPECT_TRUE(same_stat(stat_on(cached, p, follow), stat_on(plain, p, follow)))
                    << p << (follow ? " stat" : " lstat") << ", round " << round;
            }

    auto listing_of = [&](NfsContext& c) {
        Completion done;
        EXPECT_EQ(c.opendir_async(path("a/b").c_str(), record, &done), 0);
        EXPECT_TRUE(wait_for(c, done));
        EXPECT_EQ(done.status, 0) << done.text;
        std::map<std::string, nfsdirent> entries;
        if (done.status != 0) return entries;
        auto* dir = static_cast<NfsDir*>(done.result);
        while (nfsdirent* e = c.readdir(dir)) {
            nfsdirent copy = *e;
            copy.name = nullptr;
            copy.next = nullptr;
            entries[e->name] = copy;
        }
        c.closedir(dir);
        return entries;
    };
    // The first reading of the directory may move its access time; the comparison comes after.
    listing_of(plain);
    std::map<std::string, nfsdirent> by_handle = listing_of(cached);
    std::map<std::string, nfsdirent> by_path = listing_of(plain);
    ASSERT_EQ(by_handle.size(), by_path.size());
    EXPECT_EQ(by_handle.size(), 6u); // ".", "..", file, link, fifo, sub
    for (const auto& [name, entry] : by_path) {
        ASSERT_TRUE(by_handle.count(name)) << name;
        auto fields = [](const nfsdirent& e) {
            return std::make_tuple(e.inode, e.type, e.mode, e.size, e.atime.tv_sec, e.atime.tv_usec,
                                   e.mtime.tv_sec, e.mtime.tv_usec, e.ctime.tv_sec, e.ctime.tv_usec,
                                   e.uid, e.gid, e.nlink, e.dev, e.rdev, e.blksize, e.blocks,
                                   e.used, e.atime_nsec, e.mtime_nsec, e.ctime_nsec);
        };
        nfsdirent& h = by_handle[name];
        if (name == ".") {
            // The library answers its second listing from its own cache of listings, with the
            // directory's access time from before the first reading.
            h.atime = entry.atime;
            h.atime_nsec = entry.atime_nsec;
        }
        EXPECT_TRUE(fields(h) == fields(entry))
            << name << ": by handle ino " << h.inode << " type " << h.type << " mode " << h.mode
            << " size " << h.size << " nlink " << h.nlink << " atime " << h.atime.tv_sec << "."
            << h.atime_nsec << " mtime " << h.mtime.tv_sec << " ctime " << h.ctime.tv_sec
            << " blocks " << h.blocks << "; by path ino " << entry.inode << " type " << entry.type
            << " mode " << entry.mode << " size " << entry.size << " nlink " << entry.nlink
            << " atime " << entry.atime.tv_sec << "." << entry.atime_nsec << " mtime "
            << entry.mtime.tv_sec << " ctime " << entry.ctime.tv_sec << " blocks " << entry.blocks;
    }
}
