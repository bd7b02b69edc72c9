#include "time/zone_selection.h"

#include "time/time_zone_text.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

struct Selection {
    const ZoneLog& log;

    void line(const std::string& text) const {
        if (log) log(text.c_str());
    }

    ZoneRule chosen(const ZoneRule& zone, const char* label) const {
        char printed[ZONE_TEXT_SIZE];
        format_time_zone(zone, printed, sizeof printed);
        line(std::string("   fuso orario: ") + printed + " (" + label + ")");
        return zone;
    }

    // Parses a text a source gave; a bad one is logged as read and yields nothing.
    std::optional<ZoneRule> try_text(const char* text, const char* failure_prefix,
                                     const char* failure_suffix) const {
        std::optional<ZoneRule> zone = parse_time_zone(text);
        if (!zone) line(std::string(failure_prefix) + text + failure_suffix);
        return zone;
    }
};

} // namespace

ZoneRule select_time_zone(const char* tz_option, const ZoneSources& sources, const ZoneLog& log) {
    Selection selection{log};
    char buffer[ZONE_TEXT_SIZE] = {};

    if (tz_option != nullptr) {
        if (auto zone = selection.try_text(tz_option, "!! TZ=", " non valido, ignorato"))
            return selection.chosen(*zone, "opzione TZ");
    }

    if (sources.read_env_tz) {
        LONG length = sources.read_env_tz(buffer, static_cast<LONG>(sizeof buffer));
        if (length > 0) {
            // Whatever the source wrote, the text ends inside the buffer.
            buffer[std::min<size_t>(static_cast<size_t>(length), sizeof buffer - 1)] = '\0';
            if (auto zone = selection.try_text(buffer, "!! ENV:TZ=", " non valido, ignorato"))
                return selection.chosen(*zone, "ENV:TZ");
        }
    }

    if (sources.system_zone_name) {
        char message[ZONE_TEXT_SIZE] = {};
        buffer[0] = '\0';
        bool found = sources.system_zone_name(buffer, sizeof buffer, message, sizeof message);
        buffer[sizeof buffer - 1] = '\0';
        message[sizeof message - 1] = '\0';
        if (message[0] != '\0') selection.line(std::string("   ") + message);
        if (found) {
            if (auto zone =
                    selection.try_text(buffer, "!! fuso di sistema ", " non valido, ignorato"))
                return selection.chosen(*zone, "sistema");
        }
    }

    ZoneRule fixed;
    set_fixed_zone(fixed, sources.locale_gmt_offset ? sources.locale_gmt_offset() : 0);
    return selection.chosen(fixed, "locale.library, senza ora legale");
}
