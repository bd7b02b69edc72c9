// One shell on one volume: the handler it talks to, the locks it holds (its current directory
// among them), the requesters it has shown and where its output goes. Commands reach the
// handler only through this object.
//
// The current directory is a lock plus the path the shell followed to it (shell_path.h): the
// prompt and CD show that path as typed, a spelling the handler resolved without regard to case,
// so the shell needs no round trip to the server to name where it is.
#pragma once

#include "core/config.h"
#include "platform/dos_client.h"
#include "platform/host_dos.h"
#include "tools/held_locks.h"
#include "tools/requester_watch.h"
#include "tools/shell_output.h"

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// Reads one more line for a command (the arguments after "CMD ?"), prompt shown first; nothing
// at the end of the input.
using LineInput = std::function<std::optional<std::string>(std::string_view prompt)>;

// A lock the caller now owns, or the DOS error that there is none.
struct NameLock {
    BPTR lock = 0;
    LONG error = 0;
};

class BackgroundCommands;

class Session {
  public:
    // The session works on handler, which the caller keeps for longer than the session; ending
    // the handler (end_handler) finishes that record. A handler whose start-up failed (or none:
    // node and process nullptr) gives a session whose packets all fail with
    // ERROR_DEVICE_NOT_MOUNTED.
    Session(StartedHandler& handler, std::string device_name, std::ostream& out);
    // The session of a command that Run starts, made on that command's own task: the shell's
    // handler and output (its lines marked with mark), a lock of its own on the shell's current
    // directory. started is called once the command has started (command_started).
    Session(Session& shell, std::string mark, std::function<void()> started);
    // Ends the commands this session started in the background; a background session also
    // gives back its locks.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The command's output: whole lines, shared safely with the commands running in the
    // background.
    std::ostream& out() { return out_; }
    ShellOutput& output() { return *output_; }
    // Whether this session's lines go, unmarked, to stream (the progress bar wants a terminal).
    bool writes_to(const std::ostream& stream) const {
        return !background_ && &output_->sink() == &stream;
    }
    // Where commands read lines of their own; without one set, the input has ended.
    void set_input(LineInput input) { input_ = std::move(input); }
    std::optional<std::string> read_line(std::string_view prompt);
    // Latin-1, without colon.
    const std::string& device_name() const { return device_name_; }
    // The options the handler was started with, read from its start-up string as the handler
    // reads them (the defaults where it names none).
    const HandlerConfig& handler_options() const { return handler_options_; }
    // The handler's packet port; nullptr once it has gone.
    MsgPort* port() const;
    // The calls on the handler's port, as they stand now: once the handler has gone they all
    // fail with ERROR_DEVICE_NOT_MOUNTED.
    DosClient dos() const { return DosClient(port()); }

    // A lock on name (Latin-1), found the way every command finds the names it is given:
    // relative to the current directory, or from the volume's root when the name has a volume
    // part (":x", "NFS0:x", "Volume:x"). A volume part that names neither this device nor its
    // volume fails with ERROR_DEVICE_NOT_MOUNTED, a name longer than a BSTR holds with
    // ERROR_LINE_TOO_LONG, both without a packet.
    NameLock lock(std::string_view name, LONG mode = SHARED_LOCK);
    // The lock a name given to a command is relative to, as lock() finds it (0: the root): the
    // current directory, or the root for a name with this volume's part; 0 or
    // ERROR_DEVICE_NOT_MOUNTED for another volume's part.
    LONG base_of(std::string_view name, BPTR& dir) const;
    // Gives back a lock from lock() that the session does not hold.
    LONG unlock(BPTR lock);

    HeldLocks& locks() { return locks_; }
    // 0 stands for the volume's root, as a zero lock does in packets.
    BPTR current_dir() const { return current_dir_; }
    // From the volume's root, Latin-1, "" for the root.
    const std::string& current_path() const { return current_path_; }
    // Makes lock (0: the root) the current directory at path. The session holds the lock from
    // now on and gives back the previous current directory's.
    void set_current_dir(BPTR lock, std::string path);
    // "Volume:path" (Latin-1), as CD shows it; the device's name stands in for the volume's
    // when the handler names none.
    const std::string& current_dir_name() const { return current_dir_name_; }
    std::string prompt() const;

    RequesterWatch& requesters() { return requesters_; }

    // The commands Run started from this session.
    BackgroundCommands& background() { return *background_commands_; }
    // A command that can be run in the background calls this once it has done what the line
    // after Run may rely on (Watch: its registration is in place); the shell then goes on.
    // Every other command counts as started once its arguments are read. Nothing for the
    // shell's own commands.
    void command_started();

    // Ends the background commands, gives back every lock the shell holds and asks the handler
    // to end; once it accepts, waits for its process to end and marks the session finished. Returns
    // 0 or the handler's error (ERROR_OBJECT_IN_USE when something else still uses the volume); the
    // shell then locks its current directory again, or goes to the root when that has gone. A
    // background command cannot end the shell's handler: ERROR_OBJECT_IN_USE, nothing sent.
    LONG end_handler();
    bool handler_running() const { return handler_.process != nullptr; }

    // Whether the user has broken the running command (Ctrl-C marks SIGBREAKF_CTRL_C on the
    // shell's task); the mark is taken. Commands ask between their steps and then end with
    // ERROR_BREAK.
    bool break_requested() const { return CheckSignal(SIGBREAKF_CTRL_C) != 0; }
    // A break that came before the command started is not the command's.
    void clear_break() const { SetSignal(0, SIGBREAKF_CTRL_C); }

    // The shell stops after the current command (Quit); ending the handler alone does not stop
    // a script, whose further commands are then reported as not run.
    void request_stop() { stop_ = true; }
    bool stop_requested() const { return stop_; }

    // The return code from which a script stops (FailAt).
    int fail_limit() const { return fail_limit_; }
    void set_fail_limit(int limit) { fail_limit_ = limit; }

  private:
    // The name of the volume the lock (0: the root) is on.
    std::string volume_name(BPTR lock);

    StartedHandler& handler_;
    std::string device_name_;
    HandlerConfig handler_options_;
    std::shared_ptr<ShellOutput> output_;
    LineStream out_;
    const bool background_ = false;
    std::function<void()> started_;
    std::unique_ptr<BackgroundCommands> background_commands_;
    LineInput input_;
    HeldLocks locks_;
    BPTR current_dir_ = 0;
    std::string current_path_;
    std::string current_dir_name_;
    RequesterWatch requesters_;
    bool stop_ = false;
    int fail_limit_ = 10; // RETURN_ERROR, as AmigaDOS starts scripts
};
