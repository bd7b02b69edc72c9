/*
 * Builds the text lines that List and Dir print from objects already examined. The entry line
 * joins a padded name, a size, the protection text and a date, and the date functions share one
 * day format. Dir's lines come from sorting the whole list once and then splitting it into
 * directories and files. The functions keep no state and print nothing.
 */
#include "tools/list_format.h"

#include "metadata/protection.h"
#include "time/calendar.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

constexpr std::size_t NAME_COLUMN = 24;
constexpr int SIZE_COLUMN_WIDTH = 8;
constexpr std::size_t DIR_FILE_COLUMN = 32;

const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const WEEKDAYS[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};

// The month counts from 1, so March (3) takes MONTHS[2]; the year keeps two digits, 2024 giving
// 24.
std::string day_text(LONG days) {
    CivilDate civil = civil_from_days_1978(days);
    char text[40];
    std::snprintf(text, sizeof text, "%02d-%s-%02d", civil.day, MONTHS[civil.month - 1],
                  int(civil.year % 100));
    return text;
}

std::string plural(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Pads to width characters of the terminal's UTF-8, whose continuation bytes take no column.
void pad_to(std::string& text, std::size_t width) {
    // Counting bytes would pad accented names too little: "é" is two bytes but one column.
    std::size_t columns = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++columns;
    if (columns < width) text.append(width - columns, ' ');
}

// The bytes go in as unsigned char because std::tolower is undefined for negative values.
bool before_ignoring_case(const ListedObject& a, const ListedObject& b) {
    return std::lexicographical_compare(
        a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

} // namespace

std::string format_list_time(const DateStamp& date) {
    // Ticks count from the start of the minute. With minute 847 and tick 450, at 50 ticks a
    // second, this gives 14:07:09; a part of a second is cut.
    const LONG seconds = date.ds_Tick / TICKS_PER_SECOND;
    char time[40];
    std::snprintf(time, sizeof time, "%02ld:%02ld:%02ld", long(date.ds_Minute / 60),
                  long(date.ds_Minute % 60), long(seconds));
    return time;
}

std::string format_list_date(const DateStamp& date) {
    return day_text(date.ds_Days) + " " + format_list_time(date);
}

std::string format_list_day(const DateStamp& date) {
    int weekday = weekday_from_days(date.ds_Days + DAYS_1970_TO_1978);
    return std::string(WEEKDAYS[weekday]) + " " + day_text(date.ds_Days);
}

std::string format_list_entry(const ListedObject& object) {
    std::string line = object.name;
    // A name of 24 columns or more is not cut. It pushes the rest of the line to the right, and
    // the blank that starts the size text still separates them.
    pad_to(line, NAME_COLUMN);
    // Room enough for the blank, the 20 digits of the largest 64-bit number and the closing zero.
    char size[24];
    if (object.is_directory)
        std::snprintf(size, sizeof size, " %*s", SIZE_COLUMN_WIDTH, "Dir");
    else
        std::snprintf(size, sizeof size, " %*llu", SIZE_COLUMN_WIDTH,
                      (unsigned long long)object.size);
    line += size;
    line += " " + format_protection_text(ULONG(object.protection));
    line += " " + format_list_date(object.date);
    if (!object.comment.empty()) line += "\n: " + object.comment;
    return line;
}

// The block count is shown even when 0: one file, no directory and 3 blocks give "1 file - 3
// blocks used".
std::string format_list_summary(uint32_t files, uint32_t directories, uint64_t blocks) {
    std::string line;
    if (files) line += plural(files, "file", "files") + " - ";
    if (directories) line += plural(directories, "directory", "directories") + " - ";
    return line + plural(blocks, "block", "blocks") + " used";
}

std::vector<std::string> format_dir_lines(std::vector<ListedObject> objects,
                                          const DirContents& contents) {
    // Sorting before the split puts both groups in order; names that differ only in case keep the
    // order they came in.
    std::stable_sort(objects.begin(), objects.end(), before_ignoring_case);
    std::vector<std::string> lines;
    std::vector<std::string> files;
    for (const ListedObject& object : objects) {
        if (!object.is_directory) {
            files.push_back(object.name);
            continue;
        }
        lines.push_back("     " + object.name + " (dir)");
        if (contents)
            for (const std::string& line : contents(object))
                lines.push_back("     " + line);
    }
    // Five files give three lines, the last with a single name.
    for (std::size_t i = 0; i < files.size(); i += 2) {
        std::string line = "  " + files[i];
        if (i + 1 < files.size()) {
            // The 2 makes up for the indent already in line, so that the first name itself gets
            // DIR_FILE_COLUMN columns.
            pad_to(line, DIR_FILE_COLUMN + 2);
            line += " " + files[i + 1];
        }
        lines.push_back(line);
    }
    return lines;
}
