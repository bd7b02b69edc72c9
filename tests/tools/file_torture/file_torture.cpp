// file_torture: one file in a directory, a long run of operations chosen from a seed (writes at
// random offsets, reads, truncates shorter and longer, appends through a second descriptor, seeks
// to the end, fsyncs, a close and reopen every N operations), every byte read compared with an
// in-memory copy of what the file must hold. On the first difference or failed call it prints the
// seed, the operation's number and the operation, and exits 1; the same flags replay the same run.
//
//   file_torture [--seed N] [--ops N] [--reopen-every N] [--max-size BYTES] [--inject-fault OP] DIR
//
// --inject-fault OP corrupts one byte of the first write at or after operation OP behind the
// model's back, so a run can show that the checks see a file that lost what was written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
    uint64_t seed = 1;
    uint64_t ops = 10000;
    uint64_t reopen_every = 500;
    uint64_t max_size = 4 << 20;
    uint64_t inject_fault = 0; // 0: none
    std::string dir;
};

// splitmix64: the same sequence from a seed on every machine and library, unlike <random>'s
// distributions, so that a printed seed replays anywhere.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // 0 .. n-1; n > 0.
    uint64_t below(uint64_t n) { return next() % n; }
    void fill(uint8_t* data, size_t n) {
        for (size_t i = 0; i < n; i += 8) {
            uint64_t v = next();
            std::memcpy(data + i, &v, n - i < 8 ? n - i : 8);
        }
    }

  private:
    uint64_t state_;
};

enum class Op { Write, Read, Truncate, Append, SeekEnd, Sync };

// Relative weights of the operations: mostly data, a steady share of size changes.
struct Weighted {
    Op op;
    unsigned weight;
};
constexpr Weighted OPERATIONS[] = {{Op::Write, 30},  {Op::Read, 30},   {Op::Truncate, 8},
                                   {Op::Append, 12}, {Op::SeekEnd, 8}, {Op::Sync, 2}};

class Torture {
  public:
    explicit Torture(const Options& o)
        : o_(o), random_(o.seed), path_(o.dir + "/file_torture." + std::to_string(o.seed)) {}

    int run() {
        if (!open_file(O_TRUNC)) return 1;
        for (number_ = 1; number_ <= o_.ops; ++number_) {
            if (!step()) return 1;
            if (o_.reopen_every != 0 && number_ % o_.reopen_every == 0 && !reopen()) return 1;
        }
        describe("final check of %zu bytes", model_.size());
        if (!check_whole_file()) return 1;
        close_file();
        unlink(path_.c_str());
        std::printf("file_torture: seed %" PRIu64 ": %" PRIu64 " operations, final size %zu\n",
                    o_.seed, o_.ops, model_.size());
        return 0;
    }

  private:
    bool step() {
        switch (choose()) {
        case Op::Write: return write_at();
        case Op::Read: return read_at();
        case Op::Truncate: return truncate();
        case Op::Append: return append();
        case Op::SeekEnd: return seek_end();
        case Op::Sync: return sync();
        }
        return false;
    }

    Op choose() {
        unsigned total = 0;
        for (const Weighted& w : OPERATIONS)
            total += w.weight;
        uint64_t pick = random_.below(total);
        for (const Weighted& w : OPERATIONS) {
            if (pick < w.weight) return w.op;
            pick -= w.weight;
        }
        return Op::Read;
    }

    // Mostly short transfers, some around the 64 KiB to 1 MiB sizes where requests are split.
    uint64_t length() {
        uint64_t kind = random_.below(100);
        uint64_t limit = kind < 50   ? 512
                         : kind < 85 ? 64 << 10
                                     : std::max<uint64_t>(o_.max_size / 4, 1);
        return 1 + random_.below(limit);
    }

    // An offset anywhere up to the maximum, or near the current end, where most edges are.
    uint64_t offset(uint64_t limit) {
        if (random_.below(4) == 0) {
            uint64_t end = model_.size();
            uint64_t low = end > (64 << 10) ? end - (64 << 10) : 0;
            return std::min<uint64_t>(low + random_.below(128 << 10), limit);
        }
        return random_.below(limit + 1);
    }

    bool write_at() {
        uint64_t at = offset(o_.max_size - 1);
        uint64_t n = std::min(length(), o_.max_size - at);
        std::vector<uint8_t> data(n);
        random_.fill(data.data(), n);
        // pwrite, or lseek and write: both paths position the transfer.
        bool positioned = random_.below(2) == 0;
        describe("%s %" PRIu64 " bytes at %" PRIu64, positioned ? "pwrite" : "lseek+write", n, at);
        if (!positioned && !seek_to(at)) return false;
        if (!write_all(fd_, data.data(), n, positioned ? int64_t(at) : -1)) return false;
        if (model_.size() < at + n) model_.resize(at + n, 0);
        std::memcpy(model_.data() + at, data.data(), n);
        if (o_.inject_fault != 0 && number_ >= o_.inject_fault && !injected_) return inject(at, n);
        return true;
    }

    bool read_at() {
        uint64_t at = random_.below(model_.size() + 4096);
        uint64_t n = length();
        bool positioned = random_.below(2) == 0;
        describe("%s %" PRIu64 " bytes at %" PRIu64, positioned ? "pread" : "lseek+read", n, at);
        if (!positioned && !seek_to(at)) return false;
        return check_read(at, n, positioned);
    }

    bool truncate() {
        uint64_t size = model_.size();
        bool shorter = size > 0 && random_.below(2) == 0;
        uint64_t to = shorter ? random_.below(size) : size + random_.below(o_.max_size - size + 1);
        describe("ftruncate from %" PRIu64 " to %" PRIu64, size, to);
        if (ftruncate(fd_, off_t(to)) != 0) return failed("ftruncate");
        model_.resize(to, 0);
        return true;
    }

    // Through the O_APPEND descriptor, which must land at the end whoever moved it last.
    bool append() {
        uint64_t n = length();
        if (model_.size() + n > o_.max_size) n = o_.max_size - std::min(o_.max_size, model_.size());
        describe("append %" PRIu64 " bytes at the end (%zu)", n, model_.size());
        std::vector<uint8_t> data(n);
        random_.fill(data.data(), n);
        if (n == 0) return true;
        if (!write_all(append_fd_, data.data(), n, -1)) return false;
        model_.insert(model_.end(), data.begin(), data.end());
        return true;
    }

    bool seek_end() {
        describe("lseek to the end (%zu), fstat, read there", model_.size());
        off_t end = lseek(fd_, 0, SEEK_END);
        if (end < 0) return failed("lseek");
        struct stat st {};
        if (fstat(fd_, &st) != 0) return failed("fstat");
        if (uint64_t(end) != model_.size() || uint64_t(st.st_size) != model_.size())
            return mismatch("the end is at %lld, fstat says %lld, expected %zu", (long long)end,
                            (long long)st.st_size, model_.size());
        return check_read(model_.size(), 1 + random_.below(4096), false);
    }

    bool sync() {
        describe("fsync at size %zu", model_.size());
        return fsync(fd_) == 0 || failed("fsync");
    }

    // Closing and opening again must find everything written through the old descriptors.
    bool reopen() {
        describe("close and reopen at size %zu", model_.size());
        if (!close_file() || !open_file(0)) return false;
        return check_whole_file();
    }

    bool check_whole_file() {
        struct stat st {};
        if (fstat(fd_, &st) != 0) return failed("fstat");
        if (uint64_t(st.st_size) != model_.size())
            return mismatch("fstat says %lld bytes, expected %zu", (long long)st.st_size,
                            model_.size());
        return check_read(0, model_.size() + 1, true);
    }

    // Reads n bytes at `at` (positioned, or from where the descriptor stands) and compares them
    // with the model, which also says where the file ends.
    bool check_read(uint64_t at, uint64_t n, bool positioned) {
        uint64_t expected = at >= model_.size() ? 0 : std::min<uint64_t>(n, model_.size() - at);
        std::vector<uint8_t> data(n);
        uint64_t got = 0;
        while (got < n) {
            ssize_t r = positioned ? pread(fd_, data.data() + got, n - got, off_t(at + got))
                                   : read(fd_, data.data() + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return failed(positioned ? "pread" : "read");
            if (r == 0) break;
            got += uint64_t(r);
        }
        if (got != expected)
            return mismatch("read %" PRIu64 " bytes, expected %" PRIu64, got, expected);
        if (got == 0 || std::memcmp(data.data(), model_.data() + at, got) == 0) return true;
        for (uint64_t i = 0; i < got; ++i)
            if (data[i] != model_[at + i])
                return mismatch("byte %" PRIu64 " is 0x%02x, expected 0x%02x", at + i, data[i],
                                model_[at + i]);
        return true;
    }

    // Writes behind the model: one byte of the write just made, flipped.
    bool inject(uint64_t at, uint64_t n) {
        injected_ = true;
        uint64_t where = at + random_.below(n);
        uint8_t wrong = uint8_t(model_[where] ^ 0xff);
        std::fprintf(stderr,
                     "file_torture: operation %" PRIu64 ": fault injected at byte %" PRIu64 "\n",
                     number_, where);
        return write_all(fd_, &wrong, 1, int64_t(where));
    }

    bool seek_to(uint64_t at) {
        off_t r = lseek(fd_, off_t(at), SEEK_SET);
        if (r < 0) return failed("lseek");
        if (uint64_t(r) != at) return mismatch("lseek returned %lld", (long long)r);
        return true;
    }

    // at < 0: from the descriptor's position.
    bool write_all(int fd, const uint8_t* data, uint64_t n, int64_t at) {
        uint64_t done = 0;
        while (done < n) {
            ssize_t r = at < 0 ? write(fd, data + done, n - done)
                               : pwrite(fd, data + done, n - done, off_t(at + int64_t(done)));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return failed(at < 0 ? "write" : "pwrite");
            done += uint64_t(r);
        }
        return true;
    }

    bool open_file(int extra) {
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | extra, 0644);
        if (fd_ < 0) return failed("open");
        append_fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (append_fd_ < 0) return failed("open O_APPEND");
        return true;
    }

    bool close_file() {
        bool ok = true;
        if (append_fd_ >= 0 && close(append_fd_) != 0) ok = failed("close O_APPEND");
        if (fd_ >= 0 && close(fd_) != 0) ok = failed("close");
        fd_ = append_fd_ = -1;
        return ok;
    }

    template <typename... A> void describe(const char* format, A... a) {
        std::snprintf(operation_, sizeof operation_, format, a...);
    }

    bool failed(const char* call) {
        int error = errno;
        report();
        std::fprintf(stderr, "  %s: %s\n", call, std::strerror(error));
        return false;
    }

    template <typename... A> bool mismatch(const char* format, A... a) {
        report();
        std::fprintf(stderr, "  ");
        std::fprintf(stderr, format, a...);
        std::fprintf(stderr, "\n");
        return false;
    }

    void report() const {
        std::fprintf(stderr,
                     "file_torture: seed %" PRIu64 ", operation %" PRIu64 " of %" PRIu64 ": %s\n"
                     "  file %s; replay: --seed %" PRIu64 " --ops %" PRIu64
                     " --reopen-every %" PRIu64 " --max-size %" PRIu64 "\n",
                     o_.seed, std::min(number_, o_.ops), o_.ops, operation_, path_.c_str(), o_.seed,
                     o_.ops, o_.reopen_every, o_.max_size);
    }

    const Options o_;
    Random random_;
    std::string path_;
    std::vector<uint8_t> model_;
    int fd_ = -1;
    int append_fd_ = -1;
    uint64_t number_ = 0;
    bool injected_ = false;
    char operation_[160] = "open";
};

bool parse_number(const char* text, uint64_t& out) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text) return false;
    switch (*end) {
    case 'k':
    case 'K':
        v <<= 10;
        ++end;
        break;
    case 'm':
    case 'M':
        v <<= 20;
        ++end;
        break;
    default: break;
    }
    if (*end != '\0') return false;
    out = v;
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: file_torture [--seed N] [--ops N] [--reopen-every N] "
                         "[--max-size BYTES] [--inject-fault OP] DIR\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    struct Flag {
        const char* name;
        uint64_t* value;
    } flags[] = {{"--seed", &o.seed},
                 {"--ops", &o.ops},
                 {"--reopen-every", &o.reopen_every},
                 {"--max-size", &o.max_size},
                 {"--inject-fault", &o.inject_fault}};
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        for (const Flag& f : flags) {
            if (std::strcmp(argv[i], f.name) != 0) continue;
            if (i + 1 >= argc || !parse_number(argv[++i], *f.value)) return usage();
            known = true;
        }
        if (known) continue;
        if (argv[i][0] == '-' || !o.dir.empty()) return usage();
        o.dir = argv[i];
    }
    if (o.dir.empty() || o.max_size == 0) return usage();
    return Torture(o).run();
}
