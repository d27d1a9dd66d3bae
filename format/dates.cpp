/*
 * Converts calendar dates to day numbers and back, does the same for times and fractions of a day,
 * and reads and writes both as text. Towards a day number, day_of_year gives the position in the
 * year, and days_before_year and JULIAN_BASE are added to it. On the way back, split_days finds
 * the year and the day within it, and month_day_of takes that day apart. The text functions sit on
 * top of these two paths and handle blank, unreadable and out-of-range input themselves. No state
 * is kept between calls.
 */
#include "format/dates.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace zolt::format {
namespace {

// Days of the months before month m (index m - 1), and of the whole year.
constexpr int kCumulative[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr int kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// month indexes the table, so it must be 1-12; both callers test it before they call.
int month_length(int month, std::int64_t year) {
  if (month == 2) return is_leap_year(year) ? 29 : 28;
  return kMonthLength[month - 1];
}

// Writes the low `width` digits of v with leading zeros.
void put_digits(char* out, std::int64_t v, int width) {
  // Filled from the right, so 5 in width 2 becomes "05". v must not be negative, or the remainders
  // would give characters below '0'.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// The number a short field of a date text starts with, read as the data
// files' number texts are: leading white space, a sign, then digits up to
// the first other character (none: 0).
std::int32_t leading_number(std::string_view text) {
  // The callers pass at most four characters, so v stays below 10000 and cannot overflow.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int32_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
  return negative ? -v : v;
}

}  // namespace

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::int64_t days_before_year(std::int64_t year) {
  // The formula would give -365 here. With 0 instead, 1 January of year 0 gets the same number as
  // 1 January of year 1.
  if (year == 0) return 0;
  std::int64_t b = year - 1;
  // For 2000: 365 * 1999 + 499 - 19 + 4 = 730119.
  return 365 * b + b / 4 - b / 100 + b / 400;
}

int day_of_year(std::int64_t year, int month, int day) {
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > month_length(month, year)) return -1;
  // 1 March 2000 is 59 + 1 + 1 = 61; the leap day counts only from March on.
  return kCumulative[month - 1] + day + ((is_leap_year(year) && month > 2) ? 1 : 0);
}

bool month_day_of(std::int64_t year, int n, int& month, int& day) {
  int leap = is_leap_year(year) ? 1 : 0;
  for (int m = 1; m <= 12; ++m) {
    // Day 60 of 2000 stops at February, whose end is 59 + 1, and gives 60 - 31 = 29. Day 61 goes
    // on to March and gives 61 - 59 - 1 = 1.
    int end = kCumulative[m] + (m >= 2 ? leap : 0);
    if (end >= n) {
      month = m;
      day = n - kCumulative[m - 1] - ((leap != 0 && m > 2) ? 1 : 0);
      return true;
    }
  }
  month = day = 0;
  return false;
}

bool is_valid_date(int day, int month, std::int64_t year) {
  if (year == 0 || month <= 0 || month > 12 || day <= 0) return false;
  return day <= month_length(month, year);
}

bool is_valid_time(unsigned hours, unsigned minutes, unsigned seconds) {
  return hours <= 23 && minutes <= 59 && seconds <= 59;
}

std::uint32_t dmy_to_julian(int day, int month, std::int64_t year) {
  return static_cast<std::uint32_t>(days_before_year(year) + day_of_year(year, month, day) + JULIAN_BASE);
}

namespace {

// Year and day of the year of t days after JULIAN_BASE (t >= 0).
void split_days(std::int64_t t, std::int64_t& year, int& rest) {
  // The mean year length gives only a first guess, which the two steps below move by a year where
  // it misses.
  year = static_cast<std::int64_t>(static_cast<double>(t) / 365.2425) + 1;
  std::int64_t r = t - days_before_year(year);
  // Guess too high: t = 1461, the last day of year 4, gives year 5 and r = 0, corrected to year 4
  // and day 366.
  if (r <= 0) {
    --year;
    r = t - days_before_year(year);
  }
  int length = is_leap_year(year) ? 366 : 365;
  // Guess too low: t = 110668 gives year 303 and r = 366, one more than that year has, corrected
  // to day 1 of 304.
  if (r > length) {
    ++year;
    r -= length;
  }
  rest = static_cast<int>(r);
}

}  // namespace

Dmy julian_to_dmy(std::uint32_t julian) {
  Dmy out;
  if (julian <= static_cast<std::uint32_t>(JULIAN_BASE)) return out;
  std::int64_t year = 0;
  int rest = 0;
  split_days(std::int64_t{julian} - JULIAN_BASE, year, rest);
  if (!month_day_of(year, rest, out.month, out.day)) return Dmy{};
  out.year = static_cast<std::int32_t>(year);
  return out;
}

int weekday_of(std::uint32_t julian) { return static_cast<int>(static_cast<std::uint32_t>(julian + 1u) % 7u); }

double time_to_fraction(unsigned hours, unsigned minutes, unsigned seconds) {
  return (3600.0 * hours + 60.0 * minutes + seconds) / 86400.0;
}

ClockTime fraction_to_time(double x) {
  ClockTime t;
  // An infinity or NaN has no fraction part, and converting NaN to an integer below would be
  // undefined.
  if (!std::isfinite(x)) return t;
  double f = x - std::trunc(x);
  double v = f * 3600 * 24;
  std::int64_t s = static_cast<std::int64_t>(v);
  // The cast cut v towards zero, so more than half a second left over rounds up; exactly half
  // stays down.
  if (v - static_cast<double>(s) > 0.5) ++s;
  if (s < 0) return t;
  int h = static_cast<int>(s / 3600);
  int m = static_cast<int>((s - 3600 * h) / 60);
  int sec = static_cast<int>(s % 60);
  // Rounding can reach s = 86400, which makes h = 24; the check fails and t is still 00:00:00.
  if (!is_valid_time(static_cast<unsigned>(h), static_cast<unsigned>(m), static_cast<unsigned>(sec))) return t;
  t.hours = h;
  t.minutes = m;
  t.seconds = sec;
  return t;
}

int date_to_julian(std::string_view text, double& target) {
  if (text.size() < 8) return -1;
  std::int32_t year = leading_number(text.substr(0, 4));
  // Blanks also read as year 0, so they must be told apart here, before the zero month makes them
  // an invalid date.
  if (year == 0 && text.substr(0, 8) == "        ") {
    target = BLANK_DATE;
    return -2;
  }
  std::int32_t month = leading_number(text.substr(4, 2));
  std::int32_t day = leading_number(text.substr(6, 2));
  int n = day_of_year(year, month, day);
  if (n < 1) return -1;
  target = static_cast<double>(days_before_year(year) + n + JULIAN_BASE);
  return 0;
}

void julian_to_date(char* target, double julian) {
  // Must come before the range tests, since 1.0e100 would otherwise be written as asterisks.
  if (julian == BLANK_DATE) {
    std::memset(target, ' ', 8);
    return;
  }
  // Written as a negated comparison so that NaN, for which >= is false, lands here too.
  if (!(julian >= JULIAN_BASE)) {
    std::memset(target, '0', 8);
    return;
  }
  // The whole last day still counts: 5373484.9 is written as 99991231, 5373485 as asterisks.
  if (julian >= static_cast<double>(kLastTextDate) + 1.0) {
    std::memset(target, '*', 8);
    return;
  }
  // The cast drops the time of day. JULIAN_BASE itself gives t = 0, which split_days turns into
  // day 0 of year 0, written as 00000100.
  std::int64_t t = static_cast<std::int64_t>(julian - JULIAN_BASE);
  std::int64_t year = 0;
  int rest = 0;
  split_days(t, year, rest);
  int month = 0, day = 0;
  month_day_of(year, rest, month, day);
  put_digits(target, year, 4);  // years 1-9999 here
  put_digits(target + 4, month, 2);
  put_digits(target + 6, day, 2);
}

DateText format_date(std::uint32_t julian, const DateFormat& format) {
  if (julian > kLastTextDate) julian = 0;
  Dmy d = julian_to_dmy(julian);
  DateText out;
  char* p = out.chars.data();
  char sep = format.date_separator;
  if (format.order == 3) {
    put_digits(p, d.year, 4);
    p[4] = sep;
    put_digits(p + 5, d.month, 2);
    p[7] = sep;
    put_digits(p + 8, d.day, 2);
  } else {
    // An order other than 2 or 3 is written month first.
    int first = format.order == 2 ? d.day : d.month;
    int second = format.order == 2 ? d.month : d.day;
    put_digits(p, first, 2);
    p[2] = sep;
    put_digits(p + 3, second, 2);
    p[5] = sep;
    put_digits(p + 6, d.year, 4);
  }
  out.length = 10;
  return out;
}

DateText format_time(double x, char separator) {
  ClockTime t = fraction_to_time(x);
  DateText out;
  char* p = out.chars.data();
  put_digits(p, t.hours, 2);
  p[2] = separator;
  put_digits(p + 3, t.minutes, 2);
  p[5] = separator;
  put_digits(p + 6, t.seconds, 2);
  out.length = 8;
  return out;
}

std::array<std::uint16_t, 3> read_date_numbers(std::string_view text) {
  std::array<std::uint16_t, 3> n{};
  std::size_t i = 0;
  const std::size_t size = text.size();
  for (int k = 0; k < 3; ++k) {
    while (i < size && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    if (i >= size) break;  // the text supplies no more numbers
    if (text[i] < '0' || text[i] > '9') {
      // 65535 is out of range as a month, day, hour, minute or second.
      n[static_cast<std::size_t>(k)] = 0xFFFF;
      break;
    }
    std::uint32_t v = 0;
    while (i < size && text[i] >= '0' && text[i] <= '9') {
      // Masking at each step leaves the same low 16 bits as masking the full number, and v cannot
      // overflow however long the run is: 70000 gives 4464.
      v = (v * 10 + static_cast<std::uint32_t>(text[i] - '0')) & 0xFFFFu;
      ++i;
    }
    n[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(v);
    if (i >= size) break;
    ++i;  // the separator, whatever it is
  }
  return n;
}

std::uint32_t parse_date(std::string_view text, int order) {
  auto n = read_date_numbers(text);
  int day = 0, month = 0, year = 0;
  switch (order) {
    case 1: month = n[0], day = n[1], year = n[2]; break;
    case 2: day = n[0], month = n[1], year = n[2]; break;
    case 3: year = n[0], month = n[1], day = n[2]; break;
    default: return 0;
  }
  // A year that was not typed is 0 and is refused here. The result 0 cannot be confused with a
  // date, as the smallest valid one is 1721426.
  if (!is_valid_date(day, month, year)) return 0;
  return dmy_to_julian(day, month, year);
}

double parse_time(std::string_view text) {
  auto n = read_date_numbers(text);
  // The result 0.0 is also midnight, so a caller cannot tell the two apart by it.
  if (!is_valid_time(n[0], n[1], n[2])) return 0.0;
  return time_to_fraction(n[0], n[1], n[2]);
}

}  // namespace zolt::format
