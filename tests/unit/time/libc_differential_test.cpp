// The zone arithmetic against the C library's own reading of the same POSIX TZ texts.
#include "time/datestamp.h"

#include "time/time_zone_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Sets TZ for the C library for the life of the object.
class LibcZone {
  public:
    explicit LibcZone(const char* text) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", text, 1);
        tzset();
    }
    ~LibcZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    LibcZone(const LibcZone&) = delete;
    LibcZone& operator=(const LibcZone&) = delete;

  private:
    std::optional<std::string> saved_;
};

// Local seconds since 1970 of a UTC instant, and whether daylight time is in force, by libc.
struct LibcLocal {
    int64_t local;
    bool daylight;
};

LibcLocal libc_local(int64_t utc) {
    time_t t = static_cast<time_t>(utc);
    tm parts{};
    localtime_r(&t, &parts);
    bool daylight = parts.tm_isdst > 0;
    return {static_cast<int64_t>(timegm(&parts)), daylight};
}

DateStamp stamp_of_local(int64_t local) {
    int64_t s = local - AMIGA_EPOCH_OFFSET;
    return {static_cast<LONG>(s / 86400), static_cast<LONG>(s % 86400 / 60),
            static_cast<LONG>(s % 60 * 50)};
}

// Every text names no zoneinfo file, so the C library reads it as a rule for all years.
const char* const zones[] = {
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "EST5EDT,M3.2.0,M11.1.0",
    "NZST-12NZDT,M9.5.0,M4.1.0/3",
    "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
    "<+0330>-3:30<+0430>,J79/24,J263/24",
    "XXX-2YYY,59/1,300/1",
    "WGT3WGST,M3.5.0/-1,M10.5.0/25",
    "<-03>3",
    "UTC0",
};

// The instants to compare: around every change from 1978 to 2105, and many at random.
std::vector<int64_t> sample_instants(const ZoneRule& zone) {
    std::vector<int64_t> out;
    if (zone.has_dst) {
        for (int64_t year = 1978; year <= 2105; ++year) {
            int64_t start =
                transition_day(year, zone.start) * 86400 + zone.start.time - zone.std_offset;
            int64_t end = transition_day(year, zone.end) * 86400 + zone.end.time - zone.dst_offset;
            for (int64_t change : {start, end})
                for (int64_t delta : {-3601, -3600, -1800, -1, 0, 1, 1800, 3599, 3600})
                    out.push_back(change + delta);
        }
    }
    std::mt19937_64 rng(1978);
    // Up to the last instant of a 32-bit unsigned server time (2106).
    std::uniform_int_distribution<int64_t> any(AMIGA_EPOCH_OFFSET + 86400,
                                               (int64_t{1} << 32) - 86400);
    for (int i = 0; i < 20000; ++i)
        out.push_back(any(rng));
    return out;
}

TEST(LibcDifferential, UtcToDatestampMatchesLocaltime) {
    for (const char* text : zones) {
        SCOPED_TRACE(text);
        ZoneRule zone = *parse_time_zone(text);
        LibcZone libc(text);
        for (int64_t utc : sample_instants(zone)) {
            LibcLocal expected = libc_local(utc);
            DateStamp want = stamp_of_local(expected.local);
            DateStamp got = utc_to_datestamp(zone, utc);
            ASSERT_EQ(is_daylight_time(zone, utc), expected.daylight) << utc;
            ASSERT_EQ(got.ds_Days, want.ds_Days) << utc;
            ASSERT_EQ(got.ds_Minute, want.ds_Minute) << utc;
            ASSERT_EQ(got.ds_Tick, want.ds_Tick) << utc;
        }
    }
}

// mktime has no answer of its own for a local time that happens twice or never; there the
// handler's choice is fixed instead: a repeated time is the earlier instant (the daylight
// reading), a skipped one is read as standard time. Everywhere else it must agree with mktime.
TEST(LibcDifferential, DatestampToUtcMatchesMktime) {
    for (const char* text : zones) {
        SCOPED_TRACE(text);
        ZoneRule zone = *parse_time_zone(text);
        LibcZone libc(text);
        int repeated = 0, skipped = 0;
        std::vector<int64_t> locals;
        for (int64_t utc : sample_instants(zone)) {
            // Both readings of the instant as a local time, so that the skipped hour is met too.
            locals.push_back(utc + zone.std_offset);
            locals.push_back(utc + zone.dst_offset);
        }
        for (int64_t local : locals) {
            // The UTC instants libc shows as this local time: at most one per offset.
            std::vector<int64_t> readings;
            for (int64_t offset : {zone.dst_offset, zone.std_offset}) {
                int64_t u = local - offset;
                if (libc_local(u).local == local && (readings.empty() || readings.back() != u))
                    readings.push_back(u);
            }
            int64_t got = datestamp_to_utc(zone, stamp_of_local(local));
            if (readings.size() == 1) {
                time_t t = static_cast<time_t>(local);
                tm parts{};
                gmtime_r(&t, &parts);
                parts.tm_isdst = -1;
                ASSERT_EQ(got, static_cast<int64_t>(mktime(&parts))) << local;
                ASSERT_EQ(got, readings[0]) << local;
            } else if (readings.size() == 2) {
                ASSERT_EQ(got, std::min(readings[0], readings[1])) << "repeated " << local;
                ++repeated;
            } else {
                ASSERT_EQ(got, local - zone.std_offset) << "skipped " << local;
                ++skipped;
            }
        }
        // The samples must reach both kinds of odd hour wherever the zone has them.
        EXPECT_EQ(repeated > 0, zone.has_dst);
        EXPECT_EQ(skipped > 0, zone.has_dst);
    }
}

} // namespace
