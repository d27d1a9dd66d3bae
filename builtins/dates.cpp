// Date and time functions over day numbers (julian) and fractions of a day,
// in the country's date order and separators, which DTformat changes for the
// rest of the run. "Now" is one reading of the program's own clock, which
// DTsetdate and DTsettime shift; the host's clock is never set. No function
// raises an error: invalid dates and times give 0, zeros or 00:00:00.
#include <cstdint>

#include "builtins/families.hpp"
#include "format/dates.hpp"
#include "runtime/runtime.hpp"

namespace zolt::builtins {
namespace {

constexpr std::string_view kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};

// The country's date order 0-2 is the DateOrder 1-3.
format::DateFormat format_of(const runtime::Country& c) { return {c.date_order + 1, c.date_separator, c.time_separator}; }

void date_(runtime::Runtime& rt) {
  int d = rt.stack.pop_word();
  int m = rt.stack.pop_word();
  int y = rt.stack.pop_word();
  rt.stack.push_long(format::is_valid_date(d, m, y) ? format::dmy_to_julian(d, m, y) : 0);
}

void time_(runtime::Runtime& rt) {
  unsigned s = rt.stack.pop_word();
  unsigned m = rt.stack.pop_word();
  unsigned h = rt.stack.pop_word();
  rt.stack.push_number(format::is_valid_time(h, m, s) ? format::time_to_fraction(h, m, s) : 0.0);
}

void now_(runtime::Runtime& rt) {
  host::LocalTime t = rt.m.clock->now();
  double day = format::dmy_to_julian(t.day, t.month, t.year);
  rt.stack.push_number(day + format::time_to_fraction(static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                                              static_cast<unsigned>(t.second)));
}

void datevalue_(runtime::Runtime& rt) {
  std::string_view t = rt.stack.pop_string();
  rt.stack.push_long(format::parse_date(t, rt.country.date_order + 1));
}

void timevalue_(runtime::Runtime& rt) { rt.stack.push_number(format::parse_time(rt.stack.pop_string())); }

void date_text(runtime::Runtime& rt) {
  std::uint32_t d = rt.stack.pop_long();
  rt.stack.push_string(format_date(d, format_of(rt.country)).view());
}

void time_text(runtime::Runtime& rt) {
  double x = rt.stack.pop_number();
  rt.stack.push_string(format::format_time(x, rt.country.time_separator).view());
}

void day_text(runtime::Runtime& rt) {
  rt.stack.push_string(kDayNames[static_cast<std::size_t>(format::weekday_of(rt.stack.pop_long()))]);
}

void month_text(runtime::Runtime& rt) {
  format::Dmy d = format::julian_to_dmy(rt.stack.pop_long());
  rt.stack.push_string(d.month == 0 ? std::string_view() : kMonthNames[static_cast<std::size_t>(d.month - 1)]);
}

enum class Part { Day, Month, Year, DayOfYear };

template <Part P>
void date_part(runtime::Runtime& rt) {
  std::uint32_t j = rt.stack.pop_long();
  format::Dmy d = format::julian_to_dmy(j);
  double r = 0;
  switch (P) {
    case Part::Day: r = d.day; break;
    case Part::Month: r = d.month; break;
    case Part::Year: r = d.year; break;
    case Part::DayOfYear:
      r = d.year == 0 ? 0.0 : static_cast<double>(std::int64_t{j} - format::dmy_to_julian(1, 1, d.year) + 1);
      break;
  }
  rt.stack.push_number(r);
}

enum class TimePart { Hour, Minute, Second };

template <TimePart C>
void time_part(runtime::Runtime& rt) {
  format::ClockTime t = format::fraction_to_time(rt.stack.pop_number());
  rt.stack.push_number(C == TimePart::Hour ? t.hours : C == TimePart::Minute ? t.minutes : t.seconds);
}

// DTformat(n, ds, ts): the separators change whatever n is; 0 reads the
// order, 1-3 set it (result 1), anything else is refused (result 0).
void format_(runtime::Runtime& rt) {
  std::string_view ts = rt.stack.pop_string();
  if (!ts.empty()) rt.country.time_separator = ts[0];
  std::string_view ds = rt.stack.pop_string();
  if (!ds.empty()) rt.country.date_separator = ds[0];
  std::uint16_t n = rt.stack.pop_word();
  double r = 0.0;
  if (n == 0) {
    r = rt.country.date_order + 1;
  } else if (n <= 3) {
    rt.country.date_order = n - 1;
    r = 1.0;
  }
  rt.stack.push_number(r);
}

// DTsetdate: years before 1980 are refused (0). The program clock moves to
// the day, keeping its time of day, for the years the operating system
// would take (to 2099); later years are accepted without effect (1).
void setdate_(runtime::Runtime& rt) {
  format::Dmy d = format::julian_to_dmy(rt.stack.pop_long());
  if (d.year < 1980) {
    rt.stack.push_number(0.0);
    return;
  }
  if (d.year <= 2099) {
    host::LocalTime t = rt.m.clock->now();
    t.year = d.year;
    t.month = d.month;
    t.day = d.day;
    rt.m.clock->set_now(t);
  }
  rt.stack.push_number(1.0);
}

// DTsettime: the program clock keeps its date and takes the time of day of
// x, with 0 hundredths.
void settime_(runtime::Runtime& rt) {
  format::ClockTime c = format::fraction_to_time(rt.stack.pop_number());
  host::LocalTime t = rt.m.clock->now();
  t.hour = c.hours;
  t.minute = c.minutes;
  t.second = c.seconds;
  t.hundredths = 0;
  rt.m.clock->set_now(t);
  rt.stack.push_number(1.0);
}

}  // namespace

void install_dates(runtime::HandlerTable& t) {
  t.set("DTdate", date_);
  t.set("DTtime", time_);
  t.set("DTnow", now_);
  t.set("DTdatevalue", datevalue_);
  t.set("DTtimevalue", timevalue_);
  t.set("DTdate$", date_text);
  t.set("DTtime$", time_text);
  t.set("DTday$", day_text);
  t.set("DTmonth$", month_text);
  t.set("DTdayno", date_part<Part::Day>);
  t.set("DTmonthno", date_part<Part::Month>);
  t.set("DTyearno", date_part<Part::Year>);
  t.set("DTdayofyear", date_part<Part::DayOfYear>);
  t.set("DThourno", time_part<TimePart::Hour>);
  t.set("DTminuteno", time_part<TimePart::Minute>);
  t.set("DTsecondno", time_part<TimePart::Second>);
  t.set("DTformat", format_);
  t.set("DTsetdate", setdate_);
  t.set("DTsettime", settime_);
}

}  // namespace zolt::builtins
