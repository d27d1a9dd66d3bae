#include "common/number_format.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace zolt::common {
namespace {

// What the fixed-width text must be, derived from the C library's own
// "%*.*f": the printf text when it fits the width; when it is too wide only
// because of a zero integer part, the same text without that zero ("-.50");
// otherwise asterisks. -0.0 prints as zero.
std::string expected_fixed(double v, int w, int decimals) {
  // The same limits as in format_number: no more than 15 decimals, and one column kept for the
  // point.
  int d = 0;
  if (decimals > 0) d = std::min({decimals, 15, w - 1});
  if (v == 0.0) v = 0.0;  // drops the sign of -0.0
  char buf[512];
  std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
  std::string s = buf;
  // The printf width is only a minimum, so a longer result means the value did not fit.
  if (static_cast<int>(s.size()) == w) return s;
  std::string t = s.substr(s.find_first_not_of(' '));
  std::size_t zero = t[0] == '-' ? 1 : 0;
  // Only a lone zero before the point or the end may go: "-0.50" in width 4 becomes "-.50", while
  // "10.50" keeps its digits.
  if (t[zero] == '0' && (zero + 1 == t.size() || t[zero + 1] == '.')) {
    t.erase(zero, 1);
    if (static_cast<int>(t.size()) <= w) return std::string(static_cast<std::size_t>(w) - t.size(), ' ') + t;
  }
  return std::string(static_cast<std::size_t>(w), '*');
}

TEST(FormatNumber, AgreesWithThePrintfOfTheCLibrary) {
  const double values[] = {0.0,     -0.0,        0.5,      -0.5,     0.004,   -0.004,  0.125,    0.375,
                           1.0,     -1.0,        9.995,    -9.995,   99.5,    100.5,   123.456,  -123.456,
                           2.5,     3.5,         1.0 / 3,  -2.0 / 3, 1e6,     -1e6,    1e-10,    123456789.123,
                           1e15,    -1e15,       1e20,     1e300,    DBL_MAX, -DBL_MAX, 5e-324,  0.0049999,
                           0.995,   -0.995,      12345.678, 65535,   4294967295.0, 0.05, -0.05, 7.0,
                           // whole numbers where the sign or the last digit just fits, and around 2^53
                           9.0,     -9.0,        10.0,     -10.0,    99.0,    -99.0,   12345678.0, -1234567.0,
                           9007199254740991.0, -9007199254740991.0, 9007199254740992.0, 9007199254740994.0};
  const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 20, 34, 128};
  const int decimals[] = {-3, 0, 1, 2, 3, 4, 15, 16, 40};
  int checked = 0;
  for (double v : values) {
    for (int w : widths) {
      for (int d : decimals) {
        if (w == 1 && d > 0) continue;  // no room for a digit before the point: below
        std::string want = expected_fixed(v, w, d);
        EXPECT_EQ(format_number(v, w, d).view(), want) << "value " << v << " width " << w << " decimals " << d;
        EXPECT_EQ(format_number(v, -w, d).view(), want) << "negative width " << -w;
        // Written into a field: the same characters and not one more.
        std::string field(static_cast<std::size_t>(w) + 1, '#');
        format_number_into(field.data(), v, w, d);
        EXPECT_EQ(field, want + "#") << "into a field: value " << v << " width " << w << " decimals " << d;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

TEST(FormatNumber, EdgeCases) {
  EXPECT_EQ(format_number(-0.5, 4, 2).view(), "-.50");
  EXPECT_EQ(format_number(0.5, 4, 2).view(), "0.50");
  EXPECT_EQ(format_number(123456, 5, 0).view(), "*****");
  EXPECT_EQ(format_number(-0.0, 4, 2).view(), "0.00");
  // The sign comes from the value before rounding, so it stays although the digits shown are all
  // zero.
  EXPECT_EQ(format_number(-0.004, 4, 2).view(), "-.00");
  EXPECT_EQ(format_number(0.125, 5, 2).view(), " 0.12");  // exact tie: to even
  EXPECT_EQ(format_number(12.0, 8, 2).view(), "   12.00");
  EXPECT_EQ(format_number(7, 8, 2).view(), "    7.00");
  EXPECT_EQ(format_number(std::numeric_limits<double>::infinity(), 6, 2).view(), "******");
  EXPECT_EQ(format_number(-std::numeric_limits<double>::infinity(), 3, 0).view(), "***");
  EXPECT_EQ(format_number(std::nan(""), 4, 1).view(), "****");
  EXPECT_EQ(format_number(5, 0, 2).view(), "");
  // Width 1 with decimals: the point takes the only column.
  EXPECT_EQ(format_number(0.3, 1, 2).view(), ".");
  // The point leaves no integer column, so the digit 3 cannot be placed.
  EXPECT_EQ(format_number(3, 1, 2).view(), "*");
  // The decimal point with no integer column (decimals = width - 1).
  EXPECT_EQ(format_number(0.25, 3, 2).view(), ".25");
  // Unlike 0.25 above, this needs a fourth column for the sign.
  EXPECT_EQ(format_number(-0.25, 3, 2).view(), "***");
  // Negative one-column integers: the sign replaces the zero.
  EXPECT_EQ(format_number(-0.4, 1, 0).view(), "-");
  EXPECT_EQ(format_number(-4, 1, 0).view(), "*");
  // At most 128 characters and 15 decimals.
  EXPECT_EQ(format_number(1, 500, 0).length, 128);
  // 15 decimals and the point leave 18 integer columns, 17 of them blank.
  EXPECT_EQ(format_number(1.5, 34, 16).view(), std::string(17, ' ') + "1.500000000000000");
  EXPECT_EQ(format_number(DBL_MAX, 128, 2).view(), std::string(128, '*'));
}

TEST(TrimBlanks, RemovesSpacesOnly) {
  EXPECT_EQ(trim_blanks("  ab c  ", false), "  ab c");
  EXPECT_EQ(trim_blanks("  ab c  ", true), "ab c");
  EXPECT_EQ(trim_blanks("    ", true), "");
  EXPECT_EQ(trim_blanks("    ", false), "");
  // A tab counts as text, so only the space at the end goes.
  EXPECT_EQ(trim_blanks("\tx\t ", true), "\tx\t");
  EXPECT_EQ(trim_blanks("", true), "");
}

TEST(ReadDecimal, Grammar) {
  struct Case {
    const char* text;
    double value;
    std::size_t used;
  } cases[] = {
      {" -12.5e1xyz", -125, 8}, {"abc", 0, 0},   {".5", 0.5, 2},  {".", 0, 0},     {"-.", 0, 0},
      {"5.", 5, 2},             {"1e", 1, 1},    {"1e+", 1, 1},   {"1e+2", 100, 4}, {"+3", 3, 2},
      {"0x10", 0, 1},           {"inf", 0, 0},   {"nan", 0, 0},   {"1,5", 1, 1},    {"\t\n 7", 7, 4},
      {"", 0, 0},               {"   ", 0, 0},   {"-0", 0, 2},    {"00012", 12, 5}, {"1.2.3", 1.2, 3},
      {"2E-3", 0.002, 4},       {"- 5", 0, 0},
  };
  for (const Case& c : cases) {
    // 99 matches no expected count, so a reader that left the count unset on failure would be
    // caught.
    std::size_t used = 99;
    EXPECT_EQ(read_decimal(c.text, &used), c.value) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
  }
  // From here on the values lie outside the double range, where read_decimal must itself decide
  // between infinity and zero.
  EXPECT_EQ(read_decimal("1e400"), HUGE_VAL);
  EXPECT_EQ(read_decimal("-1e400"), -HUGE_VAL);
  EXPECT_EQ(read_decimal("1e-400"), 0.0);
  EXPECT_EQ(read_decimal("0.000000000000000000001e-400"), 0.0);
  // A long integer part does not mean overflow: 33 digits with exponent -400 give a magnitude of
  // 33 - 1 - 400 = -368, so zero.
  EXPECT_EQ(read_decimal("123456789012345678901234567890123e-400"), 0.0);
}

TEST(ReadDecimal, RoundsLikeStrtod) {
  const char* texts[] = {"0.1", "3.14159265358979323846", "123456789012345678901234567890", "1e308", "2.2250738585072014e-308",
                         "4.9e-324", "9007199254740993", "0.30000000000000004", "1.7976931348623157e308", "12.5e-3",
                         // fifteen digits and fewer, and just past them
                         "999999999999999", "9999999999999999", "99999999.9999999", "0.123456789012345",
                         "0.000000000000000000001", "0.0000000000000000000001", "-12345678.25", "   42.10",
                         "4503599627370497.5"};
  for (const char* t : texts) EXPECT_EQ(read_decimal(t), std::strtod(t, nullptr)) << t;
}

// The short way takes only blanks, a minus and up to 15 digits to the end,
// and then gives read_decimal's value to the bit (the sign of zero too).
TEST(ReadPlainInteger, TakesOnlyWholeNumbersAndAgreesWithReadDecimal) {
  struct Case {
    const char* text;
    bool taken;
  } cases[] = {
      {"   12345", true}, {"0", true},         {"-0", true},     {"  -7", true},  {"000000000000042", true},
      {"999999999999999", true}, {"-999999999999999", true},     {"9999999999999999", false},
      {"", false},       {"   ", false},      {"-", false},     {" - 5", false}, {"+5", false},
      {" 12 ", false},   {"1.5", false},      {"  1.", false},  {"1e3", false},  {"\t12", false},
      {"12a", false},    {"--1", false},
  };
  for (const Case& c : cases) {
    double value = 123.0;
    std::string_view text(c.text);
    EXPECT_EQ(read_plain_integer(text, value), c.taken) << c.text;
    if (c.taken) {
      double slow = read_decimal(text);
      EXPECT_EQ(value, slow) << c.text;
      EXPECT_EQ(std::signbit(value), std::signbit(slow)) << c.text;
    } else {
      EXPECT_EQ(value, 123.0) << c.text;
    }
  }
  // A field with a NUL in it is not a plain number (field text ends there).
  double value = 0.0;
  EXPECT_FALSE(read_plain_integer(std::string_view("12\0" "34", 5), value));
}

// Every text of up to six characters from blanks, signs, digits and their
// neighbours in the character set (and one byte above 127), and longer
// texts of blanks, a sign and digits with one character changed: taken
// exactly when the text is blanks, an optional '-' and 1 to 15 digits, and
// then with read_decimal's value.
TEST(ReadPlainInteger, AgreesWithTheGrammarForEveryShortTextAndLongFields) {
  const std::regex plain(" *-?[0-9]{1,15}");
  const char alphabet[] = {' ', '-', '0', '9', '5', '/', ':', '+', '\xB9'};
  auto check = [&](const std::string& text) {
    double value = 123.0;
    const bool taken = read_plain_integer(text, value);
    ASSERT_EQ(taken, std::regex_match(text, plain)) << '"' << text << '"';
    if (taken) {
      double slow = read_decimal(text);
      ASSERT_EQ(value, slow) << '"' << text << '"';
      ASSERT_EQ(std::signbit(value), std::signbit(slow)) << '"' << text << '"';
    }
  };
  std::string text;
  for (std::size_t length = 1; length <= 6; ++length) {
    std::vector<std::size_t> at(length, 0);
    for (;;) {
      text.clear();
      for (std::size_t k : at) text += alphabet[k];
      check(text);
      std::size_t k = 0;
      while (k < length && ++at[k] == sizeof alphabet) at[k++] = 0;
      if (k == length) break;
    }
  }
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    const std::size_t blanks = rng() % 20, digits = rng() % 18;
    text.assign(blanks, ' ');
    if (rng() % 3 == 0) text += '-';
    for (std::size_t k = 0; k < digits; ++k) text += static_cast<char>('0' + rng() % 10);
    if (text.empty()) continue;
    if (rng() % 2 == 0) text[rng() % text.size()] = alphabet[rng() % sizeof alphabet];
    check(text);
  }
}

}  // namespace
}  // namespace zolt::common
