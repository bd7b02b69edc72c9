#include "tools/session.h"

#include "process/handler_settings.h"
#include "tools/background.h"
#include "tools/shell_path.h"
#include "tools/terminal_text.h"
#include "tools/volume_name.h"

#include <utility>

Session::Session(StartedHandler& handler, std::string device_name, std::ostream& out)
    : handler_(handler), device_name_(std::move(device_name)),
      output_(std::make_shared<ShellOutput>(out)), out_(*output_, "", true),
      background_commands_(std::make_unique<BackgroundCommands>()) {
    if (handler_.startup_reply.res1 == DOSFALSE) handler_ = {};
    // What the handler read from its start-up string, as it read it.
    if (std::optional<HandlerSettings> running = handler_settings(handler_.process))
        handler_options_ = running->config;
    current_dir_name_ = volume_name(0) + ":";
}

Session::Session(Session& shell, std::string mark, std::function<void()> started)
    : handler_(shell.handler_), device_name_(shell.device_name_),
      handler_options_(shell.handler_options_), output_(shell.output_),
      out_(*output_, std::move(mark), false), background_(true), started_(std::move(started)),
      background_commands_(std::make_unique<BackgroundCommands>()), fail_limit_(shell.fail_limit_) {
    // Where the shell is now; a directory gone meanwhile leaves the command at the root.
    BPTR here = 0;
    if (shell.current_dir_) here = static_cast<BPTR>(dos().DupLock(shell.current_dir_).res1);
    set_current_dir(here, here ? shell.current_path_ : "");
}

Session::~Session() {
    background_commands_->end_all();
    if (background_) locks_.release_all(dos());
}

void Session::command_started() {
    if (started_) std::exchange(started_, nullptr)();
}

std::optional<std::string> Session::read_line(std::string_view prompt) {
    if (!input_) return std::nullopt;
    return input_(prompt);
}

MsgPort* Session::port() const {
    return handler_.node ? handler_.node->dn_Task : nullptr;
}

LONG Session::base_of(std::string_view name, BPTR& dir) const {
    dir = current_dir_;
    if (std::optional<std::string_view> volume = volume_part(name)) {
        // Only this handler's device and volume are known here; the handler itself drops the
        // volume part and starts from the lock, so the lock is the root's.
        if (!volume->empty() && device_port(std::string(*volume).c_str()) != port())
            return ERROR_DEVICE_NOT_MOUNTED;
        dir = 0;
    }
    return 0;
}

NameLock Session::lock(std::string_view name, LONG mode) {
    BPTR relative_to = 0;
    if (LONG error = base_of(name, relative_to)) return {0, error};
    PacketResult r = dos().Lock(relative_to, name, mode);
    if (r.res1 == 0) return {0, static_cast<LONG>(r.res2)};
    return {static_cast<BPTR>(r.res1), 0};
}

LONG Session::unlock(BPTR lock) {
    return ::unlock(dos(), lock);
}

void Session::set_current_dir(BPTR lock, std::string path) {
    const BPTR previous = current_dir_;
    locks_.add(lock);
    current_dir_ = lock;
    current_path_ = std::move(path);
    current_dir_name_ = volume_name(lock) + ":" + current_path_;
    if (previous != lock) locks_.release(dos(), previous);
}

std::string Session::prompt() const {
    return amiga_to_terminal(current_dir_name_) + "> ";
}

std::string Session::volume_name(BPTR lock) {
    // A lock names its volume itself; the root without a lock needs the handler's word.
    BPTR node =
        lock ? BADDR<FileLock>(lock)->fl_Volume : static_cast<BPTR>(dos().CurrentVolume().res1);
    std::string name = volume_node_name(node);
    return name.empty() ? device_name_ : name;
}

LONG Session::end_handler() {
    if (background_) return ERROR_OBJECT_IN_USE;
    // Their registrations and locks would keep the handler from ending.
    background_commands_->end_all();
    if (!handler_running()) return 0;
    const std::string path = current_path_;
    locks_.release_all(dos());
    current_dir_ = 0;
    PacketResult r = dos().Die();
    // A handler that ended by itself in the meantime has nothing left to refuse.
    if (r.res1 == DOSFALSE && !process_has_ended(handler_.process)) {
        NameLock again = path.empty() ? NameLock{} : lock(path);
        set_current_dir(again.lock, again.error ? "" : path);
        return static_cast<LONG>(r.res2);
    }
    finish_handler(handler_);
    current_path_.clear();
    current_dir_name_ = device_name_ + ":";
    return 0;
}
