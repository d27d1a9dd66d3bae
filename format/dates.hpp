// The calendar of the whole system: julian day numbers of the proleptic
// Gregorian calendar, times of day as fractions of a day, the YYYYMMDD text
// of data files and keys, and the date and time texts the user reads and
// types (in the country's date order with its separators). Pure functions:
// the DT built-ins, the screens' date and time fields and the database all
// use them. Day numbers up to 2^32 - 1 are taken apart in 64-bit arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zolt::format {

// The day before 1 January of year 1; that day is JULIAN_BASE + 1.
inline constexpr std::int32_t JULIAN_BASE = 1721425;
// The empty date of data files and keys (8 blanks in text form).
inline constexpr double BLANK_DATE = 1.0e100;
// 31 December 9999, the last date the date texts can show.
inline constexpr std::uint32_t kLastTextDate = 5373484;

struct Dmy {
  int day = 0, month = 0;
  std::int32_t year = 0;
};

struct ClockTime {
  int hours = 0, minutes = 0, seconds = 0;
};

bool is_leap_year(std::int64_t year);
// Days of the years 1 .. year-1; 0 for year 0.
std::int64_t days_before_year(std::int64_t year);
// Day of the year counted from 1, or -1 when the date is not valid (year 0
// counts here: it is a leap year).
int day_of_year(std::int64_t year, int month, int day);
// Month and day of day `n` of `year`; false (month and day 0) when n is
// beyond the year.
bool month_day_of(std::int64_t year, int n, int& month, int& day);
// A date the user may give: year not 0, month 1-12, day within the month.
bool is_valid_date(int day, int month, std::int64_t year);
bool is_valid_time(unsigned hours, unsigned minutes, unsigned seconds);

// The day number of a date; callers check it with is_valid_date first.
std::uint32_t dmy_to_julian(int day, int month, std::int64_t year);
// Day, month and year of a day number; all 0 for numbers not above
// JULIAN_BASE.
Dmy julian_to_dmy(std::uint32_t julian);
// The weekday, 0 Sunday to 6 Saturday ((julian + 1) mod 7 in 32 bits).
int weekday_of(std::uint32_t julian);

double time_to_fraction(unsigned hours, unsigned minutes, unsigned seconds);
// The time of day in the fraction part of x, to the nearest second; a value
// that rounds to 24:00:00, a negative x and a non-finite one give 00:00:00.
ClockTime fraction_to_time(double x);

// date_to_julian: reads YYYYMMDD. 0 and `target` set; -1 for an invalid date
// or a text shorter than 8 (target unchanged); -2 for 8 blanks (target
// BLANK_DATE).
int date_to_julian(std::string_view text, double& target);
// julian_to_date: the 8 characters YYYYMMDD of `julian` (no terminator):
// 8 blanks for BLANK_DATE, 8 zeros below JULIAN_BASE or for NaN, 8
// asterisks past the year 9999.
void julian_to_date(char* target, double julian);

// A short text built in place.
struct DateText {
  std::array<char, 16> chars{};
  int length = 0;
  std::string_view view() const { return {chars.data(), static_cast<std::size_t>(length)}; }
};

// DateOrder: 1 month-day-year, 2 day-month-year, 3 year-month-day.
struct DateFormat {
  int order = 1;
  char date_separator = '/';
  char time_separator = ':';
};

// The date text of a day number (DTdate$): numbers past 31 December 9999
// count as 0, and numbers not above JULIAN_BASE show as zeros.
DateText format_date(std::uint32_t julian, const DateFormat& format);
// HH:MM:SS of the time part of x (DTtime$) with `separator`.
DateText format_time(double x, char separator);

// The three numbers of a typed date or time. Each is read after white
// space as a run of digits (its low 16 bits); a character that is not a
// digit reads as 65535 and ends the reading; the end of the text, and
// numbers after the reading ended, are 0. One character after each number
// is skipped as the separator.
std::array<std::uint16_t, 3> read_date_numbers(std::string_view text);
// The day number of a typed date in `order`, or 0 when it is not a date
// (the year is taken as written: 92 is the year 92).
std::uint32_t parse_date(std::string_view text, int order);
// The time number of a typed time (hours, then minutes and seconds, which
// may be missing), or 0 when it is not a time.
double parse_time(std::string_view text);

}  // namespace zolt::format
