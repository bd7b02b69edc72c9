// The handler under a mixed load (files written, noted, protected, read back, examined, listed
// and deleted) while the server is killed with SIGKILL and started again every few seconds, with
// HARD and without. Every packet is answered; with HARD every one succeeds; every byte read back
// is the byte written and every comment examined is the one set; and the handler answers
// afterwards. Each run lasts CORVANE_KILL_LOOP_SECONDS (25 unless set; bench/kill_loop.sh runs
// it for ten minutes) and prints its figures.
#include "real_server_fixture.h"

#include "platform/dos.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace {

int run_seconds() {
    const char* text = std::getenv("CORVANE_KILL_LOOP_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 25;
}

struct Figures {
    uint64_t packets = 0;
    uint64_t bytes_checked = 0;
    uint64_t cycles = 0;
    std::map<std::string, uint64_t> failures; // "what: error" -> how many
    std::vector<std::string> wrong;           // answers that said success and were not
};

constexpr LONG CHUNK = 16384;
constexpr int CHUNKS = 3;

std::string contents(uint64_t cycle) {
    std::string bytes(size_t(CHUNK) * CHUNKS, '\0');
    uint32_t x = uint32_t(cycle) * 2654435761u + 1;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return bytes;
}

// One program's work on the volume until told to stop, each call counted as the packet it is.
class Load {
  public:
    Load(DosClient dos, std::string dir) : dos_(dos), dir_(std::move(dir)) {}

    void run(const std::atomic<bool>& stop) {
        for (uint64_t cycle = 0; !stop; ++cycle) {
            const uint64_t failed_before = failed();
            one_cycle(cycle);
            figures.cycles = cycle + 1;
            // As a program's loop would, after an error it tries again a moment later.
            if (failed() != failed_before) std::this_thread::sleep_for(20ms);
        }
    }

    Figures figures;

    uint64_t failed() const {
        uint64_t n = 0;
        for (const auto& [what, count] : figures.failures)
            n += count;
        return n;
    }

  private:
    bool ok(PacketResult r, const char* what, bool success) {
        ++figures.packets;
        if (!success) ++figures.failures[std::string(what) + ": " + std::to_string(r.res2)];
        return success;
    }
    bool ok(PacketResult r, const char* what) { return ok(r, what, r.res1 != 0); }

    void one_cycle(uint64_t cycle) {
        const std::string name = dir_ + "/x" + std::to_string(cycle % 4);
        const std::string data = contents(cycle);
        const bool written = write(name, data);
        const std::string comment = "c" + std::to_string(cycle);
        const bool noted = ok(dos_.SetComment(0, name, comment), "SetComment");
        ok(dos_.SetProtection(0, name, cycle % 2 ? FIBF_SCRIPT : 0), "SetProtection");
        read_back(name, written ? &data : nullptr);
        examine(name, noted ? &comment : nullptr);
        if (cycle % 8 == 7) list();
        ok(dos_.DeleteFile(0, name), "DeleteFile");
    }

    bool write(const std::string& name, const std::string& data) {
        PacketResult opened = dos_.Open(0, name, MODE_NEWFILE);
        if (!ok(opened, "Open new")) return false;
        const auto file = static_cast<BPTR>(opened.res1);
        bool all = true;
        for (int i = 0; i < CHUNKS && all; ++i) {
            PacketResult r = dos_.Write(file, data.data() + size_t(i) * CHUNK, CHUNK);
            all = ok(r, "Write", r.res1 == CHUNK);
        }
        return ok(dos_.Close(file), "Close written") && all;
    }

    void read_back(const std::string& name, const std::string* expected) {
        PacketResult opened = dos_.Open(0, name, MODE_OLDFILE);
        if (!ok(opened, "Open old")) return;
        const auto file = static_cast<BPTR>(opened.res1);
        std::string got(size_t(CHUNK) * CHUNKS, '\0');
        PacketResult r = dos_.Read(file, got.data(), LONG(got.size()));
        if (ok(r, "Read", r.res1 >= 0) && expected) {
            if (size_t(r.res1) != expected->size() || got != *expected)
                figures.wrong.push_back(name + ": read " + std::to_string(r.res1) +
                                        " bytes that differ from what was written");
            else
                figures.bytes_checked += expected->size();
        }
        ok(dos_.Close(file), "Close read");
    }

    void examine(const std::string& name, const std::string* comment) {
        PacketResult lock = dos_.Lock(0, name);
        if (!ok(lock, "Lock")) return;
        FileInfoBlock fib{};
        if (ok(dos_.Examine(lock.res1, &fib), "Examine") && comment) {
            const std::string seen(fib.fib_Comment + 1, UBYTE(fib.fib_Comment[0]));
            if (seen != *comment)
                figures.wrong.push_back(name + ": comment \"" + seen + "\", set \"" + *comment +
                                        "\"");
        }
        ok(dos_.UnLock(lock.res1), "UnLock");
    }

    void list() {
        PacketResult lock = dos_.Lock(0, dir_);
        if (!ok(lock, "Lock dir")) return;
        FileInfoBlock fib{};
        if (ok(dos_.Examine(lock.res1, &fib), "Examine dir")) {
            PacketResult next;
            while ((next = dos_.ExNext(lock.res1, &fib)).res1 != 0)
                ++figures.packets;
            ok(next, "ExNext", next.res2 == ERROR_NO_MORE_ENTRIES);
        }
        ok(dos_.UnLock(lock.res1), "UnLock dir");
    }

    DosClient dos_;
    std::string dir_;
};

class KillLoop : public RealServerHandler, public ::testing::WithParamInterface<bool> {
  protected:
    bool disturbs_server() const override { return true; }
};

TEST_P(KillLoop, EveryPacketIsAnsweredWhileTheServerIsKilledAgainAndAgain) {
    const bool hard = GetParam();
    ASSERT_EQ(start(std::string("TIMEOUT=2") + (hard ? " HARD=YES" : "")).res1, DOSTRUE);
    std::filesystem::create_directories(local("k"));
    std::filesystem::permissions(local("k"), std::filesystem::perms::all);

    Load load(dos(), remote("k"));
    std::atomic<bool> stop{false}, done{false};
    std::thread program([&] {
        adopt_current_thread("load");
        load.run(stop);
        done = true;
    });

    // Killed every 1.5 to 4 s, down for up to a second each time.
    std::mt19937 random(27);
    std::uniform_int_distribution<int> alive_ms(1500, 4000), down_ms(0, 1000);
    int kills = 0;
    const auto began = std::chrono::steady_clock::now();
    const auto end = began + std::chrono::seconds(run_seconds());
    while (std::chrono::steady_clock::now() < end && !HasFailure()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(alive_ms(random)));
        const pid_t pid = nfs_server::pid();
        ASSERT_NE(pid, 0) << "the server runs between the kills";
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        EXPECT_TRUE(wait_until([pid] { return kill(pid, 0) != 0; }, 5s)) << "ganesha ended";
        ++kills;
        std::this_thread::sleep_for(std::chrono::milliseconds(down_ms(random)));
        std::string output;
        ASSERT_TRUE(nfs_server::run("start " + export_dir(), &output)) << output;
    }
    stop = true;
    if (!wait_until([&] { return done.load(); }, 60s)) {
        ADD_FAILURE() << "the load is still waiting for an answer a minute after the last kill; "
                         "the handler's log is "
                      << log_path();
        // Its thread waits for ever on the unanswered packet: nothing more can be checked.
        std::cout << std::flush;
        std::_Exit(1);
    }
    program.join();
    const double minutes =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() / 60;

    const Figures& f = load.figures;
    const uint64_t failed = load.failed();
    std::cout << "kill loop" << (hard ? " (HARD)" : "") << ": " << kills << " kills in " << minutes
              << " min; " << f.cycles << " cycles, " << f.packets << " packets sent and answered, "
              << failed << " answered with an error, " << f.bytes_checked
              << " bytes read back and checked\n";
    for (const auto& [what, n] : f.failures)
        std::cout << "  " << what << " x" << n << "\n";
    EXPECT_GE(kills, run_seconds() / 10);
    EXPECT_GT(f.bytes_checked, 0u);
    for (const std::string& w : f.wrong)
        ADD_FAILURE() << w;
    if (hard) {
        EXPECT_EQ(failed, 0u) << "with HARD every packet waits for the server";
    }
    for (const std::string& line : log_messages())
        EXPECT_EQ(line.find("ASSERT"), std::string::npos) << line;

    // And it answers afterwards: at once with HARD, without it once a server check has found
    // the server again (a mount that met the server starting up may have taken it for
    // unreachable).
    BPTR dir = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            PacketResult r = dos().Lock(0, remote("k"));
            dir = static_cast<BPTR>(r.res1);
            return dir != 0;
        },
        hard ? 2s : 20s));
    if (dir != 0) dos().UnLock(dir);
    end_handler();
}

INSTANTIATE_TEST_SUITE_P(HardOrNot, KillLoop, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Hard" : "Soft"; });

} // namespace
