#include "tools/session.h"

#include "tools/terminal_text.h"

Session::Session(StartedHandler handler, std::string device_name, std::ostream& out)
    : handler_(handler), device_name_(std::move(device_name)), out_(out) {
    if (handler_.startup_reply.res1 == DOSFALSE) handler_ = {};
}

MsgPort* Session::port() const {
    return handler_.node ? handler_.node->dn_Task : nullptr;
}

PacketResult Session::send(LONG type, std::initializer_list<SIPTR> args) {
    return send_packet(port(), type, args);
}

void Session::set_current_dir(BPTR lock, std::string path) {
    current_dir_ = lock;
    current_path_ = std::move(path);
}

std::string Session::prompt() const {
    return amiga_to_terminal(device_name_ + ":" + current_path_) + "> ";
}

LONG Session::end_handler() {
    if (!handler_running()) return 0;
    locks_.release_all(port());
    set_current_dir(0, "");
    PacketResult r = send(ACTION_DIE, {});
    // A handler that ended by itself in the meantime has nothing left to refuse.
    if (r.res1 == DOSFALSE && !process_has_ended(handler_.process))
        return static_cast<LONG>(r.res2);
    finish_handler(handler_);
    stop_ = true;
    return 0;
}
