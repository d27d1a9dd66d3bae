// Time for the programs: a monotonic clock and sleeps for waits, and the
// program's own wall clock (local time), which DTsetdate and DTsettime shift
// without touching the host's clock. One reading gives date and time together.
#pragma once

#include <cstdint>

namespace zolt::host {

struct LocalTime {
  int year = 1980, month = 1, day = 1;  // month 1-12, day 1-31
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a clock that never jumps; for timeouts and pauses.
  virtual std::int64_t monotonic_ms();
  // Sleeps; a termination request (SIGTERM and the like) cuts the sleep
  // short, so the caller should look at it after a sleep.
  virtual void sleep_ms(std::int64_t ms);
  // Sleeps until the next whole second of the monotonic clock (lock waits),
  // cut short in the same way.
  void sleep_to_next_second();

  // The program's local date and time: the host's local time plus the shift.
  LocalTime now();
  // Shifts the program clock so that now() reads `t` at this moment.
  void set_now(const LocalTime& t);

 protected:
  // Host local time in seconds since 1970-01-01 00:00 local (microseconds).
  virtual std::int64_t host_local_us();

 private:
  std::int64_t offset_us_ = 0;
};

// A clock for tests: time moves only when told (sleeps advance it).
class ManualClock : public Clock {
 public:
  std::int64_t monotonic_ms() override { return now_us_ / 1000; }
  void sleep_ms(std::int64_t ms) override { now_us_ += ms * 1000; }
  void advance_ms(std::int64_t ms) { now_us_ += ms * 1000; }
  void set_local_us(std::int64_t us) { now_us_ = us; }

 protected:
  std::int64_t host_local_us() override { return now_us_; }

 private:
  std::int64_t now_us_ = 0;
};

// Local seconds of a calendar time (no time zone involved) and back.
std::int64_t local_seconds(const LocalTime& t);
LocalTime local_time_from_seconds(std::int64_t seconds, int hundredths);

}  // namespace zolt::host
