// What a running handler read from its start-up string and chose from it, for the front ends
// that serve it (the shell, the mount): one place to ask, so that none reads the string again
// or chooses the time zone a second way. A handler publishes its settings before it answers its
// start-up packet and withdraws them when it ends.
#pragma once

#include "core/config.h"
#include "platform/types.h"
#include "time/time_zone.h"

#include <optional>

struct Process;

struct HandlerSettings {
    HandlerConfig config;
    ZoneRule zone{};
};

void publish_handler_settings(const Process* process, const HandlerSettings& settings);
void withdraw_handler_settings(const Process* process);
// The settings of the handler that runs as process; nothing for a process that is not one
// (one that refused its start-up, or has ended).
[[nodiscard]] std::optional<HandlerSettings> handler_settings(const Process* process);
