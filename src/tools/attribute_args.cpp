#include "tools/attribute_args.h"

#include "time/calendar.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>

namespace {

constexpr std::string_view LETTERS = "hsparwed"; // bit 7 down to bit 0
constexpr ULONG FLAG_BITS = 0xF0;                // h s p a: set when present
constexpr ULONG ACTION_BITS = 0x0F;              // r w e d: set when denied
constexpr ULONG LOW_BITS = 0xFF;

std::optional<int> number(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::optional<int> month_of(std::string_view text) {
    static constexpr std::array<std::string_view, 12> MONTHS = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (size_t i = 0; i < MONTHS.size(); ++i)
        if (same_word(text, MONTHS[i])) return int(i + 1);
    return number(text);
}

// Days since 1978-01-01 of a date as typed.
std::optional<LONG> day_of(std::string_view text, LONG today) {
    if (same_word(text, "today")) return today;
    if (same_word(text, "yesterday")) return today - 1;
    if (same_word(text, "tomorrow")) return today + 1;
    const size_t first = text.find('-'), second = text.find('-', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    std::string_view a = text.substr(0, first), b = text.substr(first + 1, second - first - 1),
                     c = text.substr(second + 1);
    std::optional<int> year, month, day;
    if (a.size() == 4) { // YYYY-MM-DD
        year = number(a), month = number(b), day = number(c);
    } else { // DD-MMM-YY
        day = number(a), month = month_of(b);
        if (std::optional<int> yy = number(c); yy && c.size() == 2)
            year = *yy + (*yy >= 78 ? 1900 : 2000);
        else
            year = number(c);
    }
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 ||
        *day > days_in_month(*year, *month) || *year < AMIGA_EPOCH_YEAR)
        return std::nullopt;
    return LONG(days_from_civil_1978(*year, *month, *day));
}

// Minutes and ticks of a time of day as typed.
std::optional<std::pair<LONG, LONG>> time_of(std::string_view text) {
    const size_t first = text.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const size_t second = text.find(':', first + 1);
    std::optional<int> hours = number(text.substr(0, first));
    std::optional<int> minutes = number(text.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
    std::optional<int> seconds =
        second == std::string_view::npos ? std::optional<int>(0) : number(text.substr(second + 1));
    if (!hours || !minutes || !seconds || *hours > 23 || *hours < 0 || *minutes > 59 ||
        *minutes < 0 || *seconds > 59 || *seconds < 0)
        return std::nullopt;
    return std::pair<LONG, LONG>{*hours * 60 + *minutes, *seconds * TICKS_PER_SECOND};
}

} // namespace

std::optional<ULONG> protect_word(std::string_view flags, FlagChange change, ULONG current) {
    if (!flags.empty() && (flags.front() == '+' || flags.front() == '-')) {
        if (change != FlagChange::SET) return std::nullopt;
        change = flags.front() == '+' ? FlagChange::ADD : FlagChange::SUB;
        flags.remove_prefix(1);
    }
    ULONG given = 0;
    for (char c : flags) {
        const size_t at = LETTERS.find(lower(c));
        if (at == std::string_view::npos) return std::nullopt;
        given |= 0x80u >> at;
    }
    const ULONG kept = current & ~LOW_BITS;
    switch (change) {
    case FlagChange::SET: return kept | (given & FLAG_BITS) | (~given & ACTION_BITS);
    case FlagChange::ADD: return (current | (given & FLAG_BITS)) & ~(given & ACTION_BITS);
    case FlagChange::SUB: return (current & ~(given & FLAG_BITS)) | (given & ACTION_BITS);
    }
    return std::nullopt;
}

std::optional<DateStamp> set_date_stamp(const char* date, const char* time, const DateStamp& now) {
    if (date && !time && std::strchr(date, ':')) std::swap(date, time);
    if (!date && !time) return now;
    DateStamp stamp{now.ds_Days, 0, 0};
    if (date) {
        std::optional<LONG> day = day_of(date, now.ds_Days);
        if (!day) return std::nullopt;
        stamp.ds_Days = *day;
    }
    if (time) {
        std::optional<std::pair<LONG, LONG>> at = time_of(time);
        if (!at) return std::nullopt;
        stamp.ds_Minute = at->first;
        stamp.ds_Tick = at->second;
    }
    return stamp;
}
