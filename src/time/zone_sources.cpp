#include "time/zone_sources.h"

#include "platform/dos.h"
#include "platform/locale.h"
#include "time/system_zone.h"

namespace {

LONG locale_gmt_offset() {
    Library* locale_base = OpenLibrary("locale.library", 38);
    if (locale_base == nullptr) return 0;
    LONG seconds = 0;
    if (Locale* locale = OpenLocale(nullptr)) {
        seconds = locale->loc_GMTOffset * 60;
        CloseLocale(locale);
    }
    CloseLibrary(locale_base);
    return seconds;
}

} // namespace

ZoneSources system_zone_sources() {
    ZoneSources sources;
    sources.read_env_tz = [](char* buffer, LONG size) {
        return GetVar("TZ", buffer, size, GVF_GLOBAL_ONLY);
    };
    sources.system_zone_name = system_zone_name;
    sources.locale_gmt_offset = locale_gmt_offset;
    return sources;
}
