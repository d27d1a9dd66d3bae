// Fuzzes the readers of field and key text (numbers, YYYYMMDD dates, typed
// dates and times) and the writers fed from what they read. Checks the
// invariants the callers rely on: fixed widths, dates that read back, and
// times inside the day.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/number_format.hpp"
#include "database/conversions.hpp"
#include "format/dates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zolt;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  double x = zolt::db::text_to_double(text);
  std::int32_t l = zolt::db::text_to_long(text);
  std::size_t used = 0;
  double y = zolt::common::read_decimal(text, &used);
  if (used > size) std::abort();
  if (size <= 49 && !(x == y || (x != x && y != y))) std::abort();

  // Formatting whatever was read keeps its width.
  int width = size > 0 ? data[0] % 140 - 6 : 10;
  int decimals = size > 1 ? data[1] % 20 - 2 : 2;
  zolt::common::NumberText t = zolt::common::format_number(x, width, decimals);
  int w = width < 0 ? -width : width;
  if (t.length != (w > zolt::common::kFormatMax ? zolt::common::kFormatMax : w)) std::abort();
  char digits[16];
  zolt::db::long_to_text(l, digits, size > 2 ? data[2] % 31 - 15 : 11);

  // A YYYYMMDD text that reads as a date writes back as itself.
  double j = 0;
  if (zolt::format::date_to_julian(text, j) == 0) {
    char back[8];
    zolt::format::julian_to_date(back, j);
    double again = 0;
    if (zolt::format::date_to_julian(std::string_view(back, 8), again) != 0 || again != j) std::abort();
  }
  zolt::format::julian_to_date(digits, x);

  // Typed dates and times.
  for (int order = 1; order <= 3; ++order) {
    std::uint32_t d = zolt::format::parse_date(text, order);
    if (d != 0) {
      zolt::format::DateFormat f{order, '/', ':'};
      zolt::format::DateText shown = format_date(d, f);
      if (d <= zolt::format::kLastTextDate && zolt::format::parse_date(shown.view(), order) != d) std::abort();
    }
  }
  double tm = zolt::format::parse_time(text);
  if (!(tm >= 0.0 && tm < 1.0)) std::abort();
  zolt::format::ClockTime c = zolt::format::fraction_to_time(x);
  if (!zolt::format::is_valid_time(static_cast<unsigned>(c.hours), static_cast<unsigned>(c.minutes), static_cast<unsigned>(c.seconds))) {
    std::abort();
  }
  zolt::format::Dmy parts = zolt::format::julian_to_dmy(static_cast<std::uint32_t>(l));
  if (parts.year != 0 && zolt::format::dmy_to_julian(parts.day, parts.month, parts.year) != static_cast<std::uint32_t>(l)) std::abort();
  return 0;
}
