// Numbers as text and back, the same everywhere: the fixed-width formatter
// behind numeric fields, database fields and keys; the blank trimmer; and
// the one decimal reader (no locale, no hexadecimal, no "inf"/"nan") that
// VALUE, the numeric editor and the database's field and key reading share.
// Nothing here allocates.
#pragma once

#include <array>
#include <cstddef>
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

// read_plain_integer: the quick way through a field that holds a whole
// number as fields mostly do: blanks, an optional '-', then 1 to 15 digits
// up to the end of `text`. True with the value read_decimal gives for the
// same text; false (value untouched) for anything else, which read_decimal
// then reads.
bool read_plain_integer(std::string_view text, double& value);

}  // namespace zolt::common
