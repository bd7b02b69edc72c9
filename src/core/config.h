// The mount options, read once at start-up from the DeviceNode's start-up string.
#pragma once

#include "platform/types.h"

#include <optional>
#include <string>

struct HandlerConfig {
    std::optional<std::string> server;
    std::optional<std::string> export_path; // the EXPORT option
    std::optional<std::string> volume_name;
    LONG uid = 65534;
    LONG gid = 65534;
    LONG timeout = 10; // seconds
    LONG rsize = 16384;
    UWORD charset_raw = 0;
    std::optional<std::string> log_path;
    UWORD case_sensitive = 0;
    LONG wsize = 16384;
    UWORD sync = 0;
    LONG umask = 022;
    UWORD read_only = 0;
    LONG par = 4;
    LONG notify_poll = 4; // seconds; 0 turns notification support off
    std::optional<std::string> tz;
    UWORD uaemeta = 1;
    UWORD hard = 0;
    UWORD uaefsdb = 0;
};

// The template as the mount entry documents it; parse_options drops the /A before parsing so
// that a missing SERVER or EXPORT is found afterwards rather than by the parser.
constexpr const char* OPTIONS_TEMPLATE =
    "SERVER/A,EXPORT/A,VOLUME/K,UID/K/N,GID/K/N,TIMEOUT/K/N,RSIZE/K/N,CHARSET/K,LOG/K,CASE/K,"
    "WSIZE/K/N,SYNC/K,UMASK/K,READONLY/S,PAR/K/N,NOTIFYPOLL/K/N,TZ/K,UAEMETA/K,HARD/K,UAEFSDB/K";

// The whole value equals the word, ASCII letters compared without case.
bool option_equals(const char* value, const char* word);

// Reads the options from the start-up value (a BPTR to the start-up BSTR) into config, which
// starts from the defaults. device_name names the volume when VOLUME is absent. True when
// server, export and volume name are all set and every value reads; otherwise *refusal (when
// given) is the error to answer the start-up with: ERROR_BAD_NUMBER for a UMASK that is not
// octal, ERROR_BAD_TEMPLATE for anything else.
bool parse_options(HandlerConfig& config, BPTR startup, const char* device_name,
                   LONG* refusal = nullptr);
