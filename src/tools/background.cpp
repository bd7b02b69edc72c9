#include "tools/background.h"

#include "tools/terminal_text.h"

#include <atomic>

namespace {

// Where a job's start stands. The first of the job's announcements (started, or ended before
// that) or the shell's giving up on the wait takes the state from STARTING; only an
// announcement that takes it signals the shell, so no signal comes after the shell stops
// waiting for one.
enum JobState { STARTING, STARTED, ENDED_FIRST, ABANDONED };

} // namespace

struct BackgroundCommands::Job {
    int number = 0;
    std::string line;
    Task* shell = nullptr;
    ULONG signal = 0;
    std::atomic<int> state{STARTING};
    CommandResult result; // set before ENDED_FIRST is announced
    Process* process = nullptr;

    bool take_state(int next) {
        int expected = STARTING;
        return state.compare_exchange_strong(expected, next);
    }
    void announce(int next) {
        if (take_state(next)) Signal(shell, signal);
    }
};

BackgroundCommands::BackgroundCommands() = default;

BackgroundCommands::~BackgroundCommands() {
    end_all();
}

CommandResult BackgroundCommands::start(Session& shell, const std::string& line) {
    reap();
    const LONG bit = AllocSignal(-1);
    if (bit < 0) return ERROR_NO_FREE_STORE;
    auto job = std::make_unique<Job>();
    job->number = shell.output().new_cli_number();
    job->line = line;
    job->shell = FindTask(nullptr);
    job->signal = 1UL << bit;
    shell.out() << "[CLI " << job->number << "]\n";
    shell.out().flush();

    Job* const raw = job.get();
    const std::string name = "corvane CLI " + std::to_string(raw->number);
    raw->process = CreateNewProc(name.c_str(), [raw, &shell] {
        CommandResult result;
        {
            Session session(shell, "[CLI " + std::to_string(raw->number) + "] ",
                            [raw] { raw->announce(STARTED); });
            result = run_command_line(amiga_to_terminal(raw->line), session);
        }
        raw->result = result;
        raw->announce(ENDED_FIRST);
    });
    if (raw->process == nullptr) {
        FreeSignal(bit);
        return ERROR_NO_FREE_STORE;
    }
    jobs_.push_back(std::move(job));

    bool signalled = false;
    while (raw->state.load() == STARTING) {
        const ULONG got = Wait(raw->signal | SIGBREAKF_CTRL_C);
        signalled |= (got & raw->signal) != 0;
        if ((got & SIGBREAKF_CTRL_C) && raw->take_state(ABANDONED)) break;
    }
    // An announcement that took the state signals for sure; its bit must be in before it goes.
    if (raw->state.load() != ABANDONED && !signalled) Wait(raw->signal);
    FreeSignal(bit);
    switch (raw->state.load()) {
    case STARTED: return 0;
    case ENDED_FIRST: return {raw->result.rc, 0};
    default: return ERROR_BREAK;
    }
}

void BackgroundCommands::end_all() {
    // One at a time, oldest first, so that their last lines come in the order they started.
    for (const std::unique_ptr<Job>& job : jobs_) {
        if (!process_has_ended(job->process)) Signal(&job->process->pr_Task, SIGBREAKF_CTRL_C);
        wait_for_process_end(job->process);
    }
    jobs_.clear();
}

std::vector<Task*> BackgroundCommands::running_tasks() const {
    std::vector<Task*> tasks;
    for (const std::unique_ptr<Job>& job : jobs_)
        if (!process_has_ended(job->process)) tasks.push_back(&job->process->pr_Task);
    return tasks;
}

void BackgroundCommands::reap() {
    std::erase_if(jobs_, [](const std::unique_ptr<Job>& job) {
        if (!process_has_ended(job->process)) return false;
        wait_for_process_end(job->process);
        return true;
    });
}
