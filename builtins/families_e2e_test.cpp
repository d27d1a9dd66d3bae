// The string, array, date and financial built-ins as an application uses
// them: a listing written to a scratch directory and run by ZoltRT headless,
// its results read from the final screen frame (DISPLAY) and the message log.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/expr_builder.hpp"
#include "format/listing_writer.hpp"
#include "testing/test_process.hpp"

namespace zolt::builtins {
namespace {

using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

// The helpers build expressions as token sequences, so calls nest by passing one builder as an
// argument of another. The tests assemble listing lines from them instead of parsing source text.
common::ExprBuilder n(double v) { return common::ExprBuilder().number(v); }
common::ExprBuilder t(std::string_view s) { return common::ExprBuilder().text(s); }
common::ExprBuilder call(std::string_view name, std::initializer_list<common::ExprBuilder> args) {
  return common::ExprBuilder().call(name, args);
}
// A line that shows the text of `e` and moves to the next screen line.
format::ListingLine show(const common::ExprBuilder& e) {
  // The + joins text, so `e` has to be a text expression; the tests wrap numeric results in
  // STRING$ first. Each show takes up one screen row, which is why the row numbers in the checks
  // count show lines only.
  return format::condition_line(call("DISPLAY", {common::ExprBuilder().append(e).op(format::Tok::Plus).text("\\n")}).finish());
}
// ERwatch(0) turns off the display of messages, so an error raised on a later line does not
// disturb the rows being checked. The message still reaches the log.
format::ListingLine quiet() { return format::condition_line(call("ERwatch", {n(0)}).finish()); }
// Evaluates `e` for its effect alone, such as switching a mode; nothing is shown, so no row is
// used.
format::ListingLine check(const common::ExprBuilder& e) { return format::condition_line(e.finish()); }

struct Families : ::testing::Test {
  // Runs Main Program made of `lines`; returns the final frame.
  std::string run(std::vector<format::ListingVariable> vars, std::vector<format::ListingLine> lines,
                  std::map<std::string, std::string> env = {}) {
    format::ListingDescription d;
    d.variables = std::move(vars);
    d.rules = {{"Main Program", 0, 0, std::move(lines)}};
    // Done on the lines in their final place inside the description, before it is written out.
    assign_block_classes(d.rules[0].lines);
    write_file(dir / "app.zlt", write_listing(d));
    // These three are set after the caller's entries and replace any of the same name.
    env["ZOLT_KEYS"] = "";
    env["ZOLT_SCREEN"] = dir / "screen.txt";
    env["ZOLT_LOG"] = dir / "log.txt";
    // Kept in the fixture so that a test can check the exit status and print the error output. The
    // program starts in the scratch directory, where the bare name "app" stands for app.zlt.
    result = run_process({std::string(ZOLT_BIN_DIR) + "/ZoltRT", "app"}, env, dir.path);
    return read_file(dir / "screen.txt");
  }
  // Meaningful only after run(), which has the program write the log.
  std::string log() { return read_file(dir / "log.txt"); }
  // The frame's row `r` without trailing blanks.
  static std::string row(const std::string& frame, int r) {
    std::size_t begin = 0;
    for (int i = 0; i < r; ++i) begin = frame.find('\n', begin) + 1;
    // On a last row without a newline the count becomes huge, and substr cuts it to the end of the
    // frame.
    std::string line = frame.substr(begin, frame.find('\n', begin) - begin);
    // A blank row finds no such character: npos + 1 is 0, which gives an empty string.
    return line.substr(0, line.find_last_not_of(' ') + 1);
  }
  TempDir dir;
  ProcessResult result;
};

TEST_F(Families, Strings) {
  std::string frame = run(
      {{"S", 1, {}, 0, 0}},
      {
          format::assignment_line(common::ExprBuilder().text_var(0).assign().append(
              call("UPPER$", {call("MID$", {t("hello world"), n(6), n(5)})})).op(format::Tok::Plus).append(call("SUFFIX$", {n(23)})).finish()),
          show(common::ExprBuilder().text_var(0)),
          show(call("REPLACE$", {t("ABCDEF"), n(2), n(2), t("xyz")})),
          show(call("STRING$", {call("FIND", {t("lo"), t("HELLO")}), n(0), n(0)})),
          check(call("EXACT", {n(1)})),
          show(call("STRING$", {call("FIND", {t("lo"), t("HELLO")}), n(0), n(0)})),
          show(call("SOUNDEX$", {t("Tymczak")}) .op(format::Tok::Plus).append(call("TRIM$", {t("  x  "), n(0)}))),
          show(call("STRING$", {call("VALUE", {t(" -12.5e1xyz")}), n(8), n(2)})),
          show(call("IIF$", {common::ExprBuilder().text("abc").op(format::Tok::Equal).text("ABC"), t("same"), t("differ")})),
      });
  EXPECT_EQ(result.status, 0) << result.err;
  // MID$ counts from 0: offset 6 of "hello world" is the w.
  EXPECT_EQ(row(frame, 0), "WORLD23rd");
  EXPECT_EQ(row(frame, 1), "ABxyzEF");
  // FIND ignores case at first and finds "lo" at offset 3 of "HELLO". After EXACT(1) the same call
  // gives -1.
  EXPECT_EQ(row(frame, 2), "3");
  EXPECT_EQ(row(frame, 3), "-1");
  // m gives 5, the neighbours c and z share one 2, and k after the vowel gives another 2.
  EXPECT_EQ(row(frame, 4), "T522x");
  // VALUE stops at the x, having read -12.5e1 = -125; width 8 with 2 decimals adds one leading
  // blank.
  EXPECT_EQ(row(frame, 5), " -125.00");
  EXPECT_EQ(row(frame, 6), "differ");  // EXACT is still on
}

TEST_F(Families, Arrays) {
  std::string frame = run(
      {{"A", 0x82, {3, 0, 0}, 0, 0}, {"T", 0x81, {4, 0, 0}, 0, 1}, {"X", 2, {}, 0, 2}},
      {
          format::assignment_line(common::ExprBuilder().num_element(0, {n(0)}).assign().number(4).finish()),
          format::assignment_line(common::ExprBuilder().num_element(0, {n(1)}).assign().number(8).finish()),
          format::assignment_line(common::ExprBuilder().num_element(0, {n(2)}).assign().number(6).finish()),
          format::assignment_line(common::ExprBuilder().text_element(1, {n(2)}).assign().text("x").finish()),
          show(call("STRING$", {call("ARsum", {common::ExprBuilder().whole_array(0, false), n(0), n(2)}), n(0), n(0)})),
          show(call("STRING$", {call("ARvar", {common::ExprBuilder().whole_array(0, false), n(0), n(2)}), n(0), n(0)})),
          show(call("STRING$", {call("ARmax", {common::ExprBuilder().whole_array(0, false), n(0), n(2)}), n(0), n(0)})),
          show(call("STRING$", {call("ARcount", {common::ExprBuilder().whole_array(1, true), n(0), n(3)}), n(0), n(0)})),
          show(call("STRING$", {call("ARsize", {common::ExprBuilder().whole_array(1, true), n(1)}), n(0), n(0)})),
          quiet(),
          format::assignment_line(common::ExprBuilder().num_var(2).assign().append(
              call("ARavg", {common::ExprBuilder().whole_array(0, false), n(2), n(1)})).finish()),
          check(call("ARinit", {common::ExprBuilder().whole_array(0, false)})),
          show(call("STRING$", {call("ARsum", {common::ExprBuilder().whole_array(0, false), n(0), n(2)}), n(0), n(0)})),
      });
  EXPECT_EQ(result.status, 0) << result.err;
  // 4 + 8 + 6.
  EXPECT_EQ(row(frame, 0), "18");
  // The variance divides by the number of elements: the mean is 6, so (4 + 4 + 0) / 3.
  EXPECT_EQ(row(frame, 1), "2.66667");
  EXPECT_EQ(row(frame, 2), "8");
  // Only element 2 of T was given a text, and ARcount leaves out the empty ones.
  EXPECT_EQ(row(frame, 3), "1");
  EXPECT_EQ(row(frame, 4), "4");
  // ARinit has set the elements back to 0. The row also shows that the program went on after the
  // error before it.
  EXPECT_EQ(row(frame, 5), "0");
  // From ARavg, whose first index 2 lies after its last index 1.
  EXPECT_EQ(log(), "500 Array bounds overflow\n");
}

TEST_F(Families, DatesInTheCountrysOrder) {
  std::string frame = run(
      {{"D", 2, {}, 0, 0}},
      {
          show(call("DTdate$", {call("DTdate", {n(2000), n(1), n(1)})})),
          show(call("DTday$", {call("DTdatevalue", {t("25.12.1992")})})),
          show(call("DTtime$", {call("DTtime", {n(8), n(5), n(3)})})),
          check(call("DTformat", {n(3), t("-"), t(".")})),
          show(call("DTdate$", {call("DTdatevalue", {t("1992-12-25")})})),
          check(call("DTsetdate", {call("DTdate", {n(2024), n(6), n(15)})})),
          check(call("DTsettime", {call("DTtime", {n(10), n(20), n(30)})})),
          show(call("DTdate$", {call("DTnow", {})})),
          show(call("STRING$", {call("DTdayofyear", {call("DTnow", {})}), n(0), n(0)})),
          show(call("STRING$", {call("DThourno", {call("DTnow", {})}), n(0), n(0)})),
      },
      {{"ZOLT_DATE", "DMY.:"}});
  EXPECT_EQ(result.status, 0) << result.err;
  // ZOLT_DATE sets the order and separators here, and DTdatevalue reads "25.12.1992" by the same
  // order.
  EXPECT_EQ(row(frame, 0), "01.01.2000");
  EXPECT_EQ(row(frame, 1), "Friday");
  EXPECT_EQ(row(frame, 2), "08:05:03");
  // After DTformat(3, ...) both reading and showing use year, month, day.
  EXPECT_EQ(row(frame, 3), "1992-12-25");
  EXPECT_EQ(row(frame, 4), "2024-06-15");
  // 2024 is a leap year: 31 + 29 + 31 + 30 + 31 = 152 days before June, plus 15. Day and hour do
  // not change in the few seconds the program may take after setting the clock.
  EXPECT_EQ(row(frame, 5), "167");
  EXPECT_EQ(row(frame, 6), "10");
  EXPECT_EQ(log(), "");
}

TEST_F(Families, Financial) {
  std::string frame = run(
      {{"X", 2, {}, 0, 0}},
      {
          show(call("STRING$", {call("PMT", {n(1000), n(0.01), n(12)}), n(8), n(2)})),
          show(call("STRING$", {call("FV", {n(100), n(0.1), n(2)}), n(0), n(0)})),
          show(call("STRING$", {call("SYD", {n(1000), n(100), n(3), n(1)}), n(0), n(0)})),
          show(call("STRING$", {call("RATE", {n(2000), n(1000), n(12)}), n(0), n(5)})),
          quiet(),
          format::assignment_line(common::ExprBuilder().num_var(0).assign().append(call("PV", {n(100), n(0), n(2)})).finish()),
          format::assignment_line(common::ExprBuilder().num_var(0).assign().append(call("TERM", {n(100), n(0), n(210)})).finish()),
          format::assignment_line(common::ExprBuilder().num_var(0).assign().append(call("PMT", {n(1000), n(0), n(12)})).finish()),
          show(call("STRING$", {common::ExprBuilder().num_var(0), n(0), n(0)})),
      });
  EXPECT_EQ(result.status, 0) << result.err;
  // 0.01 / (1 - 1.01^-12) * 1000, filled with blanks to width 8.
  EXPECT_EQ(row(frame, 0), "   88.85");
  EXPECT_EQ(row(frame, 1), "210");
  // (1000 - 100) * 3 / 6, the first of three years.
  EXPECT_EQ(row(frame, 2), "450");
  // 2^(1/12) - 1. With width 0 the 5 decimals asked for do not apply; they would give 0.05946.
  EXPECT_EQ(row(frame, 3), "0.0594631");
  // X holds the result of the last failed call, PMT at rate 0, because a failed check pushes 0.
  EXPECT_EQ(row(frame, 4), "0");
  // In the order of the calls: PV divides by the rate 0, TERM refuses a rate that is not positive,
  // and PMT finds 1 - 1^-12 = 0 as its denominator.
  EXPECT_EQ(log(), "506 Divide by zero\n511 Numeric value out of range\n506 Divide by zero\n");
}

}  // namespace
}  // namespace zolt::builtins
