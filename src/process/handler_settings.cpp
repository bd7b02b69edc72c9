#include "process/handler_settings.h"

#include <map>
#include <mutex>

namespace {

std::mutex settings_lock;
std::map<const Process*, HandlerSettings>& published() {
    static std::map<const Process*, HandlerSettings> settings;
    return settings;
}

} // namespace

void publish_handler_settings(const Process* process, const HandlerSettings& settings) {
    std::lock_guard guard(settings_lock);
    published()[process] = settings;
}

void withdraw_handler_settings(const Process* process) {
    std::lock_guard guard(settings_lock);
    published().erase(process);
}

std::optional<HandlerSettings> handler_settings(const Process* process) {
    std::lock_guard guard(settings_lock);
    auto found = published().find(process);
    if (found == published().end()) return std::nullopt;
    return found->second;
}
