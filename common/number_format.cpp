#include "common/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>

namespace zolt::common {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Room for the widest fixed-point text of a double: 309 integer digits,
// the point and 15 decimals.
constexpr std::size_t kFixedRoom = 400;

// 2^53: every whole number below it is a double, and so is every power of
// ten up to 10^22.
constexpr double kExactWhole = 9007199254740992.0;
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// "00" to "99": whole numbers are written two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The text of a number in the field's columns, the one layout for every
// value: `digits` the integer digits without leading zeros (none for a zero
// integer part), `fraction` the decimals (null: zeros). n columns before
// the point, d digits after it; no point when n is the whole width.
inline void lay_out(char* t, int w, int n, int d, bool negative, const char* digits, int p, const char* fraction) {
  int s = p > 0 ? n - p - 1 : (n == 1 ? 0 : n - 2);
  if (p > n || (negative && s < 0)) {
    std::memset(t, '*', static_cast<std::size_t>(w));
    return;
  }
  if (p > 0) {
    std::memset(t, ' ', static_cast<std::size_t>(n - p));
    std::memcpy(t + (n - p), digits, static_cast<std::size_t>(p));
  } else if (n > 0) {
    // No integer digits: a zero in the last column before the point.
    std::memset(t, ' ', static_cast<std::size_t>(n - 1));
    t[n - 1] = '0';
  }
  if (negative) t[s] = '-';
  if (n < w) {
    t[n] = '.';
    int k = 0;
    if (fraction != nullptr) {
      for (; k < d && fraction[k] != '\0'; ++k) t[n + 1 + k] = fraction[k];
    }
    std::memset(t + n + 1 + k, '0', static_cast<std::size_t>(d - k));
  }
}

// The columns a width asks for: its magnitude, at most kFormatMax.
int columns_of(int width) {
  return width < 0 ? (width < -kFormatMax ? kFormatMax : -width) : (width > kFormatMax ? kFormatMax : width);
}

}  // namespace

void format_number_into(char* t, double value, int width, int decimals) {
  const int w = columns_of(width);
  if (w == 0) return;
  int n = w;
  int d = 0;
  if (decimals > 0) {
    d = decimals < 15 ? decimals : 15;
    if (d > w - 1) d = w - 1;
    n = w - d - 1;
  }
  if (!std::isfinite(value)) {
    std::memset(t, '*', static_cast<std::size_t>(w));
    return;
  }
  bool negative = value < 0;
  double magnitude = std::fabs(value);
  if (magnitude < kExactWhole && static_cast<double>(static_cast<std::uint64_t>(magnitude)) == magnitude) {
    // A whole number below 2^53 is its digits and d zeros: the C library's
    // text, without its cost.
    char digits[20];
    char* end = digits + sizeof digits;
    char* first = end;
    auto u = static_cast<std::uint64_t>(magnitude);
    for (; u >= 100; u /= 100) {
      first -= 2;
      std::memcpy(first, kDigitPairs + 2 * (u % 100), 2);
    }
    if (u >= 10) {
      first -= 2;
      std::memcpy(first, kDigitPairs + 2 * u, 2);
    } else if (u > 0) {
      *--first = static_cast<char>('0' + u);
    }
    lay_out(t, w, n, d, negative, first, static_cast<int>(end - first), nullptr);
    return;
  }
  char fixed[kFixedRoom];
  int len = std::snprintf(fixed, sizeof fixed, "%.*f", d, magnitude);
  if (len < 0 || static_cast<std::size_t>(len) >= sizeof fixed) len = 0;
  const char* point = static_cast<const char*>(std::memchr(fixed, '.', static_cast<std::size_t>(len)));
  int int_len = point != nullptr ? static_cast<int>(point - fixed) : len;
  const char* fraction = point != nullptr ? point + 1 : fixed + len;
  // A zero integer part counts as no integer digits at all.
  int p = (int_len == 1 && fixed[0] == '0') ? 0 : int_len;
  lay_out(t, w, n, d, negative, fixed, p, fraction);
}

NumberText format_number(double value, int width, int decimals) {
  NumberText out;
  out.length = columns_of(width);
  format_number_into(out.chars.data(), value, width, decimals);
  return out;
}

std::string_view trim_blanks(std::string_view text, bool both) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  std::size_t begin = 0;
  if (both) {
    while (begin < end && text[begin] == ' ') ++begin;
  }
  return text.substr(begin, end - begin);
}

bool read_plain_integer_scan(std::string_view text, double& value) {
  const char* p = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  if (size > 8) {
    // Whole words of blanks in front; then the last eight characters hold
    // the rest when it fits, blanks in front of it.
    while (size - i > 8 && plain_detail::load8(p + i) == plain_detail::kBlanks) i += 8;
    if (size - i <= 8) return plain_detail::plain_word(plain_detail::load8(p + size - 8), value);
  }
  while (i < size && p[i] == ' ') ++i;
  const bool negative = i < size && p[i] == '-';
  if (negative) ++i;
  if (i == size || size - i > 15) return false;
  std::uint64_t whole = 0;
  for (; i < size; ++i) {
    if (!is_digit(p[i])) return false;
    whole = whole * 10 + static_cast<std::uint64_t>(p[i] - '0');
  }
  // At most 15 digits: exact as a double, as read_decimal's own short path.
  const double v = static_cast<double>(whole);
  value = negative ? -v : v;
  return true;
}

double read_decimal(std::string_view text, std::size_t* used) {
  if (used != nullptr) *used = 0;
  std::size_t i = 0;
  const std::size_t size = text.size();
  while (i < size && is_white(text[i])) ++i;
  bool negative = false;
  if (i < size && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t digits_start = i;
  std::size_t int_digits = 0;
  while (i < size && is_digit(text[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < size && text[i] == '.') {
    std::size_t j = i + 1;
    while (j < size && is_digit(text[j])) ++j, ++frac_digits;
    if (int_digits + frac_digits > 0) i = j;
  }
  if (int_digits + frac_digits == 0) return 0.0;
  const std::size_t mantissa_end = i;
  long exponent = 0;
  if (i < size && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool exp_negative = false;
    if (j < size && (text[j] == '+' || text[j] == '-')) {
      exp_negative = text[j] == '-';
      ++j;
    }
    if (j < size && is_digit(text[j])) {
      while (j < size && is_digit(text[j])) {
        if (exponent < 1000000) exponent = exponent * 10 + (text[j] - '0');
        ++j;
      }
      if (exp_negative) exponent = -exponent;
      i = j;
    }
  }
  if (used != nullptr) *used = i;
  if (i == mantissa_end && int_digits + frac_digits <= 15 && frac_digits <= 22) {
    // At most 15 digits and no exponent: the digits as a whole number are
    // exact, and so is 10^frac_digits, so their quotient is the correctly
    // rounded value, the one the full conversion gives.
    std::uint64_t whole = 0;
    for (std::size_t k = digits_start; k < mantissa_end; ++k) {
      if (text[k] != '.') whole = whole * 10 + static_cast<std::uint64_t>(text[k] - '0');
    }
    double value = static_cast<double>(whole) / kPowersOfTen[frac_digits];
    return negative ? -value : value;
  }
  double value = 0.0;
  auto [end, ec] = std::from_chars(text.data() + digits_start, text.data() + i, value, std::chars_format::general);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the position of the first
    // significant digit tells which.
    long lead = 0;
    bool found = false;
    for (std::size_t k = digits_start; k < mantissa_end; ++k) {
      if (text[k] == '.') continue;
      if (text[k] != '0') {
        found = true;
        break;
      }
      ++lead;
    }
    long magnitude = static_cast<long>(int_digits) - lead - 1 + exponent;
    value = (found && magnitude > 0) ? HUGE_VAL : 0.0;
  } else if (ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

}  // namespace zolt::common
