#include "tools/command_version.h"

#include "core/version.h"
#include "tools/name_failure.h"

#include <string>

namespace {

// Whether name ("NFS0:", "Volume:", with or without its colon) names the shell's own handler.
bool names_this_handler(const std::string& name, Session& session) {
    std::string device = name.ends_with(':') ? name : name + ":";
    if (device.find(':') + 1 != device.size()) return false; // a path, not a device
    return device_port(device.c_str()) == session.port() && session.port() != nullptr;
}

} // namespace

CommandResult command_version(const CommandArgs& args, Session& session) {
    const char* name = args.text(0);
    if (name && !names_this_handler(name, session))
        return report_name_failure(session, "read the version of", name, ERROR_OBJECT_NOT_FOUND);
    session.out() << corvane::version_text() << "\n";
    return 0;
}
