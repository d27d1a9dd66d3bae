#include "common/number_format.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace zolt::common {
namespace {

// What the fixed-width text must be, derived from the C library's own
// "%*.*f": the printf text when it fits the width; when it is too wide only
// because of a zero integer part, the same text without that zero ("-.50");
// otherwise asterisks. -0.0 prints as zero.
std::string expected_fixed(double v, int w, int decimals) {
  int d = 0;
  if (decimals > 0) d = std::min({decimals, 15, w - 1});
  if (v == 0.0) v = 0.0;  // drops the sign of -0.0
  char buf[512];
  std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
  std::string s = buf;
  if (static_cast<int>(s.size()) == w) return s;
  std::string t = s.substr(s.find_first_not_of(' '));
  std::size_t zero = t[0] == '-' ? 1 : 0;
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
                           0.995,   -0.995,      12345.678, 65535,   4294967295.0, 0.05, -0.05, 7.0};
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
  EXPECT_EQ(format_number(3, 1, 2).view(), "*");
  // The decimal point with no integer column (decimals = width - 1).
  EXPECT_EQ(format_number(0.25, 3, 2).view(), ".25");
  EXPECT_EQ(format_number(-0.25, 3, 2).view(), "***");
  // Negative one-column integers: the sign replaces the zero.
  EXPECT_EQ(format_number(-0.4, 1, 0).view(), "-");
  EXPECT_EQ(format_number(-4, 1, 0).view(), "*");
  // At most 128 characters and 15 decimals.
  EXPECT_EQ(format_number(1, 500, 0).length, 128);
  EXPECT_EQ(format_number(1.5, 34, 16).view(), std::string(17, ' ') + "1.500000000000000");
  EXPECT_EQ(format_number(DBL_MAX, 128, 2).view(), std::string(128, '*'));
}

TEST(TrimBlanks, RemovesSpacesOnly) {
  EXPECT_EQ(trim_blanks("  ab c  ", false), "  ab c");
  EXPECT_EQ(trim_blanks("  ab c  ", true), "ab c");
  EXPECT_EQ(trim_blanks("    ", true), "");
  EXPECT_EQ(trim_blanks("    ", false), "");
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
    std::size_t used = 99;
    EXPECT_EQ(read_decimal(c.text, &used), c.value) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
  }
  EXPECT_EQ(read_decimal("1e400"), HUGE_VAL);
  EXPECT_EQ(read_decimal("-1e400"), -HUGE_VAL);
  EXPECT_EQ(read_decimal("1e-400"), 0.0);
  EXPECT_EQ(read_decimal("0.000000000000000000001e-400"), 0.0);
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

}  // namespace
}  // namespace zolt::common
