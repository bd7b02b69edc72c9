#include "core/log.h"

#include "platform/assertion.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr size_t LOG_BUFFER_SIZE = 512;

void write_line(HandlerState& hs, const char* line, LONG length) {
    if (hs.log_file == 0) {
        hs.log_file = Open(hs.config.log_path->c_str(), MODE_READWRITE);
        if (hs.log_file == 0) return; // lost; the next line tries again
        Seek(hs.log_file, 0, OFFSET_END);
    }
    Write(hs.log_file, line, length);
}

} // namespace

void log_line(HandlerState& hs, const char* format, ...) {
    if (!logging_on(hs)) return;
    DateStamp now;
    DateStampNow(&now);
    long day_seconds = long(now.ds_Minute) * 60 + now.ds_Tick / TICKS_PER_SECOND;
    char buffer[LOG_BUFFER_SIZE];
    int prefix = std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld.%02ld ",
                               (day_seconds / 3600) % 24, (day_seconds / 60) % 60, day_seconds % 60,
                               long(now.ds_Tick % TICKS_PER_SECOND) * 2);
    va_list args;
    va_start(args, format);
    int message =
        std::vsnprintf(buffer + prefix, LOG_BUFFER_SIZE - 1 - size_t(prefix), format, args);
    va_end(args);
    int n = prefix + (message > 0 ? message : 0);
    if (n > LOG_LINE_MAX) n = LOG_LINE_MAX;
    buffer[n] = '\n';
    write_line(hs, buffer, n + 1);
}

std::string sender_name(const MsgPort* port) {
    // Only the action bits tell a signalling port; other flags may sit beside them.
    if (port == nullptr || (port->mp_Flags & PF_ACTION) != PA_SIGNAL ||
        port->mp_SigTask == nullptr || port->mp_SigTask->tc_Node.ln_Name == nullptr)
        return "?";
    return std::string(port->mp_SigTask->tc_Node.ln_Name).substr(0, 30);
}

void trace_reply(HandlerState& hs, const DosPacket* p, SIPTR res1, SIPTR res2) {
    if (!logging_on(hs)) return;
    log_line(hs, "-> %4ld res1=%ld res2=%ld", long(p->dp_Type), long(res1), long(res2));
}

void close_log(HandlerState& hs) {
    if (hs.log_file) Close(hs.log_file);
    hs.log_file = 0;
}

void install_assertion_hook(HandlerState& hs) {
    set_assertion_hook([&hs](const char* file, int line, const char* expression) {
        log_line(hs, "!! ASSERT FALLITA %s:%d: %s -- handler fermato", file, line, expression);
    });
}
