// Several host threads using one handler at once, as the FUSE threads of `corvane mount` do:
// each thread becomes a task with its own signals and reply ports, and every answer reaches the
// thread that asked for it.
#include "support/handler_fixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class ConcurrentClients : public HandlerFixture {};

// One thread's work on its own file: positioned writes, then each block read back where it was
// written, looked up and examined between them.
void client_work(const DosClient& dos, int n, std::atomic<int>& failures) {
    const std::string name = "file" + std::to_string(n);
    PacketResult opened = dos.Open(0, name, MODE_NEWFILE);
    if (opened.res1 == 0) {
        ++failures;
        return;
    }
    const auto file = static_cast<BPTR>(opened.res1);
    constexpr int BLOCKS = 40;
    constexpr LONG BLOCK = 512;
    if (dos.SetFileSize64(file, int64_t(BLOCKS) * BLOCK, OFFSET_BEGINNING).res1 < 0) ++failures;
    // Backwards, so that every write needs its seek.
    for (int b = BLOCKS - 1; b >= 0; --b) {
        const std::string block(BLOCK, char('A' + (n * 7 + b) % 26));
        if (dos.Seek64(file, int64_t(b) * BLOCK, OFFSET_BEGINNING).res1 < 0) ++failures;
        if (dos.Write(file, block.data(), BLOCK).res1 != BLOCK) ++failures;
        PacketResult lock = dos.Lock(0, name);
        if (lock.res1 == 0) ++failures;
        if (dos.UnLock(static_cast<BPTR>(lock.res1)).res1 == DOSFALSE) ++failures;
    }
    for (int b = 0; b < BLOCKS; ++b) {
        std::string read(BLOCK, '\0');
        if (dos.Seek64(file, int64_t(b) * BLOCK, OFFSET_BEGINNING).res1 < 0) ++failures;
        if (dos.Read(file, read.data(), BLOCK).res1 != BLOCK ||
            read != std::string(BLOCK, char('A' + (n * 7 + b) % 26)))
            ++failures;
    }
    if (dos.Close(file).res1 == DOSFALSE) ++failures;
}

TEST_F(ConcurrentClients, ThreadsSendingAtOnceEachGetTheirOwnAnswers) {
    ASSERT_EQ(start(STARTUP).res1, DOSTRUE);
    constexpr int THREADS = 8;
    std::atomic<int> failures{0};
    std::atomic<int> tasks_named{0};
    std::vector<std::thread> threads;
    const DosClient dos = this->dos();
    for (int n = 0; n < THREADS; ++n) {
        threads.emplace_back([&, n] {
            const std::string task_name = "client " + std::to_string(n);
            Task* task = adopt_current_thread(task_name.c_str());
            if (task == FindTask(nullptr) && task->tc_Node.ln_Name == task_name) ++tasks_named;
            client_work(dos, n, failures);
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(tasks_named.load(), THREADS);
    // Every lock and file went back: the handler ends.
    die();
}

} // namespace
