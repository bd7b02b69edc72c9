#include "time/time_zone_text.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t MAX_OFFSET_HOURS = 24;
constexpr int32_t MAX_RULE_HOURS = 167; // a week less one hour, either way
constexpr size_t MIN_NAME_LENGTH = 3;
constexpr int32_t DAYLIGHT_STEP = 3600;

constexpr TransitionRule DEFAULT_START = {'M', 0, 3, 2, 0, DEFAULT_TRANSITION_TIME};
constexpr TransitionRule DEFAULT_END = {'M', 0, 11, 1, 0, DEFAULT_TRANSITION_TIME};

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Only white space is left: the text may end here.
bool at_end(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    return *p == '\0';
}

// The parsers below advance p past what they accept and say whether it was well formed.

bool parse_name(const char*& p, char (&name)[ZONE_NAME_SIZE]) {
    const char* begin = p;
    const char* stop;
    if (*p == '<') {
        begin = ++p;
        while (*p != '\0' && *p != '>')
            ++p;
        if (*p != '>') return false;
        stop = p++;
    } else {
        while (is_letter(*p))
            ++p;
        stop = p;
    }
    size_t length = static_cast<size_t>(stop - begin);
    if (length < MIN_NAME_LENGTH) return false;
    std::memset(name, 0, sizeof name);
    std::memcpy(name, begin, std::min(length, sizeof name - 1));
    return true;
}

// Digits up to limit; leading zeros are fine, and the value never grows past the limit.
bool parse_number(const char*& p, int32_t limit, int32_t& value) {
    if (!is_digit(*p)) return false;
    value = 0;
    while (is_digit(*p)) {
        value = value * 10 + (*p++ - '0');
        if (value > limit) return false;
    }
    return true;
}

// [+-]hh[:mm[:ss]] as seconds.
bool parse_clock(const char*& p, int32_t hour_limit, int32_t& seconds) {
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    int32_t hours = 0, minutes = 0, secs = 0;
    if (!parse_number(p, hour_limit, hours)) return false;
    if (*p == ':') {
        ++p;
        if (!parse_number(p, 59, minutes)) return false;
        if (*p == ':') {
            ++p;
            if (!parse_number(p, 59, secs)) return false;
        }
    }
    seconds = hours * 3600 + minutes * 60 + secs;
    if (negative) seconds = -seconds;
    return true;
}

bool parse_field(const char*& p, int32_t low, int32_t high, int32_t& value) {
    return parse_number(p, high, value) && value >= low;
}

bool parse_rule(const char*& p, TransitionRule& rule) {
    rule = {};
    if (*p == 'M') {
        ++p;
        rule.kind = 'M';
        if (!parse_field(p, 1, 12, rule.month) || *p++ != '.') return false;
        if (!parse_field(p, 1, 5, rule.week) || *p++ != '.') return false;
        if (!parse_field(p, 0, 6, rule.weekday)) return false;
    } else if (*p == 'J') {
        ++p;
        rule.kind = 'J';
        if (!parse_field(p, 1, 365, rule.day)) return false;
    } else {
        rule.kind = 'D';
        if (!parse_field(p, 0, 365, rule.day)) return false;
    }
    rule.time = DEFAULT_TRANSITION_TIME;
    if (*p == '/') {
        ++p;
        return parse_clock(p, MAX_RULE_HOURS, rule.time);
    }
    return true;
}

// Everything after the daylight name.
bool parse_daylight_part(const char*& p, ZoneRule& zone) {
    zone.has_dst = true;
    zone.dst_offset = zone.std_offset + DAYLIGHT_STEP;
    zone.start = DEFAULT_START;
    zone.end = DEFAULT_END;
    if (*p != ',' && !at_end(p)) {
        int32_t written;
        if (!parse_clock(p, MAX_OFFSET_HOURS, written)) return false;
        zone.dst_offset = -written;
    }
    if (*p == ',') {
        ++p;
        if (!parse_rule(p, zone.start) || *p++ != ',') return false;
        if (!parse_rule(p, zone.end)) return false;
    }
    return at_end(p);
}

void append_name(std::string& out, const char* name) {
    size_t length = strnlen(name, ZONE_NAME_SIZE);
    bool plain = std::all_of(name, name + length, is_letter);
    if (!plain) out += '<';
    out.append(name, length);
    if (!plain) out += '>';
}

void append_two_digits(std::string& out, int64_t value) {
    out += ':';
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

void append_clock(std::string& out, int64_t seconds) {
    if (seconds < 0) {
        out += '-';
        seconds = -seconds;
    }
    int64_t minutes = seconds / 60 % 60, secs = seconds % 60;
    out += std::to_string(seconds / 3600);
    if (minutes != 0 || secs != 0) append_two_digits(out, minutes);
    if (secs != 0) append_two_digits(out, secs);
}

void append_rule(std::string& out, const TransitionRule& rule) {
    if (rule.kind == 'M') {
        out += 'M' + std::to_string(rule.month) + '.' + std::to_string(rule.week) + '.' +
               std::to_string(rule.weekday);
    } else {
        if (rule.kind == 'J') out += 'J';
        out += std::to_string(rule.day);
    }
    out += '/';
    append_clock(out, rule.time);
}

} // namespace

std::optional<ZoneRule> parse_time_zone(const char* text) {
    if (text == nullptr) return std::nullopt;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == ':')
        ++p;
    ZoneRule zone;
    int32_t written;
    if (!parse_name(p, zone.std_name) || !parse_clock(p, MAX_OFFSET_HOURS, written))
        return std::nullopt;
    zone.std_offset = -written;
    zone.dst_offset = zone.std_offset;
    if (*p == '\0') return zone;
    // Only a daylight name may follow the standard offset: rules need one, and so does white
    // space, which is allowed at the very end only.
    if (!parse_name(p, zone.dst_name) || !parse_daylight_part(p, zone)) return std::nullopt;
    return zone;
}

std::string format_time_zone(const ZoneRule& zone) {
    std::string out;
    append_name(out, zone.std_name[0] != '\0' ? zone.std_name : "UTC");
    append_clock(out, -int64_t{zone.std_offset});
    if (zone.has_dst) {
        append_name(out, zone.dst_name);
        if (int64_t{zone.dst_offset} != int64_t{zone.std_offset} + DAYLIGHT_STEP)
            append_clock(out, -int64_t{zone.dst_offset});
        out += ',';
        append_rule(out, zone.start);
        out += ',';
        append_rule(out, zone.end);
    }
    return out;
}

void format_time_zone(const ZoneRule& zone, char* buffer, size_t capacity) {
    if (capacity == 0) return;
    std::string text = format_time_zone(zone);
    size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}
