// ZoltRT itself running an order form: a dialog with a text, a number, a
// check box, a radio group and a toggle, then a summary screen showing what
// was stored. Once headless with a key script, once in a real terminal.
#include <gtest/gtest.h>

#include "testing/test_process.hpp"
#include "testing/tmux_driver.hpp"
#include "testing/screen_test_app.hpp"

namespace zolt::screens::testing {
namespace {

using zolt::testing::screen;
using zolt::testing::field;
using zolt::testing::num_var;
using zolt::testing::text_var;

using zolt::testing::tmux::shell_quote;
using zolt::testing::tmux::TmuxDriver;

// The values match each variable's position in the listing below. Being unscoped, they convert
// directly to the slot numbers that num_var and text_var take.
enum Slot : std::uint16_t { NAME, AMOUNT, PAID, SIZE, COLOUR };

// Leaves order.zlt and order.scr in dir under one stem, because the tests start ZoltRT with the
// path dir/order and no extension.
void write_order_app(const std::string& dir) {
  format::ListingDescription d;
  d.variables = {{"NAME$", 1, {}, 0, NAME},
                 {"AMOUNT", 2, {}, 0, AMOUNT},
                 {"PAID", 2, {}, 0, PAID},
                 {"SIZE", 2, {}, 0, SIZE},
                 {"COLOUR$", 1, {}, 0, COLOUR}};
  d.rules = {{"Main Program", 0, 0, {screen_line(format::ScreenMode::Dialog, 1), screen_line(format::ScreenMode::Show, 2)}}};
  assign_block_classes(d.rules[0].lines);

  // The block covers page rows 4 to 12. The top and bottom edges fill the width exactly (1 + 58 +
  // 1 = 60), and the shorter rows are padded with blanks, so they have no right edge. The space
  // after each \xBA also ends the escape: a letter A to F placed directly behind it would be read
  // as another hex digit.
  format::ScreenBlock order = screen("Order", 10, 4, 60, 9,
                             {"\xC9" + std::string(58, '\xCD') + "\xBB", "\xBA Order", "\xBA Name:", "\xBA Amount:",
                              "\xBA Paid:", "\xBA Size:         Small", "\xBA               Large", "\xBA Colour:",
                              "\xC8" + std::string(58, '\xCD') + "\xBC"});
  format::ScreenFieldRecord amount = field(2, 22, 7, 8, num_var(AMOUNT), format::kFieldRightAlign);
  amount.decimals = 2;
  format::ScreenFieldRecord size = field(5, 22, 9, 3, num_var(SIZE));
  // Stored less one, like the width: 1 gives two rows, 9 and 10, beside the labels Small and
  // Large. The field's three columns, 22 to 24, end just before the blank at 25 and the labels at
  // 26.
  size.height_m1 = 1;
  format::ScreenFieldRecord colour = field(3, 22, 11, 6, text_var(COLOUR));
  colour.options = {"Red", "Blue"};
  // The order here is the order in which Tab visits the fields; the key scripts below depend on
  // it.
  order.fields = {field(2, 22, 6, 12, text_var(NAME)), amount, field(4, 22, 8, 3, num_var(PAID)), size, colour};

  format::ScreenBlock summary = screen("Summary", 10, 16, 40, 3, {"Summary"});
  format::ScreenFieldRecord total = field(1, 25, 17, 8, num_var(AMOUNT), format::kFieldRightAlign);
  total.decimals = 2;
  // On row 17 the fields take columns 12-23, 25-32, 34-35 and 37-38, with blanks between them. The
  // headless test compares that whole span, so moving a field changes its expected string.
  summary.fields = {field(1, 12, 17, 12, text_var(NAME)), total, field(1, 34, 17, 2, num_var(PAID)),
                    field(1, 37, 17, 2, num_var(SIZE)), field(1, 12, 18, 6, text_var(COLOUR))};

  zolt::testing::write_file(dir + "/order.zlt", write_listing(d));
  // The rule refers to screens by position counted from 1, so order has to come before summary.
  zolt::testing::write_file(dir + "/order.scr", format::write_screen_file({{order, summary}}));
}

// The script fills the fields in Tab order: the blank ticks Paid, l picks Large by its first
// letter, Right moves Colour to Blue and Enter ends the dialog. <Snap> then records the summary,
// and x ends its wait.
TEST(ZoltRTScreens, AnOrderFormHeadless) {
  zolt::testing::TempDir dir;
  write_order_app(dir.path);
  const std::string frames = dir / "frames.txt";
  auto r = zolt::testing::run_process({std::string(ZOLT_BIN_DIR) + "/ZoltRT", dir / "order"},
                                      {{"ZOLT_KEYS", "Ann<Tab>7.25<Tab> <Tab>l<Tab><Right><Enter><Snap>x"},
                                       {"ZOLT_SCREEN", frames}});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string text = zolt::testing::read_file(frames);
  // The frame at the summary's wait and the final one.
  std::vector<std::string> lines;
  // nl gets its value in the condition, before the body or the step reads it. Text after the last
  // newline would not be counted as a line.
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(text.substr(at, nl - at));
  }
  // Two frames of 25 rows, each followed by an empty line: 2 × 26 = 52. It is an ASSERT because
  // the checks below index into lines.
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_EQ(lines[16].substr(10, 7), "Summary");
  // Columns 12 to 38: the name padded to 12, a blank, the amount right-aligned in 8, then Paid and
  // Size in 2 each. The second radio choice is stored as 1, so the choices count from 0.
  EXPECT_EQ(lines[17].substr(12, 27), "Ann              7.25 1  1 ");
  EXPECT_EQ(lines[18].substr(12, 6), "Blue  ");
  // The dialog is still on the page while the summary shows. These rows are searched instead of
  // cut by column, because a box character takes three bytes in UTF-8 and shifts the byte offsets
  // after it.
  EXPECT_NE(lines[6].find("\u2551 Name:     Ann         "), std::string::npos) << lines[6];
  EXPECT_NE(lines[8].find("\u2551 Paid:     [\u221A]"), std::string::npos) << lines[8];
  EXPECT_NE(lines[10].find("(\u2022) Large"), std::string::npos) << lines[10];
}

// The rows of every frame in a ZOLT_SCREEN file.
std::vector<std::string> frame_lines(const std::string& path) {
  const std::string text = zolt::testing::read_file(path);
  std::vector<std::string> lines;
  // With 26 lines to a frame, row r of frame f ends up at index f * 26 + r.
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(text.substr(at, nl - at));
  }
  return lines;
}

TEST(ZoltRTScreens, ASnapAfterATypedAheadKeyShowsThatKeyUsed) {
  zolt::testing::TempDir dir;
  write_order_app(dir.path);
  const std::string frames = dir / "frames.txt";
  // The 7 waits from the moment the Tab is taken; the frame is the page at
  // the wait that takes the 5, after the amount field took the 7.
  auto r = zolt::testing::run_process({std::string(ZOLT_BIN_DIR) + "/ZoltRT", dir / "order"},
                                      {{"ZOLT_KEYS", "Ann<Tab><Ahead>7<Snap>5<Tab><Tab><Tab><Enter>x"}, {"ZOLT_SCREEN", frames}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = frame_lines(frames);
  ASSERT_EQ(lines.size(), 52u);
  // The 8 columns while the number is being typed: the 7 at the left, the point held in place and
  // two empty decimals. The 5 must not be there yet.
  EXPECT_NE(lines[7].find("Amount:   7    .  "), std::string::npos) << lines[7];
  // Row 17 of the second frame, the final one: the 5 did arrive after the snap, and the two digits
  // were stored as 75.
  EXPECT_NE(lines[26 + 17].find("75.00"), std::string::npos) << lines[26 + 17];
}

TEST(ZoltRTScreens, AnOrderFormInARealTerminal) {
  if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is not installed";
  zolt::testing::TempDir dir;
  write_order_app(dir.path);
  TmuxDriver tmux;
  // The command is passed as one string, so each path is quoted separately in case it contains
  // blanks.
  ASSERT_TRUE(tmux.start(shell_quote(std::string(ZOLT_BIN_DIR) + "/ZoltRT") + " " + shell_quote(dir / "order")));
  ASSERT_TRUE(tmux.wait_for_text("Colour:", 10000)) << tmux.capture();
  // Returns row `row` of the pane, counted from 0, or an empty string if the capture has fewer
  // rows. On a last row without a newline, find gives npos and substr stops at the end of the
  // text.
  auto line = [&](int row) {
    std::string all = tmux.capture();
    std::size_t at = 0;
    for (int i = 0; i < row; ++i) {
      at = all.find('\n', at);
      if (at == std::string::npos) return std::string();
      ++at;
    }
    return all.substr(at, all.find('\n', at) - at);
  };
  auto cursor = [&] { return tmux.display("#{cursor_x},#{cursor_y}"); };
  // One key at a time, each checked by its effect.
  auto press = [&](const std::string& k, const std::function<bool()>& done, bool literal = false) {
    if (literal) {
      tmux.send_text(k);
    } else {
      tmux.send_keys({k});
    }
    EXPECT_TRUE(TmuxDriver::wait_for(done, 5000)) << "after " << k << "\n" << tmux.capture();
  };
  // row and s are copied into the returned check, which runs after shows has returned; line stays
  // a reference to the lambda above.
  auto shows = [&](int row, const std::string& s) { return [=, &line] { return line(row).find(s) != std::string::npos; }; };
  auto at = [&](const std::string& xy) { return [=, &cursor] { return cursor() == xy; }; };

  EXPECT_EQ(cursor(), "22,6");
  press("A", shows(6, "Name:     A"), true);
  press("n", shows(6, "Name:     An"), true);
  press("n", shows(6, "Name:     Ann"), true);
  press("Tab", at("22,7"));
  press("7", shows(7, "7    ."), true);
  // The point moves the typed 7 to the right, against the decimals; the next digits then replace
  // the zeros one by one, 7.00 to 7.20 to 7.25.
  press(".", shows(7, "    7.00"), true);
  press("2", shows(7, "    7.20"), true);
  press("5", shows(7, "    7.25"), true);
  // The field starts at column 22, but the cursor stands at 23, between the brackets.
  press("Tab", at("23,8"));
  press("Space", shows(8, "[\u221A]"));
  press("Tab", at("23,9"));
  // The letter both moves the cursor to the second row of the group and selects it; the Tab after
  // it leaves the whole group.
  press("l", at("23,10"), true);
  EXPECT_NE(line(10).find("(\u2022) Large"), std::string::npos) << tmux.capture();
  press("Tab", at("22,11"));
  press("Right", shows(11, "Colour:   Blue"));
  press("Enter", shows(16, "Summary"));
  EXPECT_NE(line(17).find("Ann              7.25 1  1"), std::string::npos) << tmux.capture();
  EXPECT_NE(line(18).find("Blue"), std::string::npos) << tmux.capture();
  tmux.send_text("x");
  EXPECT_EQ(tmux.wait_for_exit(10000), 0);
  // After the exit the pane must be back on its normal screen, not left on the alternate one.
  EXPECT_EQ(tmux.display("#{alternate_on}"), "0");
}

// A form of two text fields, 60 and 20 wide, and a summary that shows them.
void write_two_field_form(const std::string& dir) {
  format::ListingDescription d;
  d.variables = {{"NAME$", 1, {}, 0, 0}, {"CITY$", 1, {}, 0, 1}};
  d.rules = {{"Main Program", 0, 0, {screen_line(format::ScreenMode::Dialog, 1), screen_line(format::ScreenMode::Show, 2)}}};
  assign_block_classes(d.rules[0].lines);
  format::ScreenBlock form = screen("Form", 0, 2, 80, 3, {"Name:", "City:"});
  form.fields = {field(2, 8, 2, 60, text_var(0)), field(2, 8, 3, 20, text_var(1))};
  format::ScreenBlock summary = screen("Summary", 0, 10, 80, 3, {"Summary"});
  // Both fields start at column 0, on adjacent rows, so that the test can look for the two values
  // as whole consecutive lines.
  summary.fields = {field(1, 0, 11, 60, text_var(0)), field(1, 0, 12, 20, text_var(1))};
  zolt::testing::write_file(dir + "/form.zlt", write_listing(d));
  zolt::testing::write_file(dir + "/form.scr", format::write_screen_file({{form, summary}}));
}

// Keys that reach a field in one read of the terminal (a paste, a burst of
// keys typed faster than the program draws) all arrive.
TEST(ZoltRTScreens, APasteAndABurstOfKeysArriveWholeInARealTerminal) {
  if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is not installed";
  const std::string sixty = "The quick brown fox jumps over the lazy dog, 0123456789 ABCD";
  // The text has to fill the 60-wide field exactly, so that one lost character shows.
  ASSERT_EQ(sixty.size(), 60u);
  struct Case {
    const char* what;
    bool paste;
    std::string name;
    std::string city;
  };
  for (const Case& c : {Case{"a paste of 60 characters", true, sixty, "Oslo"},
                        Case{"a form filled by one burst", false, "Dave Brown", "Oslo"}}) {
    SCOPED_TRACE(c.what);
    zolt::testing::TempDir dir;
    write_two_field_form(dir.path);
    TmuxDriver tmux;
    ASSERT_TRUE(tmux.start(shell_quote(std::string(ZOLT_BIN_DIR) + "/ZoltRT") + " " + shell_quote(dir / "form")));
    ASSERT_TRUE(tmux.wait_for_text("City:", 10000)) << tmux.capture();
    // The labels can be on screen before the first field takes input, so this also waits for the
    // cursor to reach it.
    ASSERT_TRUE(TmuxDriver::wait_for([&] { return tmux.display("#{cursor_x},#{cursor_y}") == "8,2"; }));
    if (c.paste) {
      tmux.run("set-buffer -b zolt " + shell_quote(c.name));
      tmux.run("paste-buffer -d -b zolt -t main");
      // The whole name must be visible before Tab is sent, which keeps the paste separate from the
      // keys after it.
      ASSERT_TRUE(tmux.wait_for_text(c.name)) << tmux.capture();
      tmux.send_keys({"Tab"});
      ASSERT_TRUE(TmuxDriver::wait_for([&] { return tmux.display("#{cursor_x},#{cursor_y}") == "8,3"; }));
      tmux.send_text(c.city);
      tmux.send_keys({"Enter"});
    } else {
      tmux.send_keys({c.name, "Tab", c.city, "Enter"});  // one command: one write to the terminal
    }
    ASSERT_TRUE(tmux.wait_for_text("Summary")) << tmux.capture();
    const std::string screen = tmux.capture();
    // The newline right after the name means that nothing may follow it on its row, so extra
    // characters fail as well as missing ones.
    EXPECT_NE(screen.find("\n" + c.name + "\n" + c.city), std::string::npos) << screen;
    tmux.send_text("x");
    EXPECT_EQ(tmux.wait_for_exit(10000), 0);
  }
}

}  // namespace
}  // namespace zolt::screens::testing
