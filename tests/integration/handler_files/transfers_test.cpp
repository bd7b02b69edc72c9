// Files through the handler against the real server: a 64 MiB file copied in and out through
// ACTION_WRITE and ACTION_READ with buffers of several sizes and PAR 1, 4 and 16, compared with
// what lies on the export's disk; the identity and mode of a created file; and a copy that goes
// on across a server that was ended and started again, under HARD.
#include "integration/handler/real_server_fixture.h"

#include "platform/dos.h"
#include "platform/exec.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>

using namespace std::chrono_literals;

namespace {

constexpr size_t FILE_SIZE = size_t(64) << 20;
constexpr LONG MIB = 1 << 20;

// Bytes that differ at every offset, so that a chunk put in the wrong place cannot pass.
std::string pattern(size_t size, uint64_t seed) {
    std::string out(size, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        for (size_t b = 0; b < 8 && i + b < size; ++b)
            out[i + b] = char(x >> (8 * b));
    }
    return out;
}

// FNV-1a: a checksum to compare and to show.
uint64_t checksum(const std::string& data) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : data)
        h = (h ^ c) * 0x100000001b3ull;
    return h;
}

std::string disk_contents(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RealServerFiles : public RealServerHandler {
  protected:
    void TearDown() override {
        for (BPTR file : files_)
            (void)dos().Close(file);
        files_.clear();
        RealServerHandler::TearDown();
    }
    // Opens the name below the test's directory in mode; the file goes to *file (0 when
    // refused).
    PacketResult try_open(LONG mode, const std::string& below, BPTR* file) {
        PacketResult r = dos().Open(0, remote(below), mode);
        *file = static_cast<BPTR>(r.res1);
        if (*file) files_.push_back(*file);
        return r;
    }
    // Opens the name below the test's directory; the file, or 0.
    BPTR open(LONG mode, const std::string& below) {
        BPTR file = 0;
        PacketResult r = try_open(mode, below, &file);
        EXPECT_NE(file, 0) << below << ": error " << r.res2;
        return file;
    }
    void close(BPTR file) {
        files_.erase(std::remove(files_.begin(), files_.end(), file), files_.end());
        EXPECT_EQ(dos().Close(file).res1, DOSTRUE);
    }
    // Writes data from offset on in calls of buffer bytes; false at the first failure.
    bool write_from(BPTR file, const std::string& data, size_t offset, LONG buffer) {
        for (size_t at = offset; at < data.size();) {
            const LONG n = LONG(std::min<size_t>(size_t(buffer), data.size() - at));
            PacketResult r = dos().Write(file, data.data() + at, n);
            if (r.res1 != n) {
                ADD_FAILURE() << "write at " << at << ": " << r.res1 << ", error " << r.res2;
                return false;
            }
            at += size_t(n);
        }
        return true;
    }
    // Reads in calls of buffer bytes until a read answers 0.
    std::string read_all(BPTR file, LONG buffer, std::string got = {}) {
        std::string chunk(size_t(buffer), '\0');
        for (;;) {
            PacketResult r = dos().Read(file, chunk.data(), buffer);
            if (r.res1 <= 0) {
                EXPECT_EQ(r.res1, 0) << "error " << r.res2;
                return got;
            }
            got.append(chunk.data(), size_t(r.res1));
        }
    }

  private:
    std::vector<BPTR> files_;
};

TEST_F(RealServerFiles, A64MiBFileGoesInAndOutWhole) {
    const std::string data = pattern(FILE_SIZE, 1);
    const uint64_t sum = checksum(data);
    struct Case {
        const char* options;
        LONG buffer;
    } cases[] = {
        {"PAR=1", MIB},
        {"PAR=4", 65536},
        {"PAR=16", 100003},
        {"PAR=1 RSIZE=1048576 WSIZE=1048576", 300000},
        {"PAR=4 RSIZE=1048576 WSIZE=1048576", MIB},
        {"PAR=16 RSIZE=1048576 WSIZE=1048576", 4 * MIB + 7},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + ", buffer " + std::to_string(c.buffer));
        ASSERT_EQ(start(std::string("TIMEOUT=10 ") + c.options).res1, DOSTRUE);
        const std::string file = "big" + std::to_string(n++);
        BPTR out = open(MODE_NEWFILE, file);
        ASSERT_NE(out, 0);
        ASSERT_TRUE(write_from(out, data, 0, c.buffer));
        close(out);
        EXPECT_EQ(checksum(disk_contents(local(file))), sum) << "on the server's disk";

        BPTR in = open(MODE_OLDFILE, file);
        ASSERT_NE(in, 0);
        std::string back = read_all(in, c.buffer);
        close(in);
        EXPECT_EQ(back.size(), data.size());
        EXPECT_EQ(checksum(back), sum) << "read back";
        std::filesystem::remove(local(file));
        end_handler();
    }
}

TEST_F(RealServerFiles, ACreatedFileHasTheIdentityAndModeOfTheOptions) {
    ASSERT_EQ(start("TIMEOUT=2 UID=1234 GID=5678 UMASK=027").res1, DOSTRUE);
    BPTR file = open(MODE_NEWFILE, "new");
    ASSERT_NE(file, 0);
    const std::string text = "made through the handler";
    ASSERT_TRUE(write_from(file, text, 0, 4096));
    close(file);
    struct stat st {};
    ASSERT_EQ(::stat(local("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(disk_contents(local("new")), text);
    end_handler();
}

TEST_F(RealServerFiles, AStaleListingNeverTurnsAnExistingFileIntoANewOne) {
    ASSERT_EQ(start().res1, DOSTRUE);
    std::filesystem::create_directory(local("d"));
    // A miss keeps the listing of d; then a file appears on the disk and the directory's
    // times are put back, as a tool that restores times would.
    BPTR none = 0;
    ASSERT_EQ(try_open(MODE_OLDFILE, "d/NOPE", &none).res2, ERROR_OBJECT_NOT_FOUND);
    struct stat before {};
    ASSERT_EQ(::stat(local("d").c_str(), &before), 0);
    { std::ofstream(local("d/keep")) << "precious"; }
    std::filesystem::permissions(local("d/keep"), std::filesystem::perms(0666));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, local("d").c_str(), times, 0), 0);

    // The update open finds the file as it is, the replacing one finds it in use.
    BPTR update = open(MODE_READWRITE, "d/keep");
    ASSERT_NE(update, 0);
    ASSERT_EQ(dos().Seek(update, 0, OFFSET_END).res1, 0);
    EXPECT_EQ(dos().Seek(update, 0, OFFSET_CURRENT).res1, 8) << "the file's own end";
    BPTR output = 0;
    PacketResult r = try_open(MODE_NEWFILE, "d/keep", &output);
    EXPECT_EQ(r.res1, DOSFALSE);
    EXPECT_EQ(r.res2, ERROR_OBJECT_IN_USE);
    close(update);
    EXPECT_EQ(disk_contents(local("d/keep")), "precious");
    end_handler();
}

class RealServerFilesOutage : public RealServerFiles {
  protected:
    bool disturbs_server() const override { return true; }
};

TEST_F(RealServerFilesOutage, ACopyUnderHardGoesOnAcrossAServerRestart) {
    ASSERT_EQ(start("TIMEOUT=2 HARD=YES PAR=4 RSIZE=1048576 WSIZE=1048576").res1, DOSTRUE);
    const std::string data = pattern(FILE_SIZE, 2);
    const size_t half = FILE_SIZE / 2;

    // Writing: half before the server goes, one packet while it is away, the rest after.
    BPTR out = open(MODE_NEWFILE, "copy");
    ASSERT_NE(out, 0);
    ASSERT_TRUE(write_from(out, data.substr(0, half), 0, MIB));
    std::optional<AsyncPacket> waiting;
    {
        DownServer down(export_dir());
        ASSERT_TRUE(down.down());
        waiting.emplace(
            port(), ACTION_WRITE,
            std::initializer_list<SIPTR>{file_argument(out), SIPTR(data.data() + half), MIB});
        ASSERT_TRUE(wait_for_log("   HARD=YES: richieste in attesa", 10s));
        EXPECT_FALSE(waiting->answered());
        ASSERT_TRUE(down.start());
    }
    ASSERT_TRUE(wait_until([&] { return waiting->answered(); }, 30s));
    EXPECT_EQ(waiting->wait().res1, MIB);
    ASSERT_TRUE(write_from(out, data, half + size_t(MIB), MIB));
    close(out);
    EXPECT_EQ(checksum(disk_contents(local("copy"))), checksum(data));
    EXPECT_GE(count_lines("   riaperto "), 1u);

    // Reading: the same with the server going away in the middle.
    BPTR in = open(MODE_OLDFILE, "copy");
    ASSERT_NE(in, 0);
    std::string back(half, '\0');
    for (size_t at = 0; at < half; at += size_t(MIB))
        ASSERT_EQ(dos().Read(in, back.data() + at, MIB).res1, MIB);
    std::string chunk(size_t(MIB), '\0');
    {
        DownServer down(export_dir());
        ASSERT_TRUE(down.down());
        waiting.emplace(port(), ACTION_READ,
                        std::initializer_list<SIPTR>{file_argument(in), SIPTR(chunk.data()), MIB});
        ASSERT_TRUE(down.start());
    }
    ASSERT_TRUE(wait_until([&] { return waiting->answered(); }, 30s));
    ASSERT_EQ(waiting->wait().res1, MIB);
    back += chunk;
    back = read_all(in, MIB, std::move(back));
    close(in);
    EXPECT_EQ(back.size(), data.size());
    EXPECT_EQ(checksum(back), checksum(data));
    EXPECT_EQ(count_lines("!! server non raggiungibile"), 0u) << "never unreachable under HARD";
    end_handler();
}

TEST_F(RealServerFilesOutage, AFileReplacedWhileTheServerIsAwayIsNeverWrittenInto) {
    ASSERT_EQ(start("TIMEOUT=2 HARD=YES").res1, DOSTRUE);
    const std::string data = pattern(size_t(MIB), 3);
    BPTR out = open(MODE_NEWFILE, "big");
    ASSERT_NE(out, 0);
    ASSERT_TRUE(write_from(out, data.substr(0, 4096), 0, 4096));
    const std::string theirs = "another client's file under the same name";
    std::optional<AsyncPacket> waiting;
    {
        DownServer down(export_dir());
        ASSERT_TRUE(down.down());
        // Deleted and made again: the file system may well give it the same inode number.
        std::filesystem::remove(local("big"));
        { std::ofstream(local("big")) << theirs; }
        // Writable by the handler's identity: only the object's identity may refuse it.
        std::filesystem::permissions(local("big"), std::filesystem::perms(0666));
        waiting.emplace(
            port(), ACTION_WRITE,
            std::initializer_list<SIPTR>{file_argument(out), SIPTR(data.data() + 4096), 4096});
        ASSERT_TRUE(down.start());
    }
    ASSERT_TRUE(wait_until([&] { return waiting->answered(); }, 30s));
    PacketResult r = waiting->wait();
    EXPECT_EQ(r.res1, -1);
    EXPECT_EQ(r.res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(count_lines("!! riaperto "), 1u);
    EXPECT_EQ(count_lines("   riaperto "), 0u);
    EXPECT_EQ(dos().Write(out, data.data(), 100).res2, ERROR_OBJECT_NOT_FOUND);
    close(out);
    EXPECT_EQ(disk_contents(local("big")), theirs) << "nothing of the copy reached it";
    end_handler();
}

} // namespace
