// Numbers as text and back, the same everywhere: the fixed-width formatter
// behind numeric fields, database fields and keys; the blank trimmer; and
// the one decimal reader (no locale, no hexadecimal, no "inf"/"nan") that
// VALUE, the numeric editor and the database's field and key reading share.
// Nothing here allocates.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zolt::common {

inline constexpr int kFormatMax = 128;  // widest text format_number writes

// The text of one format_number call; it owns its characters.
struct NumberText {
  std::array<char, kFormatMax + 1> chars{};  // NUL-terminated
  int length = 0;
  std::string_view view() const { return {chars.data(), static_cast<std::size_t>(length)}; }
};

// format_number: `value` right-aligned in exactly |width| characters (at
// most 128) with `decimals` places (at most 15, and at most |width| - 1)
// after a point in a fixed column. Values below 1 get no leading zero when
// there is no room for it ("-.50"); a value that does not fit, infinity and
// NaN give |width| asterisks. Rounding is the C library's (ties to even on
// exact binary ties); -0.0 and values rounding to zero from above print as
// zero without a sign.
NumberText format_number(double value, int width, int decimals);
// The same text written straight into `target` (exactly |width| characters,
// at most 128, no NUL), as a field takes it.
void format_number_into(char* target, double value, int width, int decimals);

// trim_blanks: `text` without its trailing blanks, and without its leading
// blanks too when `both` is set. Only the space character counts.
std::string_view trim_blanks(std::string_view text, bool both);

// Reads the decimal number that `text` begins with: optional white space,
// an optional sign, digits with an optional point (".5" counts, a lone "."
// does not), an optional exponent (e or E, optional sign, digits). Reading
// stops at the first character that does not fit. Returns 0 when there is
// no number; *used (when given) receives the characters taken, 0 then.
// Magnitudes beyond the double range give infinity, tiny ones 0.
double read_decimal(std::string_view text, std::size_t* used = nullptr);

// read_plain_integer (below): the quick way through a field that holds a
// whole number as fields mostly do: blanks, an optional '-', then 1 to 15
// digits up to the end of `text`. True with the value read_decimal gives
// for the same text; false (value untouched) for anything else, which
// read_decimal then reads. A text of four to eight characters is read as
// one word, in line; the others by read_plain_integer_scan.
bool read_plain_integer_scan(std::string_view text, double& value);

namespace plain_detail {

inline constexpr std::uint64_t kBlanks = 0x2020202020202020u;

inline std::uint64_t load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

inline std::uint64_t load4(const char* p) {
  std::uint32_t x;
  std::memcpy(&x, p, 4);
  return x;
}

// Eight characters as one little-endian word (the first in the lowest
// byte): blanks, an optional '-', then digits to the end. True with the
// value for that text; false for anything else.
inline bool plain_word(std::uint64_t x, double& value) {
  const std::uint64_t marks = x ^ kBlanks;
  if (marks == 0) return false;  // blanks only
  // The bits from the first character that is no blank, then past a '-'.
  int from = std::countr_zero(marks) & ~7;
  const bool negative = ((x >> from) & 0xFF) == '-';
  from += negative ? 8 : 0;
  if (from == 64) return false;  // a lone '-'
  const std::uint64_t keep = ~std::uint64_t{0} << from;
  // Every byte kept '0' to '9': its high half 3, and still 3 after adding 6
  // (the blanks and the '-' in front carry nothing into it).
  const std::uint64_t halves = (x & 0xF0F0F0F0F0F0F0F0u) | (((x + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4);
  if (((halves ^ 0x3333333333333333u) & keep) != 0) return false;
  // Eight digits (zeros in front) to their number in three steps of pairs.
  std::uint64_t v = x & 0x0F0F0F0F0F0F0F0Fu & keep;
  v = (v * 2561) >> 8;
  v = ((v & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  v = ((v & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
  const double whole = static_cast<double>(static_cast<std::int64_t>(v));  // below 10^8
  value = negative ? -whole : whole;
  return true;
}

}  // namespace plain_detail

inline bool read_plain_integer(std::string_view text, double& value) {
  const char* p = text.data();
  const std::size_t size = text.size();
  if (size == 8) return plain_detail::plain_word(plain_detail::load8(p), value);
  if (size < 4 || size > 8) return read_plain_integer_scan(text, value);
  // The text right-aligned in one word behind blanks: its first four and
  // its last four characters (they overlap below eight).
  const std::uint64_t x = (plain_detail::load4(p + size - 4) << 32) | (plain_detail::load4(p) << (8 * (8 - size))) |
                          (plain_detail::kBlanks >> (8 * size - 1) >> 1);
  return plain_detail::plain_word(x, value);
}

}  // namespace zolt::common
