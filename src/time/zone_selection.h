// The choice, once at start-up, of the zone the handler shows local times in: the TZ option,
// else ENV:TZ, else the system's own zone, else the locale's offset without daylight time.
#pragma once

#include "platform/types.h"
#include "time/time_zone.h"

#include <cstddef>
#include <functional>

// Zone texts are read into, and printed back through, a buffer of this size.
constexpr size_t ZONE_TEXT_SIZE = 136;

// Where zone texts come from. An empty function is a source that yields nothing.
struct ZoneSources {
    // GetVar of the global variable TZ into buffer: the length read, or -1.
    std::function<LONG(char* buffer, LONG size)> read_env_tz;
    // The system's zone as a TZ text; may leave a message to log either way (empty for none).
    std::function<bool(char* zone, size_t zone_size, char* message, size_t message_size)>
        system_zone_name;
    // The locale's offset in seconds west of Greenwich.
    std::function<LONG()> locale_gmt_offset;
};

// Receives each log line without the time stamp, e.g. "   fuso orario: GMT-1 (...)".
using ZoneLog = std::function<void(const char* line)>;

// tz_option is the TZ option's text, or nullptr when the option is absent. Every source tried
// logs its outcome; the first valid zone is returned. A failed source changes nothing.
ZoneRule select_time_zone(const char* tz_option, const ZoneSources& sources, const ZoneLog& log);
