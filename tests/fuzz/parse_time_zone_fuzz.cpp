// Zone texts come from the mount entry and from ENV:TZ. Any text must either fail or give a
// zone that prints back to itself and whose arithmetic stays defined for any instant.
#include "time/datestamp.h"
#include "time/time_zone_text.h"

#include <cstdint>
#include <cstdlib>
#include <string>

static void check(bool condition) {
    if (!condition) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The handler hands the parser C strings, so a NUL ends the text there.
    std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<ZoneRule> zone = parse_time_zone(text.c_str());
    if (!zone) return 0;

    std::string printed = format_time_zone(*zone);
    std::optional<ZoneRule> back = parse_time_zone(printed.c_str());
    check(back && *back == *zone);

    // Around both changes of a spread of years, and at the ends of time.
    for (int64_t year : {-100000, 1900, 1978, 2024, 2038, 2106, 1000000}) {
        for (const TransitionRule* rule : {&zone->start, &zone->end}) {
            int64_t change = transition_day(year, *rule) * 86400 + rule->time - zone->std_offset;
            for (int64_t delta : {-90000, -3601, -3600, -1, 0, 1, 3599, 3600, 90000}) {
                int64_t utc = change + delta;
                int64_t local = utc + utc_offset_at(*zone, utc);
                // Every local time that happens maps back to an instant showing it.
                int64_t again = local_to_utc(*zone, local);
                check(again + utc_offset_at(*zone, again) == local);
                DateStamp stamp = utc_to_datestamp(*zone, utc);
                check(stamp.ds_Days >= 0 && stamp.ds_Minute >= 0 && stamp.ds_Minute < 1440 &&
                      stamp.ds_Tick >= 0 && stamp.ds_Tick < 3000 && stamp.ds_Tick % 50 == 0);
                (void)datestamp_to_utc(*zone, stamp);
            }
        }
    }
    for (int64_t utc : {INT64_MIN, INT64_MAX}) {
        (void)utc_to_datestamp(*zone, utc);
        (void)local_to_utc(*zone, utc);
    }
    return 0;
}
