#include "tools/command_watch.h"

#include "tools/command_timer.h"
#include "tools/list_format.h"
#include "tools/name_failure.h"
#include "tools/shell_path.h"
#include "tools/terminal_text.h"

#include <memory>
#include <optional>

namespace {

enum Option { NAME, SECONDS };

struct PortDeleter {
    void operator()(MsgPort* port) const { DeleteMsgPort(port); }
};
using OwnedPort = std::unique_ptr<MsgPort, PortDeleter>;

// The name from the volume's root, as the handler takes a registration's name; nullopt for a
// name that leaves the volume.
std::optional<std::string> registered_name(Session& session, std::string_view name, LONG& error) {
    BPTR base;
    if ((error = session.base_of(name, base))) return std::nullopt;
    std::optional<std::string> path = path_from_root(session.current_path(), name);
    if (!path) error = ERROR_OBJECT_NOT_FOUND;
    return path;
}

// One line per message, each replied at once so the handler may send the next.
void tell_changes(Session& session, MsgPort* port, std::string_view name) {
    while (Message* message = GetMsg(port)) {
        DateStamp now;
        DateStampNow(&now);
        session.out() << format_list_time(now) << " " << amiga_to_terminal(name) << " changed\n";
        ReplyMsg(message);
    }
    session.out().flush();
}

// Until a break (ERROR_BREAK) or the end of the time limit, if there is one (0).
LONG watch_until_done(Session& session, MsgPort* port, std::string_view name, CommandTimer* timer) {
    const ULONG mask = (1UL << port->mp_SigBit) | SIGBREAKF_CTRL_C | (timer ? timer->signal() : 0);
    for (;;) {
        tell_changes(session, port, name);
        if (timer && timer->expired()) return 0;
        if (Wait(mask) & SIGBREAKF_CTRL_C) return ERROR_BREAK;
    }
}

} // namespace

CommandResult command_watch(const CommandArgs& args, Session& session) {
    const std::string name = args.text(NAME);
    const LONG* seconds = args.number(SECONDS);
    if (seconds && *seconds < 0) return ERROR_BAD_NUMBER;
    LONG error = 0;
    std::optional<std::string> path = registered_name(session, name, error);
    if (!path) return report_name_failure(session, "watch", name, error);

    OwnedPort port(CreateMsgPort());
    if (!port) return ERROR_NO_FREE_STORE;
    std::optional<CommandTimer> timer;
    if (seconds) {
        timer.emplace();
        if (!timer->ok()) return ERROR_NO_FREE_STORE;
    }
    NotifyRequest request{};
    request.nr_Name = reinterpret_cast<UBYTE*>(path->data());
    request.nr_Flags = NRF_SEND_MESSAGE;
    request.nr_Port = port.get();
    const DosClient dos = session.dos();
    PacketResult r = dos.StartNotify(&request);
    if (r.res1 == DOSFALSE)
        return report_name_failure(session, "watch", name, static_cast<LONG>(r.res2));
    // The time counts from the registration, and under Run before the next line runs.
    if (timer) timer->start(ULONG(*seconds));
    session.command_started();

    error = seconds && *seconds == 0
                ? 0
                : watch_until_done(session, port.get(), name, timer ? &*timer : nullptr);
    dos.EndNotify(&request);
    // What the handler sent before it took the registration back still comes here; each goes
    // back to it, for the handler counts them until they do.
    while (Message* message = GetMsg(port.get()))
        ReplyMsg(message);
    return error;
}
