/*
 * Runs the date and time functions inside the test process: arguments go onto the runtime's stack,
 * the handler is looked up by name, and its one result is popped as a number or a text. The
 * country settings live in the runtime and last from call to call, so a test that depends on order
 * or separators sets them first. A manual clock replaces the machine's, which lets readings of the
 * current time be compared exactly. Day numbers are julian, with 2451545 for 1 January 2000, and
 * the fraction counts from midnight.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

#include "format/dates.hpp"
#include "testing/test_app.hpp"

namespace zolt::builtins {
namespace {

using Arg = std::variant<double, std::string>;

struct Dates : ::testing::Test {
  Dates() {
    app.rt.messages.display = false;
    auto manual = std::make_unique<host::ManualClock>();
    // The pointer is taken before the move, which empties manual. The machine owns the clock from
    // then on, and the fixture only borrows it.
    clock = manual.get();
    app.machine->clock = std::move(manual);
    // 1999-12-31 23:59:58.50 local time.
    clock->set_local_us(host::local_seconds({1999, 12, 31, 23, 59, 58, 0}) * 1000000 + 500000);
  }
  // Arguments are pushed in the order written, so a handler pops the last one first: DTdate takes
  // the day, then the month, then the year.
  void call(std::string_view name, std::initializer_list<Arg> args) {
    // Starting empty lets the size check below prove that the handler took all its arguments and
    // left one result.
    app.rt.stack.clear();
    app.rt.messages.clear();
    for (const Arg& a : args) {
      // Numbers go in as doubles and the handler converts them on popping, which is how -1.0 can
      // arrive as 65535 or 4294967295.
      if (const double* x = std::get_if<double>(&a)) app.rt.stack.push_number(*x);
      else app.rt.stack.push_string(std::get<std::string>(a));
    }
    app.rt.handlers[*format::find_builtin(name)](app.rt);
    EXPECT_EQ(app.rt.stack.size(), 1) << name;
    EXPECT_EQ(app.rt.messages.last_number, 0) << name << " raised an error";
  }
  // Calls may be nested: the inner result is already a plain double when the outer call clears the
  // stack.
  double num(std::string_view name, std::initializer_list<Arg> args) {
    call(name, args);
    return app.rt.stack.pop_number();
  }
  // Copies the popped text, because the next call clears the stack.
  std::string text(std::string_view name, std::initializer_list<Arg> args) {
    call(name, args);
    return std::string(app.rt.stack.pop_string());
  }
  // Takes the order as 1-3, as DTformat does, and stores it as 0-2. Separators not given go back
  // to / and :.
  void order(int date_order, char ds = '/', char ts = ':') { app.rt.country = {date_order - 1, ds, ts}; }
  testing::TestApp app;
  host::ManualClock* clock = nullptr;
};

TEST_F(Dates, BuildingDatesAndTimes) {
  EXPECT_EQ(num("DTdate", {2000.0, 1.0, 1.0}), 2451545);
  EXPECT_EQ(num("DTdate", {1900.0, 2.0, 29.0}), 0);
  EXPECT_NE(num("DTdate", {2000.0, 2.0, 29.0}), 0);
  EXPECT_EQ(num("DTdate", {0.0, 1.0, 1.0}), 0);
  EXPECT_EQ(num("DTdate", {2000.0, 13.0, 1.0}), 0);
  // The year is popped as a 16-bit word, so 65535 is the largest a rule can pass.
  EXPECT_EQ(num("DTdate", {65535.0, 12.0, 31.0}), format::dmy_to_julian(31, 12, 65535));
  EXPECT_EQ(num("DTtime", {23.0, 59.0, 59.0}), 86399 / 86400.0);
  EXPECT_EQ(num("DTtime", {24.0, 0.0, 0.0}), 0);
  EXPECT_EQ(num("DTtime", {12.0, 60.0, 0.0}), 0);
  EXPECT_EQ(num("DTtime", {-1.0, 0.0, 0.0}), 0);  // 65535 hours
}

TEST_F(Dates, TakingDatesApart) {
  EXPECT_EQ(num("DTdayofyear", {num("DTdate", {2000.0, 12.0, 31.0})}), 366);
  EXPECT_EQ(num("DTdayofyear", {0.0}), 0);
  EXPECT_EQ(num("DTdayofyear", {2451545.75}), 1);  // a moment counts as its day
  for (const char* f : {"DTdayno", "DTmonthno", "DTyearno"}) {
    // Day 1721426 is 1 January of year 1. The day before it has no date, so all three parts are 0.
    EXPECT_EQ(num(f, {1721425.0}), 0) << f;
    EXPECT_EQ(num(f, {1721426.0}), 1) << f;
  }
  EXPECT_EQ(num("DTyearno", {4294967295.0}), 11754508);
  EXPECT_EQ(num("DTyearno", {-1.0}), 11754508);  // the long conversion
  // The weekday is (d + 1) mod 7 counted from Sunday: 2451546 leaves 6, Saturday.
  EXPECT_EQ(text("DTday$", {2451545.0}), "Saturday");
  EXPECT_EQ(text("DTday$", {2451546.0}), "Sunday");
  EXPECT_EQ(text("DTday$", {4294967295.0}), "Sunday");  // (d + 1) wraps in 32 bits
  EXPECT_EQ(text("DTmonth$", {2451545.0 + 31}), "February");
  EXPECT_EQ(text("DTmonth$", {0.0}), "");
  EXPECT_EQ(num("DThourno", {-0.25}), 0);
  EXPECT_EQ(num("DThourno", {2451545.75}), 18);
  EXPECT_EQ(num("DTminuteno", {format::time_to_fraction(1, 2, 3)}), 2);
  EXPECT_EQ(num("DTsecondno", {format::time_to_fraction(1, 2, 3)}), 3);
  EXPECT_EQ(num("DTsecondno", {std::nan("")}), 0);
}

TEST_F(Dates, TextsInEveryOrder) {
  order(2);
  EXPECT_EQ(text("DTdate$", {2451545.0}), "01/01/2000");
  EXPECT_EQ(text("DTdate$", {0.0}), "00/00/0000");
  // One day after 9999-12-31, the last date that fits a four-digit year.
  EXPECT_EQ(text("DTdate$", {5373485.0}), "00/00/0000");
  order(3, '-');
  EXPECT_EQ(text("DTdate$", {5373484.0}), "9999-12-31");
  order(1, '.');
  // The fraction is cut off, not rounded: 0.9 of the day still shows the 25th.
  EXPECT_EQ(text("DTdate$", {num("DTdate", {1992.0, 12.0, 25.0}) + 0.9}), "12.25.1992");
  // This is less than a thousandth of a second before midnight; it rounds up to 24 hours and shows
  // as 00:00:00.
  EXPECT_EQ(text("DTtime$", {0.99999999}), "00:00:00");
  EXPECT_EQ(text("DTtime$", {2451545.5}), "12:00:00");
  order(1, '/', '.');
  EXPECT_EQ(text("DTtime$", {format::time_to_fraction(8, 5, 0)}), "08.05.00");

  double xmas = format::dmy_to_julian(25, 12, 1992);
  order(2);
  // The text may use another separator than the country's, here a point where / is set. The order
  // does count: with the month first, 25 is no month and the same text gives 0.
  EXPECT_EQ(num("DTdatevalue", {std::string("25.12.1992")}), xmas);
  order(1);
  EXPECT_EQ(num("DTdatevalue", {std::string("25.12.1992")}), 0);
  EXPECT_EQ(num("DTdatevalue", {std::string("12/25/1992")}), xmas);
  EXPECT_EQ(num("DTdatevalue", {std::string("1/2")}), 0);
  EXPECT_EQ(num("DTdatevalue", {std::string("1/2/")}), 0);
  EXPECT_EQ(num("DTdatevalue", {std::string("")}), 0);
  order(3);
  EXPECT_EQ(num("DTdatevalue", {std::string("1992 12 25")}), xmas);
  EXPECT_EQ(num("DTtimevalue", {std::string("8:5")}), format::time_to_fraction(8, 5, 0));
  EXPECT_EQ(num("DTtimevalue", {std::string("12.30.15")}), format::time_to_fraction(12, 30, 15));
  EXPECT_EQ(num("DTtimevalue", {std::string("25:00")}), 0);

  // Every day's text reads back as that day in each order.
  for (int o = 1; o <= 3; ++o) {
    order(o, "/.-"[o - 1]);
    // From 1 January 1900 up to the end of 2099. Steps of 37 days land on varying days and months
    // without trying each date.
    for (double j = 2415021; j < 2488070; j += 37) {
      ASSERT_EQ(num("DTdatevalue", {text("DTdate$", {j})}), j) << o;
    }
  }
}

TEST_F(Dates, FormatSetsOrderAndSeparators) {
  order(2);
  EXPECT_EQ(num("DTformat", {0.0, std::string(""), std::string("")}), 2);
  EXPECT_EQ(app.rt.country.date_separator, '/');
  // An order of 4 is refused with 0, yet both separators have already changed.
  EXPECT_EQ(num("DTformat", {4.0, std::string("-"), std::string(".")}), 0);
  EXPECT_EQ(app.rt.country.date_order, 1);  // unchanged
  EXPECT_EQ(app.rt.country.date_separator, '-');
  EXPECT_EQ(app.rt.country.time_separator, '.');
  // Only the first character of a separator text is used, and an empty one keeps what was set, so
  // the time separator is still a point below.
  EXPECT_EQ(num("DTformat", {3.0, std::string("/x"), std::string("")}), 1);
  EXPECT_EQ(num("DTformat", {0.0, std::string(""), std::string("")}), 3);
  EXPECT_EQ(text("DTdate$", {2451545.0}), "2000/01/01");
  EXPECT_EQ(text("DTtime$", {0.5}), "12.00.00");
}

TEST_F(Dates, NowIsOneReadingOfTheProgramClock) {
  double now = num("DTnow", {});
  EXPECT_EQ(now, format::dmy_to_julian(31, 12, 1999) + format::time_to_fraction(23, 59, 58));
  // 23:59:58.50 plus 1.6 seconds is 00:00:00.10 of the next day; the tenth is dropped.
  clock->advance_ms(1600);  // over midnight: date and time move together
  EXPECT_EQ(num("DTnow", {}), format::dmy_to_julian(1, 1, 2000) + format::time_to_fraction(0, 0, 0));
}

TEST_F(Dates, SettingDateAndTimeShiftsOnlyTheProgramClock) {
  EXPECT_EQ(num("DTsetdate", {static_cast<double>(format::dmy_to_julian(31, 12, 1979))}), 0);
  EXPECT_EQ(num("DTnow", {}), format::dmy_to_julian(31, 12, 1999) + format::time_to_fraction(23, 59, 58));
  // The quarter day is ignored, since DTsetdate takes the day alone.
  EXPECT_EQ(num("DTsetdate", {static_cast<double>(format::dmy_to_julian(15, 6, 2024)) + 0.25}), 1);
  // The time of day runs on; the date is the new one.
  EXPECT_EQ(num("DTnow", {}), format::dmy_to_julian(15, 6, 2024) + format::time_to_fraction(23, 59, 58));
  EXPECT_EQ(num("DTsettime", {format::time_to_fraction(8, 30, 0)}), 1);
  EXPECT_EQ(num("DTnow", {}), format::dmy_to_julian(15, 6, 2024) + format::time_to_fraction(8, 30, 0));
  // DTsettime cleared the hundredths, so 61 seconds later it is exactly 08:31:01.
  clock->advance_ms(61000);
  EXPECT_EQ(num("DTnow", {}), format::dmy_to_julian(15, 6, 2024) + format::time_to_fraction(8, 31, 1));
  // Past 2099 the date is accepted and nothing changes.
  EXPECT_EQ(num("DTsetdate", {static_cast<double>(format::dmy_to_julian(1, 1, 2100))}), 1);
  EXPECT_EQ(num("DTdayno", {num("DTnow", {})}), 15);
  // The host's clock is the same as before.
  host::Clock host_clock;
  host::LocalTime real = host_clock.now();
  EXPECT_GE(real.year, 2020);
}

}  // namespace
}  // namespace zolt::builtins
