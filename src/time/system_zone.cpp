#include "time/system_zone.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Layout of a TZif header: magic, version, 15 reserved bytes, then six big-endian counts.
constexpr size_t TZIF_HEADER_SIZE = 44;
constexpr size_t TZIF_COUNTS_AT = 20;
enum TzifCount { ISUTCNT, ISSTDCNT, LEAPCNT, TIMECNT, TYPECNT, CHARCNT, COUNT_FIELDS };

constexpr size_t MAX_TZIF_FILE = 1 << 20; // real ones are a few kilobytes

bool tzif_header_at(std::string_view file, size_t at, uint64_t (&counts)[COUNT_FIELDS]) {
    if (file.size() < at || file.size() - at < TZIF_HEADER_SIZE) return false;
    if (file.substr(at, 4) != "TZif") return false;
    for (int i = 0; i < COUNT_FIELDS; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at + TZIF_COUNTS_AT);
        p += 4 * i;
        counts[i] = uint64_t{p[0]} << 24 | uint64_t{p[1]} << 16 | uint64_t{p[2]} << 8 | p[3];
    }
    return true;
}

// Bytes of the data block after a header whose transition times take time_size bytes.
uint64_t tzif_data_size(const uint64_t (&c)[COUNT_FIELDS], uint64_t time_size) {
    return c[TIMECNT] * (time_size + 1) + c[TYPECNT] * 6 + c[CHARCNT] +
           c[LEAPCNT] * (time_size + 4) + c[ISSTDCNT] + c[ISUTCNT];
}

void copy_text(char* buffer, size_t size, const std::string& text) {
    if (size == 0) return;
    size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content;
    content.resize(MAX_TZIF_FILE);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(in.gcount()));
    return content;
}

} // namespace

std::optional<std::string> tzif_footer(std::string_view file) {
    uint64_t counts[COUNT_FIELDS];
    if (!tzif_header_at(file, 0, counts) || file[4] < '2') return std::nullopt;
    // The version 1 block (32-bit times) comes first; the footer follows the 64-bit block.
    uint64_t second = TZIF_HEADER_SIZE + tzif_data_size(counts, 4);
    if (second > file.size() || !tzif_header_at(file, second, counts)) return std::nullopt;
    uint64_t footer = second + TZIF_HEADER_SIZE + tzif_data_size(counts, 8);
    if (footer >= file.size() || file[footer] != '\n') return std::nullopt;
    size_t stop = file.find('\n', footer + 1);
    if (stop == std::string_view::npos || stop == footer + 1) return std::nullopt;
    return std::string(file.substr(footer + 1, stop - footer - 1));
}

bool system_zone_name(char* zone, size_t zone_size, char* message, size_t message_size) {
    copy_text(zone, zone_size, "");
    const char* tz = std::getenv("TZ");
    if (tz != nullptr && *tz == '\0') {
        // The C library reads an empty TZ as UTC.
        copy_text(zone, zone_size, "UTC0");
        copy_text(message, message_size, "fuso di sistema da TZ vuota: UTC");
        return true;
    }
    std::string path = "/etc/localtime";
    if (tz != nullptr) {
        std::string name = tz[0] == ':' ? tz + 1 : tz;
        const char* dir = std::getenv("TZDIR");
        path = name.starts_with('/')
                   ? name
                   : std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
    }
    std::optional<std::string> content = read_file(path);
    if (!content && tz != nullptr && std::strlen(tz) < zone_size) {
        // Not a zone file: the C library then reads TZ itself as a rule.
        copy_text(zone, zone_size, tz);
        copy_text(message, message_size, "fuso di sistema dalla variabile TZ");
        return true;
    }
    if (!content) {
        copy_text(message, message_size, "fuso di sistema: " + path + " non leggibile");
        return false;
    }
    std::optional<std::string> rule = tzif_footer(*content);
    if (!rule || rule->size() >= zone_size) {
        copy_text(message, message_size, "fuso di sistema: " + path + " senza regola POSIX");
        return false;
    }
    copy_text(zone, zone_size, *rule);
    copy_text(message, message_size, "fuso di sistema da " + path);
    return true;
}
