#include "platform/locale.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace {

std::mutex locale_lock;
std::optional<std::string> language_override;
std::optional<LONG> offset_override;

std::string host_language() {
    const char* lang = std::getenv("LC_ALL");
    if (lang == nullptr || *lang == '\0') lang = std::getenv("LC_MESSAGES");
    if (lang == nullptr || *lang == '\0') lang = std::getenv("LANG");
    std::string code = lang ? lang : "";
    if (code.rfind("it", 0) == 0) return "italiano.language";
    if (code.rfind("de", 0) == 0) return "deutsch.language";
    if (code.rfind("fr", 0) == 0) return "français.language";
    return "english.language";
}

LONG host_gmt_offset() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return static_cast<LONG>(-local.tm_gmtoff / 60);
}

struct HostLocale {
    Locale locale{};
    std::string language;
};

} // namespace

Locale* OpenLocale(CONST_STRPTR) {
    auto* host = new HostLocale;
    {
        std::lock_guard guard(locale_lock);
        host->language = language_override ? *language_override : host_language();
        host->locale.loc_GMTOffset = offset_override ? *offset_override : host_gmt_offset();
    }
    host->locale.loc_LocaleName = "host";
    host->locale.loc_LanguageName = host->language.c_str();
    return &host->locale;
}

void CloseLocale(Locale* locale) {
    // The Locale is the first member of its host record.
    delete reinterpret_cast<HostLocale*>(locale);
}

void set_locale_defaults(const char* language_name, LONG gmt_offset_minutes_west) {
    std::lock_guard guard(locale_lock);
    if (language_name)
        language_override = language_name;
    else
        language_override.reset();
    offset_override = gmt_offset_minutes_west;
}

void reset_locale_defaults() {
    std::lock_guard guard(locale_lock);
    language_override.reset();
    offset_override.reset();
}
