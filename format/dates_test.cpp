/*
 * Checks the calendar functions against a separately computed calendar, against themselves in a
 * round trip, and against fixed values at the edges. The first two tests step through consecutive
 * day numbers and compare each result with the expected date or with the day before. The others
 * run tables of unusual input through the text and time functions. Inside the long loops ASSERT
 * ends the test at the first mismatch, so one error does not repeat thousands of times.
 */
#include "format/dates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace zolt::format {
namespace {

// An independent calendar for 1900-2099: every fourth year is a leap year
// except 1900; 1 January 1900 is the astronomers' day 2415021, a Monday.
int walk_month_length(int y, int m) {
  static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Holds only for the years walked: 2000 is rightly a leap year by the first condition, but 2100
  // would wrongly be one too.
  bool leap = y % 4 == 0 && y != 1900;
  return m == 2 && leap ? 29 : len[m - 1];
}

// Day number, weekday, day of the year and day count are advanced by plain counting in the loop
// header, without the functions under test, and each day is then converted in both directions.
TEST(Calendar, EveryDayFrom1900To2099AgreesWithAnIndependentWalk) {
  std::uint32_t j = 2415021;
  int weekday = 1;  // Monday
  int doy = 1;
  // One format for each order, each with its own separator, so a mix-up of either shows in the
  // text.
  const DateFormat formats[] = {{1, '/', ':'}, {2, '.', ':'}, {3, '-', ':'}};
  int days = 0;
  for (int y = 1900; y <= 2099; ++y) {
    doy = 1;
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= walk_month_length(y, m); ++d, ++j, ++doy, weekday = (weekday + 1) % 7, ++days) {
        Dmy parts = julian_to_dmy(j);
        ASSERT_EQ(parts.day, d) << j;
        ASSERT_EQ(parts.month, m) << j;
        ASSERT_EQ(parts.year, y) << j;
        ASSERT_EQ(dmy_to_julian(d, m, y), j);
        ASSERT_TRUE(is_valid_date(d, m, y));
        ASSERT_EQ(weekday_of(j), weekday) << j;
        ASSERT_EQ(day_of_year(y, m, d), doy);
        int mm = 0, dd = 0;
        ASSERT_TRUE(month_day_of(y, doy, mm, dd));
        ASSERT_EQ(mm * 100 + dd, m * 100 + d);

        char want[40];
        std::snprintf(want, sizeof want, "%04d%02d%02d", y, m, d);
        char text[8];
        // The added 0.75 is a time of day, which must not change the date written.
        julian_to_date(text, j + 0.75);
        ASSERT_EQ(std::string(text, 8), want);
        double back = 0;
        ASSERT_EQ(date_to_julian(want, back), 0);
        ASSERT_EQ(back, j);

        for (const DateFormat& f : formats) {
          char typed[40];
          if (f.order == 1) std::snprintf(typed, sizeof typed, "%02d%c%02d%c%04d", m, f.date_separator, d, f.date_separator, y);
          if (f.order == 2) std::snprintf(typed, sizeof typed, "%02d%c%02d%c%04d", d, f.date_separator, m, f.date_separator, y);
          if (f.order == 3) std::snprintf(typed, sizeof typed, "%04d%c%02d%c%02d", y, f.date_separator, m, f.date_separator, d);
          ASSERT_EQ(format_date(j, f).view(), typed);
          ASSERT_EQ(parse_date(typed, f.order), j) << typed;
        }
      }
    }
    // doy has already moved one past the last day of the year.
    ASSERT_EQ(doy - 1, walk_month_length(y, 2) == 29 ? 366 : 365);
  }
  // 200 * 365 = 73000, plus the 49 leap days of 1904 to 2096.
  EXPECT_EQ(days, 73049);
  EXPECT_EQ(j, 2488070u);  // 1 January 2100
}

// Needs no second calendar: each date must be valid and follow the one before it.
TEST(Calendar, EveryDayNumberOfYears1To9999TakesApartAndBack) {
  Dmy prev = julian_to_dmy(1721426);
  EXPECT_EQ(prev.day + prev.month + prev.year, 3);
  for (std::uint32_t j = 1721427; j <= kLastTextDate; ++j) {
    Dmy p = julian_to_dmy(j);
    bool next_day = p.year == prev.year && p.month == prev.month && p.day == prev.day + 1;
    // The length of the previous month is not tested here. A month cut short would bring the walk
    // to the end of 9999 too early, and the checks after the loop would fail.
    bool next_month = p.year == prev.year && p.month == prev.month + 1 && p.day == 1;
    bool next_year = p.year == prev.year + 1 && p.month == 1 && p.day == 1 && prev.month == 12 && prev.day == 31;
    ASSERT_TRUE(next_day || next_month || next_year) << j;
    ASSERT_TRUE(is_valid_date(p.day, p.month, p.year)) << j;
    prev = p;
  }
  EXPECT_EQ(prev.year, 9999);
  EXPECT_EQ(prev.month * 100 + prev.day, 1231);
}

TEST(Calendar, BoundsAndLargeDayNumbers) {
  EXPECT_EQ(dmy_to_julian(1, 1, 2000), 2451545u);
  EXPECT_EQ(dmy_to_julian(1, 1, 1), 1721426u);
  // JULIAN_BASE is the last number that gives an empty date; the next one is 1 January of year 1.
  Dmy zero = julian_to_dmy(1721425);
  EXPECT_EQ(zero.day + zero.month + zero.year, 0);
  EXPECT_EQ(julian_to_dmy(0).year, 0);
  // Day numbers past 2^31 come out right in 64-bit arithmetic.
  Dmy big = julian_to_dmy(4294967295u);
  EXPECT_EQ(big.year, 11754508);
  // The round trip shows that the year, far beyond four digits, still carries the exact day.
  EXPECT_EQ(dmy_to_julian(big.day, big.month, big.year), 4294967295u);
  EXPECT_EQ(weekday_of(2451545), 6);         // a Saturday
  EXPECT_EQ(weekday_of(4294967295u), 0);     // (d + 1) wraps to 0 in 32 bits
  EXPECT_FALSE(is_valid_date(29, 2, 1900));
  EXPECT_TRUE(is_valid_date(29, 2, 2000));
  EXPECT_FALSE(is_valid_date(1, 1, 0));
  EXPECT_FALSE(is_valid_date(1, 13, 2000));
  EXPECT_FALSE(is_valid_date(0, 1, 2000));
  EXPECT_FALSE(is_valid_date(31, 4, 2000));
  EXPECT_EQ(day_of_year(2000, 12, 31), 366);
  EXPECT_EQ(day_of_year(0, 1, 1), 1);  // year 0 is allowed here
  EXPECT_EQ(day_of_year(1999, 2, 29), -1);
  // Start values other than 0 show that the failing call really clears both.
  int m = 9, d = 9;
  EXPECT_FALSE(month_day_of(1999, 366, m, d));
  EXPECT_EQ(m + d, 0);
  EXPECT_EQ(days_before_year(0), 0);
  EXPECT_EQ(days_before_year(1), 0);
  EXPECT_EQ(days_before_year(2), 365);
}

TEST(DateText, YyyymmddForms) {
  double j = 0;
  EXPECT_EQ(date_to_julian("19920229", j), 0);
  EXPECT_EQ(j, 2448682);
  char t[8];
  julian_to_date(t, 2448682);
  EXPECT_EQ(std::string(t, 8), "19920229");
  // A marker value that a failed read must leave in place.
  j = 5;
  EXPECT_EQ(date_to_julian("19930229", j), -1);
  EXPECT_EQ(j, 5);  // unchanged
  EXPECT_EQ(date_to_julian("        ", j), -2);
  EXPECT_EQ(j, BLANK_DATE);
  // Year 0 is accepted in this form and shares its day number with 1 January of year 1.
  EXPECT_EQ(date_to_julian("00000101", j), 0);
  EXPECT_EQ(j, 1721426);
  EXPECT_EQ(date_to_julian("1992", j), -1);  // short texts are never read past their end
  EXPECT_EQ(date_to_julian("1992122", j), -1);
  // The month field reads as 13, and the day " 1" as 1 after its blank is skipped, so it is the
  // month that fails.
  EXPECT_EQ(date_to_julian("199213 1", j), -1);

  // The values lie on both sides of each limit: the first number that is taken apart, the last
  // date of 9999, and the blank date, which must not count as merely too large.
  struct Case {
    double julian;
    const char* text;
  } cases[] = {
      {1721425.0, "00000100"}, {1721424.9, "00000000"}, {0, "00000000"}, {-1e300, "00000000"},
      {BLANK_DATE, "        "}, {5373484.9, "99991231"}, {5373485, "********"}, {1e99, "********"},
      {std::numeric_limits<double>::quiet_NaN(), "00000000"},  {std::numeric_limits<double>::infinity(), "********"},
  };
  for (const Case& c : cases) {
    julian_to_date(t, c.julian);
    EXPECT_EQ(std::string(t, 8), c.text) << c.julian;
  }
}

TEST(TimeOfDay, FractionsAndBack) {
  EXPECT_EQ(time_to_fraction(23, 59, 59), 86399 / 86400.0);
  EXPECT_EQ(time_to_fraction(12, 0, 0), 0.5);
  // 0.4 of a second rounds down and 0.6 rounds up. 0.999999 of a day is 86399.91 seconds, which
  // rounds to 24:00:00 and so comes back as midnight. 1e300 is a whole number and has no time
  // part.
  struct Case {
    double x;
    int h, m, s;
  } cases[] = {
      {0.5, 12, 0, 0},       {0.999999, 0, 0, 0},   {0.99999999, 0, 0, 0}, {2451545.5, 12, 0, 0},
      {-0.25, 0, 0, 0},      {86399 / 86400.0, 23, 59, 59}, {1.0 / 86400 * 0.4, 0, 0, 0}, {1.0 / 86400 * 0.6, 0, 0, 1},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0, 0}, {std::numeric_limits<double>::infinity(), 0, 0, 0},
      {1e300, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ClockTime t = fraction_to_time(c.x);
    // Packs the time into one number, so 23:59:59 compares as 235959.
    EXPECT_EQ(t.hours * 10000 + t.minutes * 100 + t.seconds, c.h * 10000 + c.m * 100 + c.s) << c.x;
  }
  // Every second of the day comes back as itself.
  for (unsigned s = 0; s < 86400; ++s) {
    // The fraction of most seconds is not exact in binary, so this relies on rounding to the
    // nearest second; cutting off could give the second before.
    ClockTime t = fraction_to_time(time_to_fraction(s / 3600, s / 60 % 60, s % 60));
    ASSERT_EQ(static_cast<unsigned>(t.hours * 3600 + t.minutes * 60 + t.seconds), s);
  }
  EXPECT_EQ(format_time(2451545.5, ':').view(), "12:00:00");
  EXPECT_EQ(format_time(time_to_fraction(8, 5, 3), '.').view(), "08.05.03");
  EXPECT_EQ(format_time(-1, ':').view(), "00:00:00");
}

TEST(TypedDates, NumbersAreReadAsTheUserTypedThem) {
  using N = std::array<std::uint16_t, 3>;
  // In "12 /25/1992" the blank is taken as the separator, so the slash stands where a digit is due
  // and reads as 65535. In " 1- 2- 3 " the blanks come after the separators and are skipped.
  struct Case {
    const char* text;
    N want;
  } cases[] = {
      {"", {0, 0, 0}},          {"   ", {0, 0, 0}},          {"1/2/", {1, 2, 0}},
      {"12 /25/1992", {12, 65535, 0}}, {"8:5", {8, 5, 0}},   {"12.30.15", {12, 30, 15}},
      {"abc", {65535, 0, 0}},   {"70000", {4464, 0, 0}},    {" 1- 2- 3 ", {1, 2, 3}}, {" 1 - 2", {1, 65535, 0}},
      {"123456789012/1/1", {6676, 1, 1}},  // a run too long for any integer: its low 16 bits
      {"1//2", {1, 65535, 0}},  {"1/2/3/4", {1, 2, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_date_numbers(c.text), c.want) << '"' << c.text << '"';

  EXPECT_EQ(parse_date("25.12.1992", 2), dmy_to_julian(25, 12, 1992));
  EXPECT_EQ(parse_date("25.12.1992", 1), 0u);  // month 25
  EXPECT_EQ(parse_date("1/2", 1), 0u);         // year 0
  EXPECT_EQ(parse_date("1/2/92", 1), dmy_to_julian(2, 1, 92));  // the year as written
  EXPECT_EQ(parse_date("1992-12-25", 3), dmy_to_julian(25, 12, 1992));
  EXPECT_EQ(parse_date("", 2), 0u);
  // The seconds were not typed and count as 0.
  EXPECT_EQ(parse_time("8:5"), time_to_fraction(8, 5, 0));
  EXPECT_EQ(parse_time("12.30.15"), time_to_fraction(12, 30, 15));
  // Hour 24 is refused, not carried into the next day.
  EXPECT_EQ(parse_time("24:00"), 0.0);
  EXPECT_EQ(parse_time("x"), 0.0);
}

}  // namespace
}  // namespace zolt::format
