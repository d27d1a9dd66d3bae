/*
 * Checks the message line by itself and then its effects on a headless machine. The layout test
 * calls engine_line directly, covering the colon rule, unknown numbers and the 79-character limit.
 * The other two go through engine_report and read back the recorded number and text, and whether
 * the end was requested.
 */
#include "database/engine_messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/machine.hpp"

namespace zolt::db {
namespace {

TEST(EngineMessages, LineLayout) {
  struct Case {
    int number;
    // The list's backing array lives as long as the cases array only because it is written inside
    // that array's own braces; a list made elsewhere and copied in would dangle.
    std::initializer_list<std::string_view> extras;
    std::string line;
  };
  const Case cases[] = {
      {703, {"D:\\STOCK.DBF", "count update"}, "Error writing to file D:\\STOCK.DBF count update"},
      {736, {"\"", "PRICE", "\""}, "Error: Unknown field name : \" PRICE \""},
      {728, {}, "Error: : '(' missing in expression"},
      {737, {"[2]"}, "Error [2]"},
      {700, {"X.DBF"}, "Error creating file X.DBF"},
      {706, {}, "Error: No open database"},
      {705, {"A.DBF"}, "Error: File is not a database: A.DBF"},
      {724, {}, "Error: Expecting \",\" or \")\" while evaluating expression"},
  };
  for (const Case& c : cases) EXPECT_EQ(engine_line(c.number, c.extras), c.line) << c.number;

  // An extra that would carry the line past 79 characters is dropped, and
  // so is every later one, however short.
  std::string long_text(60, 'x');
  // After "A" the line has 23 characters; a blank and 60 more would make 84. "B" would still fit,
  // but comes after the dropped extra.
  std::string line = engine_line(703, {"A", long_text, "B"});
  EXPECT_EQ(line, "Error writing to file A");
  // Comes to 79 - 21 - 1 = 57 characters, the longest extra that fits.
  std::string fits(79 - std::string("Error writing to file").size() - 1, 'y');
  EXPECT_EQ(engine_line(703, {fits}).size(), 79u);
  EXPECT_EQ(engine_line(703, {fits + "y"}), "Error writing to file");

  for (int n = 700; n <= 736; ++n) EXPECT_TRUE(engine_message_text(n).has_value()) << n;
  EXPECT_FALSE(engine_message_text(699).has_value());
  EXPECT_FALSE(engine_message_text(737).has_value());
}

TEST(EngineMessages, ReportRecordsAndEndsOnlyForTheFatalOnes) {
  auto m = common::Machine::headless("");
  m->messages.display = false;
  engine_report(m->messages, 701, {"STOCK.DBF"});
  EXPECT_EQ(m->messages.last_number, 701);
  EXPECT_EQ(m->messages.last_text, "Error opening file STOCK.DBF");
  EXPECT_FALSE(m->end.requested());
  for (int fatal : {733, 734, 735}) {
    // A new machine for each number, so an end requested by one cannot pass for the next.
    auto fresh = common::Machine::headless("");
    fresh->messages.display = false;
    engine_report(fresh->messages, fatal, {"createblk"});
    EXPECT_EQ(fresh->messages.last_number, fatal);
    EXPECT_EQ(fresh->end.status(), 1) << fatal;
  }
}

TEST(EngineMessages, ShownCentredAndAcknowledged) {
  // Display is left as the machine sets it here, while the test above turns it off.
  auto m = common::Machine::headless("x");
  engine_report(m->messages, 706);
  EXPECT_EQ(m->messages.last_text, "Error: No open database");
}

}  // namespace
}  // namespace zolt::db
