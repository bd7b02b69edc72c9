#include "metadata/uaem_format.h"

#include "metadata/names.h"
#include "metadata/protection.h"
#include "time/calendar.h"

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::size_t MIN_DATA_LENGTH = 3;

// The date as written: 'd' stands for a digit, every other character for itself.
constexpr std::string_view DATE_PATTERN = "dddd-dd-dd dd:dd:dd.dd";
constexpr std::size_t DATE_LENGTH = DATE_PATTERN.size();
constexpr std::size_t YEAR_AT = 0, YEAR_DIGITS = 4;
constexpr std::size_t MONTH_AT = 5, DAY_AT = 8, HOUR_AT = 11, MINUTE_AT = 14, SECOND_AT = 17,
                      HUNDREDTHS_AT = 20;
constexpr std::size_t FIELD_DIGITS = 2;
constexpr int YEAR_MODULUS = 10000; // the year's last four digits are written

constexpr LONG MINUTES_PER_DAY = 1440;
constexpr int64_t LONGEST_DAYS = INT32_MAX;
constexpr LONG TICKS_PER_MINUTE = 60 * TICKS_PER_SECOND;
constexpr int LEAP_SECOND = 60;

constexpr char LOWER_HEX[] = "0123456789abcdef";
constexpr std::string_view ALWAYS_ESCAPED = "%\\*?\"/|<>";
constexpr unsigned char FIRST_PLAIN = 0x20, LAST_PLAIN = 0x7F;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int read_number(std::string_view text, std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i)
        value = value * 10 + (text[at + i] - '0');
    return value;
}

bool matches_date_pattern(std::string_view text) {
    for (std::size_t i = 0; i < DATE_LENGTH; ++i) {
        bool ok = DATE_PATTERN[i] == 'd' ? is_digit(text[i]) : text[i] == DATE_PATTERN[i];
        if (!ok) return false;
    }
    return true;
}

std::string_view skip_spaces(std::string_view text) {
    std::size_t n = text.find_first_not_of(' ');
    return n == std::string_view::npos ? std::string_view{} : text.substr(n);
}

// Parses the fixed-shape date into a local DateStamp; nothing when a field is out of range.
std::optional<DateStamp> parse_date(std::string_view text) {
    if (!matches_date_pattern(text)) return std::nullopt;
    int year = read_number(text, YEAR_AT, YEAR_DIGITS);
    int month = read_number(text, MONTH_AT, FIELD_DIGITS);
    int day = read_number(text, DAY_AT, FIELD_DIGITS);
    int hour = read_number(text, HOUR_AT, FIELD_DIGITS);
    int minute = read_number(text, MINUTE_AT, FIELD_DIGITS);
    int second = read_number(text, SECOND_AT, FIELD_DIGITS);
    int hundredths = read_number(text, HUNDREDTHS_AT, FIELD_DIGITS);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > LEAP_SECOND)
        return std::nullopt;
    if (year < AMIGA_EPOCH_YEAR) return DateStamp{0, 0, 0};
    if (second == LEAP_SECOND) second = LEAP_SECOND - 1;
    return DateStamp{static_cast<LONG>(days_from_civil_1978(year, month, day)), hour * 60 + minute,
                     second * TICKS_PER_SECOND + hundredths / 2};
}

// Carries ticks into minutes and minutes into days, so that every part is in its range; a date
// before the epoch becomes the epoch, one past the last countable day stays on that day.
DateStamp normalised(const DateStamp& date) {
    int64_t minutes = int64_t{date.ds_Minute} + floor_div(date.ds_Tick, TICKS_PER_MINUTE);
    int64_t days = int64_t{date.ds_Days} + floor_div(minutes, MINUTES_PER_DAY);
    if (days < 0) return DateStamp{0, 0, 0};
    if (days > LONGEST_DAYS) days = LONGEST_DAYS;
    return DateStamp{static_cast<LONG>(days),
                     static_cast<LONG>(floor_mod(minutes, MINUTES_PER_DAY)),
                     static_cast<LONG>(floor_mod(date.ds_Tick, TICKS_PER_MINUTE))};
}

// value is not negative and has at most digits digits.
void append_digits(std::string& out, int64_t value, std::size_t digits) {
    std::size_t at = out.size();
    out.append(digits, '0');
    for (std::size_t i = digits; i-- > 0 && value > 0; value /= 10)
        out[at + i] = static_cast<char>('0' + value % 10);
}

void append_escape(std::string& out, unsigned char c) {
    out += '%';
    out += LOWER_HEX[c >> 4];
    out += LOWER_HEX[c & 0x0F];
}

} // namespace

std::string uaem_path(std::string_view object_path) {
    std::string path(object_path);
    path += UAEM_SUFFIX;
    return path;
}

std::string uaem_path(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (directory.size() > 1) path += '/';
    path += name;
    path += UAEM_SUFFIX;
    return path;
}

std::string uaem_temp_path(std::string_view object_path) {
    std::string path(object_path);
    path += UAEM_TEMP_SUFFIX;
    return path;
}

int uaem_base_length(std::string_view name) {
    if (name.size() <= UAEM_SUFFIX.size() || !name.ends_with(UAEM_SUFFIX)) return -1;
    return static_cast<int>(name.size() - UAEM_SUFFIX.size());
}

std::optional<MetaRecord> uaem_parse(std::string_view data) {
    if (data.size() < MIN_DATA_LENGTH) return std::nullopt;
    if (data.starts_with(BYTE_ORDER_MARK)) data.remove_prefix(BYTE_ORDER_MARK.size());
    if (data.size() < PROTECTION_TEXT_LENGTH) return std::nullopt;

    MetaRecord meta;
    meta.protection = parse_protection_text(data.substr(0, PROTECTION_TEXT_LENGTH));
    std::string_view rest = skip_spaces(data.substr(PROTECTION_TEXT_LENGTH));
    if (rest.size() < DATE_LENGTH) return std::nullopt;
    std::optional<DateStamp> date = parse_date(rest.substr(0, DATE_LENGTH));
    if (!date) return std::nullopt;
    meta.date = *date;

    rest = skip_spaces(rest.substr(DATE_LENGTH));
    rest = rest.substr(0, rest.find_first_of(std::string_view("\0\r\n", 3)));
    set_meta_comment(meta, uaem_unescape_comment(rest, META_COMMENT_MAX));
    meta.flags = META_PROTECTION | META_DATE | META_COMMENT;
    return meta;
}

std::optional<std::string> uaem_comment_as_written(std::string_view data) {
    if (!uaem_parse(data)) return std::nullopt;
    if (data.starts_with(BYTE_ORDER_MARK)) data.remove_prefix(BYTE_ORDER_MARK.size());
    std::string_view rest = skip_spaces(data.substr(PROTECTION_TEXT_LENGTH)).substr(DATE_LENGTH);
    rest = rest.substr(0, rest.find_first_of(std::string_view("\0\r\n", 3)));
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return uaem_unescape_comment(rest, rest.size());
}

std::string uaem_format(const MetaRecord& meta) {
    return uaem_format(meta, meta_comment(meta));
}

std::string uaem_format(const MetaRecord& meta, std::string_view comment) {
    DateStamp date = normalised(meta.date);
    CivilDate civil = civil_from_days_1978(date.ds_Days);
    LONG second = date.ds_Tick / TICKS_PER_SECOND;
    LONG hundredths = (date.ds_Tick % TICKS_PER_SECOND) * 2;
    std::string line = format_protection_text(meta.protection);
    line += ' ';
    append_digits(line, floor_mod(civil.year, YEAR_MODULUS), YEAR_DIGITS);
    line += '-';
    append_digits(line, civil.month, FIELD_DIGITS);
    line += '-';
    append_digits(line, civil.day, FIELD_DIGITS);
    line += ' ';
    append_digits(line, date.ds_Minute / 60, FIELD_DIGITS);
    line += ':';
    append_digits(line, date.ds_Minute % 60, FIELD_DIGITS);
    line += ':';
    append_digits(line, second, FIELD_DIGITS);
    line += '.';
    append_digits(line, hundredths, FIELD_DIGITS);
    if (!comment.empty()) {
        line += ' ';
        line += uaem_escape_comment(comment);
    }
    line += '\n';
    return line;
}

std::string uaem_escape_comment(std::string_view comment) {
    std::string out;
    // Readers skip the spaces in front of a comment, so leading ones only survive escaped.
    std::size_t leading = comment.find_first_not_of(' ');
    if (leading == std::string_view::npos) leading = comment.size();
    for (std::size_t i = 0; i < comment.size(); ++i) {
        auto c = static_cast<unsigned char>(comment[i]);
        bool last = i + 1 == comment.size();
        bool escape = c < FIRST_PLAIN || c > LAST_PLAIN ||
                      ALWAYS_ESCAPED.find(static_cast<char>(c)) != std::string_view::npos ||
                      i < leading || (last && (c == '.' || c == ' '));
        if (escape)
            append_escape(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string uaem_unescape_comment(std::string_view text, std::size_t max_length) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (int value = percent_escape_at(text, i); value >= 0) {
            c = static_cast<char>(value);
            i += PERCENT_ESCAPE_LENGTH;
        } else {
            ++i;
        }
        if (out.size() < max_length) out += c;
    }
    return out;
}
