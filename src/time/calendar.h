// Proleptic Gregorian calendar arithmetic on day numbers: days since 1970-01-01 (day 0), negative
// before it. Pure integer code; every function is defined for any year that keeps the day number
// inside 64 bits.
#pragma once

#include <cstdint>

constexpr int64_t SECONDS_PER_DAY = 86400;

// Division rounding towards minus infinity, so that instants before 1970 land on the right day.
constexpr int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr int64_t floor_mod(int64_t a, int64_t b) {
    return a - floor_div(a, b) * b;
}

bool is_leap_year(int64_t year);

// 28 to 31; month is 1 to 12.
int days_in_month(int64_t year, int month);

// The day number of year-month-day; month 1 to 12, day 1 to 31 (larger days simply run on).
int64_t days_from_civil(int64_t year, int month, int day);

// The year that holds the given day number; the inverse of days_from_civil for the year.
int64_t year_from_days(int64_t days);

// 0 = Sunday ... 6 = Saturday.
int weekday_from_days(int64_t days);

// Amiga day numbers count from 1978-01-01 (day 0), the first day a DateStamp can hold.
constexpr int64_t AMIGA_EPOCH_YEAR = 1978;
constexpr int64_t DAYS_1970_TO_1978 = 2922;

struct CivilDate {
    int64_t year;
    int month; // 1..12
    int day;   // 1..31
};

// days_from_civil counted from 1978-01-01 instead of 1970-01-01, and its inverse.
[[nodiscard]] int64_t days_from_civil_1978(int64_t year, int month, int day);
[[nodiscard]] CivilDate civil_from_days_1978(int64_t days);
