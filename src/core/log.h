// The handler's text log: one line per event, each beginning with the local time of day, in the
// file the LOG option names. Without LOG every call returns at once and formats nothing.
#pragma once

#include "core/handler_state.h"

// Lines are cut to this many characters before their newline.
constexpr int LOG_LINE_MAX = 510;

void log_line(HandlerState& hs, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when logging is on; callers test it before preparing costly arguments.
inline bool logging_on(const HandlerState& hs) {
    return hs.config.log_path.has_value();
}

// The answer line, written just before a packet is returned.
void trace_reply(HandlerState& hs, const DosPacket* packet, SIPTR res1, SIPTR res2);

// The name of the task behind a reply port, at most 30 characters; "?" when the port is not of
// the signalling kind or has no named task.
std::string sender_name(const MsgPort* port);

void close_log(HandlerState& hs);

// Routes assertion failures raised on the handler's thread (its own checks and those of the
// NFS client library) to the log; the handler then stops for good.
void install_assertion_hook(HandlerState& hs);
