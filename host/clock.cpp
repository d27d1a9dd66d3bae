/*
 * Reads the host's clocks and converts between calendar fields and seconds since 1970. The
 * program's wall clock is the host's local time plus offset_us_, which set_now computes and now
 * adds, so it keeps running after being set. Both conversions count years from March, which puts
 * the leap day last.
 */
#include "host/clock.hpp"

#include <time.h>

#include "host/signals.hpp"

namespace zolt::host {

std::int64_t Clock::monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void Clock::sleep_ms(std::int64_t ms) { sleep_unless_terminated(ms); }

void Clock::sleep_to_next_second() {
  std::int64_t ms = monotonic_ms();
  // At 3250 ms this sleeps 750; exactly on a second it sleeps the full 1000, not 0.
  sleep_ms(1000 - ms % 1000);
}

std::int64_t Clock::host_local_us() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // timegm takes the local fields as if they were UTC, so the result counts local seconds, zone
  // offset included.
  return std::int64_t{timegm(&local)} * 1000000 + ts.tv_nsec / 1000;
}

LocalTime Clock::now() {
  std::int64_t us = host_local_us() + offset_us_;
  // Rounds down before 1970 too, so the remainder is not negative: -1 us gives second -1 and 99
  // hundredths.
  std::int64_t s = us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
  int hundredths = static_cast<int>((us - s * 1000000) / 10000);
  return local_time_from_seconds(s, hundredths);
}

void Clock::set_now(const LocalTime& t) {
  std::int64_t want = local_seconds(t) * 1000000 + std::int64_t{t.hundredths} * 10000;
  offset_us_ = want - host_local_us();
}

std::int64_t local_seconds(const LocalTime& t) {
  // Days from civil (proleptic Gregorian), no time zone.
  std::int64_t y = t.year - (t.month <= 2 ? 1 : 0);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (t.month + 9) % 12;
  std::int64_t doy = (153 * mp + 2) / 5 + t.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 1 March of year 0 to 1970-01-01; that date gives era 4 and doe
  // 135080, hence day 0.
  std::int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

LocalTime local_time_from_seconds(std::int64_t seconds, int hundredths) {
  // Also rounds down: second -1 falls on day -1 with rem 86399, which is 23:59:59.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  std::int64_t rem = seconds - days * 86400;
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  LocalTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem % 3600 / 60);
  t.second = static_cast<int>(rem % 60);
  t.hundredths = hundredths;
  return t;
}

}  // namespace zolt::host
