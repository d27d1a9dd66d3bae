/*
 * Checks the conversions against known inputs and results, mostly at their edges: saturation,
 * length limits, fields too narrow for their value, and blank dates. Each test stands alone and
 * shares no fixture. The tables carry input and expected output side by side, and a failing row
 * prints its input.
 */
#include "database/conversions.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/dates.hpp"

namespace zolt::db {
namespace {

TEST(TextToNumber, IntegersAndDoubles) {
  struct Case {
    const char* text;
    std::int32_t value;
  } longs[] = {{"  42", 42}, {"-17x", -17}, {"+5", 5}, {"abc", 0}, {"", 0}, {"12.9", 12},
               {"2147483647", 2147483647}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {" - 3", 0}};
  for (const Case& c : longs) EXPECT_EQ(text_to_long(c.text), c.value) << c.text;
  // Only the first 127 characters are looked at.
  EXPECT_EQ(text_to_long(std::string(127, ' ') + "7"), 0);
  // The pair around the limit pins it exactly: a digit as character 127 is read, one as character
  // 128 is not.
  EXPECT_EQ(text_to_long(std::string(126, ' ') + "7"), 7);

  EXPECT_EQ(text_to_double(" .50"), 0.5);
  EXPECT_EQ(text_to_double("  -1.25E2"), -125);
  EXPECT_EQ(text_to_double("."), 0);
  EXPECT_EQ(text_to_double("12,5"), 12);
  EXPECT_EQ(text_to_double(std::string(49, ' ') + "7"), 0);  // at most 49 characters
  EXPECT_EQ(text_to_double(std::string(48, ' ') + "7"), 7);
}

TEST(LongToText, FixedWidths) {
  struct Case {
    std::int32_t value;
    int width;
    const char* text;
  } cases[] = {
      {42, 5, "   42"},  {42, -5, "00042"}, {-42, 3, "-42"}, {-420, 3, "***"}, {0, 3, "  0"},
      {0, -3, "000"},    {12345, 4, "****"}, {-5, -3, "***"}, {2147483647, 10, "2147483647"},
      {INT32_MIN, 11, "-2147483648"}, {INT32_MIN, 10, "**********"}, {7, 1, "7"}, {-7, 2, "-7"},
  };
  for (const Case& c : cases) {
    char buf[16];
    // The buffer is filled with a marker so that the character just behind the field shows an
    // overrun; the widest case, 11, leaves room for it in 16.
    std::memset(buf, '#', sizeof buf);
    long_to_text(c.value, buf, c.width);
    int w = c.width < 0 ? -c.width : c.width;
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(w)), c.text) << c.value << " " << c.width;
    EXPECT_EQ(buf[w], '#');  // never writes past the width
  }
}

TEST(ValueToText, KeysInMessages) {
  EXPECT_EQ(value_to_text(12.5, 'N'), "12.5");
  // The point stays because only trailing zeros are stripped.
  EXPECT_EQ(value_to_text(12, 'N'), "12.");
  EXPECT_EQ(value_to_text(-0.25, 'F'), "-0.25");
  EXPECT_EQ(value_to_text(2448682, 'D'), "19920229");
  EXPECT_EQ(value_to_text(format::BLANK_DATE, 'D'), "        ");
  EXPECT_EQ(value_to_text("SMITH"), "SMITH");
  EXPECT_EQ(value_to_text(std::string(70, 'x')), std::string(64, 'x'));
  EXPECT_EQ(value_to_text(std::string_view("AB\0CD", 5)), "AB");
}

TEST(NameComplete, DefaultExtensionAndCapitals) {
  EXPECT_EQ(name_complete("stock", "DBF"), "STOCK.DBF");
  // The point in the directory name must not pass for an extension.
  EXPECT_EQ(name_complete("c:\\db.x\\stock", "DBF"), "C:\\DB.X\\STOCK.DBF");
  EXPECT_EQ(name_complete("stock.old", "DBF"), "STOCK.OLD");
  EXPECT_EQ(name_complete("data/stock  ", ".NDX"), "DATA/STOCK.NDX");
  EXPECT_EQ(name_complete(std::string_view("abc\0def", 7), "DBF"), "ABC.DBF");
  // Long host paths are kept whole rather than cut to another file's name.
  std::string deep = "/tmp/" + std::string(100, 'd') + "/stock";
  // The four extra characters are ".DBF"; nothing of the path is lost.
  EXPECT_EQ(name_complete(deep, "DBF").size(), deep.size() + 4);
}

}  // namespace
}  // namespace zolt::db
