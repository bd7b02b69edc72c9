#include "tools/interactive.h"

#include "tools/break_signals.h"
#include "tools/command_table.h"
#include "tools/completion.h"
#include "tools/shell_file.h"

#include <readline/history.h>
#include <readline/readline.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr size_t HOST_PREFIX_LENGTH = 5; // "HOST:"

// How often a requester the handler opened is looked for while the shell waits for a key.
constexpr int REQUESTER_POLL_MS = 200;

// readline's line callback carries no user data, so the shell it serves is kept here.
Session* active_session = nullptr;
bool input_ended = false;
// Set when a command read a line of its own with readline, which took the callback away.
bool reinstall_handler = false;
int quit_code = RETURN_OK;
// What a line a background command wrote while the prompt was edited signals.
ULONG held_lines_signal = 0;

void on_line(char* raw);

// A line for a command (its arguments after "CMD ?"), read at the terminal with the prompt.
std::optional<std::string> read_terminal_line(std::string_view prompt) {
    rl_callback_handler_remove();
    reinstall_handler = true;
    std::unique_ptr<char, decltype(&std::free)> line(readline(std::string(prompt).c_str()),
                                                     &std::free);
    if (!line) return std::nullopt;
    if (line.get()[0] != '\0') add_history(line.get());
    return std::string(line.get());
}

void on_line(char* raw) {
    if (raw == nullptr) {
        // Removed here, or readline would show the prompt once more before the shell ends.
        rl_callback_handler_remove();
        input_ended = true;
        return;
    }
    std::unique_ptr<char, decltype(&std::free)> line(raw, &std::free);
    if (line.get()[0] != '\0') add_history(line.get());
    reinstall_handler = false;
    // While a command runs the background lines go straight to the terminal, as its own do.
    ShellOutput& output = active_session->output();
    output.hold_background(nullptr, 0);
    quit_code = run_command_line(line.get(), *active_session).rc;
    output.hold_background(FindTask(nullptr), held_lines_signal);
    // As at the end of the input: readline would show the prompt once more after Quit or Die.
    if (active_session->stop_requested() || !active_session->handler_running())
        rl_callback_handler_remove();
    else if (reinstall_handler)
        rl_callback_handler_install(active_session->prompt().c_str(), on_line);
    else
        rl_set_prompt(active_session->prompt().c_str());
}

// Prints new requesters and the lines background commands wrote meanwhile above the line being
// edited, and then redraws that line as it was.
void show_above_the_line(Session& session) {
    std::vector<RequesterView> fresh = session.requesters().take_new();
    std::vector<std::string> lines = session.output().take_held();
    if (fresh.empty() && lines.empty()) return;
    const int saved_point = rl_point;
    char* saved_line = rl_copy_text(0, rl_end);
    rl_save_prompt();
    rl_replace_line("", 0);
    rl_redisplay();
    std::fputs("\r", rl_outstream);
    std::fflush(rl_outstream);
    for (const std::string& line : lines)
        session.output().write(line);
    for (const RequesterView& view : fresh)
        session.out() << format_requester(view);
    session.out().flush();
    rl_restore_prompt();
    rl_replace_line(saved_line, 0);
    rl_point = saved_point;
    rl_forced_update_display();
    std::free(saved_line);
}

// Ctrl-C at the prompt: the line typed so far is dropped and a new prompt is given.
void break_at_prompt() {
    rl_replace_line("", 0);
    rl_crlf();
    rl_on_new_line();
    rl_redisplay();
}

void show_banner(Session& session) {
    session.out() << "corvane shell: the NFS export as the AmigaDOS volume "
                  << session.device_name() << ":\n"
                  << "Help lists the commands with their templates; Ctrl-C breaks a command.\n"
                  << "Leave with Quit, Ctrl-\\ or Ctrl-D.\n";
    session.out().flush();
}

// Names on the volume are not host files: no completion from the host's directories, except
// for the words that name host files.
char* no_completion(const char*, int) {
    return nullptr;
}

std::vector<std::string> pending_completions;

char* next_completion(const char*, int state) {
    if (state == 0) std::reverse(pending_completions.begin(), pending_completions.end());
    if (pending_completions.empty()) return nullptr;
    char* next = strdup(pending_completions.back().c_str());
    pending_completions.pop_back();
    return next;
}

char* next_host_completion(const char* text, int state) {
    char* path = rl_filename_completion_function(text + HOST_PREFIX_LENGTH, state);
    if (path == nullptr) return nullptr;
    std::string whole = std::string(text, HOST_PREFIX_LENGTH) + path;
    std::free(path);
    return strdup(whole.c_str());
}

char** complete_word(const char* text, int, int) {
    rl_attempted_completion_over = 1;
    if (is_host_name(text)) {
        rl_completion_append_character = '\0';
        return rl_completion_matches(text, next_host_completion);
    }
    pending_completions = complete_volume_name(*active_session, text);
    // A directory is completed with its '/', ready for the next name.
    if (pending_completions.size() == 1 && pending_completions.front().ends_with('/'))
        rl_completion_append_character = '\0';
    return rl_completion_matches(text, next_completion);
}

} // namespace

int run_interactive(Session& session) {
    active_session = &session;
    input_ended = false;
    rl_completion_entry_function = no_completion;
    rl_attempted_completion_function = complete_word;
    session.set_input(read_terminal_line);
    // The break and quit signals are the shell's own (break_signals.h), not readline's.
    rl_catch_signals = 0;
    using_history();
    show_banner(session);
    session.requesters().show_new(session.out());
    rl_callback_handler_install(session.prompt().c_str(), on_line);
    Task* const shell = FindTask(nullptr);
    const LONG held_bit = AllocSignal(-1);
    held_lines_signal = held_bit < 0 ? 0 : 1UL << held_bit;
    // Without a signal of its own the shell still finds the lines at its next look.
    session.output().hold_background(shell, held_lines_signal);
    while (!input_ended && !session.stop_requested() && session.handler_running() &&
           !quit_signalled()) {
        // The task's descriptor wakes the wait for a break as for a key.
        pollfd fds[] = {{STDIN_FILENO, POLLIN, 0}, {task_wakeup_fd(shell), POLLIN, 0}};
        int ready =
            task_poll(shell, SIGBREAKF_CTRL_C | held_lines_signal, fds, 2, REQUESTER_POLL_MS);
        if (ready < 0 && errno != EINTR) {
            input_ended = true;
            break;
        }
        SetSignal(0, held_lines_signal);
        if (session.break_requested()) {
            if (!quit_signalled()) break_at_prompt();
        } else if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            rl_callback_read_char();
        } else {
            show_above_the_line(session);
        }
    }
    session.output().hold_background(nullptr, 0);
    if (held_bit >= 0) FreeSignal(held_bit);
    if (quit_signalled()) rl_crlf();
    rl_callback_handler_remove();
    session.set_input(nullptr);
    active_session = nullptr;

    // Die and Quit have tried to end the handler themselves; the end of the input or a quit
    // signal (Ctrl-\ on the terminal) ends it here.
    if (!session.stop_requested()) {
        if (LONG error = session.end_handler()) print_dos_error(session.out(), error);
    }
    const int code = session.stop_requested()    ? quit_code
                     : session.handler_running() ? RETURN_ERROR
                                                 : RETURN_OK;
    session.out().flush();
    return code;
}
