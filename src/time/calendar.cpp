#include "time/calendar.h"

// Day number of 0000-03-01 counted back from 1970-01-01. Counting years from March puts the leap
// day at the end of the year, so the month lengths before it do not depend on the year.
static constexpr int64_t DAYS_0000_03_01_TO_1970 = 719468;

bool is_leap_year(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int64_t year, int month) {
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap_year(year)) return 29;
    return lengths[month - 1];
}

int64_t days_from_civil(int64_t year, int month, int day) {
    int64_t y = month <= 2 ? year - 1 : year;
    int64_t m = month <= 2 ? month + 9 : month - 3; // March 0 ... February 11
    return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400) + (153 * m + 2) / 5 +
           day - 1 - DAYS_0000_03_01_TO_1970;
}

int64_t year_from_days(int64_t days) {
    int64_t z = days + DAYS_0000_03_01_TO_1970;
    int64_t era = floor_div(z, 146097);
    int64_t day_of_era = z - era * 146097; // 0 ... 146096
    int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) /
        365; // 0 ... 399
    int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int64_t month_index = (5 * day_of_year + 2) / 153; // March 0 ... February 11
    return year_of_era + era * 400 + (month_index >= 10 ? 1 : 0);
}

int weekday_from_days(int64_t days) {
    return static_cast<int>(floor_mod(days + 4, 7));
}

int64_t days_from_civil_1978(int64_t year, int month, int day) {
    return days_from_civil(year, month, day) - DAYS_1970_TO_1978;
}

CivilDate civil_from_days_1978(int64_t days) {
    int64_t day_number = days + DAYS_1970_TO_1978;
    int64_t year = year_from_days(day_number);
    int64_t day_of_year = day_number - days_from_civil(year, 1, 1);
    int month = 1;
    while (day_of_year >= days_in_month(year, month))
        day_of_year -= days_in_month(year, month++);
    return CivilDate{year, month, static_cast<int>(day_of_year) + 1};
}
