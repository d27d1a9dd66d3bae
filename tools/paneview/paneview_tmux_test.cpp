// PaneView on a real terminal: the screen shown with its own blink mode on
// the alternate screen until a key, and with -s drawn on the normal screen
// and left there, the terminal otherwise untouched.
#include <gtest/gtest.h>

#include <sstream>

#include "testing/test_process.hpp"
#include "testing/tmux_driver.hpp"
#include "tools/zsrc/assembler.hpp"

namespace zolt::paneview {
namespace {

using testing::tmux::shell_quote;
using testing::tmux::TmuxDriver;

// "Hello" at (5, 10), white on red with attribute bit 7 set; the screen's
// blink flag is off, so bit 7 gives a bright background while it is shown.
void write_fixture(const std::string& path) {
  zsrc::AssembleOutcome a = zsrc::assemble("screen Hello\n  at 5 10\n  image\n  |Hello|\n  colours white on red blink\nend\n");
  ASSERT_TRUE(a.files.has_value());
  testing::write_file(path, a.files->screens);
}

std::string row(const std::string& screen, int n) {
  std::istringstream in(screen);
  std::string line;
  for (int i = 0; i <= n && std::getline(in, line); ++i) {
  }
  return line;
}

TEST(PaneViewTerminal, ShowsTheScreenUntilAKey) {
  if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is not installed";
  testing::TempDir dir;
  write_fixture(dir / "hello.scr");
  TmuxDriver tmux;
  ASSERT_TRUE(tmux.start(shell_quote(std::string(ZOLT_BIN_DIR) + "/PaneView") + " " + shell_quote(dir / "hello") + " 1"));
  ASSERT_TRUE(tmux.wait_for_text("Hello", 10000)) << tmux.capture();
  EXPECT_EQ(tmux.display("#{alternate_on}"), "1");
  EXPECT_EQ(row(tmux.capture(), 10), "     Hello");
  const std::string colours = row(tmux.run("capture-pane -p -e -t main"), 10);
  EXPECT_NE(colours.find("\x1b[101mHello"), std::string::npos) << colours;  // bright red, not blinking
  tmux.send_text("x");
  EXPECT_EQ(tmux.wait_for_exit(10000), 0);
  EXPECT_EQ(tmux.display("#{alternate_on}"), "0");
  EXPECT_EQ(tmux.capture().find("Hello"), std::string::npos);
}

TEST(PaneViewTerminal, SilentViewLeavesThePictureOnTheNormalScreen) {
  if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is not installed";
  testing::TempDir dir;
  write_fixture(dir / "hello.scr");
  TmuxDriver tmux;
  ASSERT_TRUE(tmux.start("echo before; " + shell_quote(std::string(ZOLT_BIN_DIR) + "/PaneView") + " " +
                         shell_quote(dir / "hello") + " 1 -s"));
  EXPECT_EQ(tmux.wait_for_exit(10000), 8);
  ASSERT_TRUE(tmux.wait_for_text("[exited 8]", 5000)) << tmux.capture();
  EXPECT_EQ(tmux.display("#{alternate_on}"), "0");
  const std::string screen = tmux.capture();
  EXPECT_EQ(row(screen, 0), "before");  // what was on the screen stays
  EXPECT_EQ(row(screen, 10), "     Hello");
  // The cursor was put back: the shell went on right below its own line.
  EXPECT_EQ(row(screen, 2), "[exited 8]");
  // Attribute bit 7 blinks again once the program has ended.
  const std::string colours = row(tmux.run("capture-pane -p -e -t main"), 10);
  EXPECT_NE(colours.find("\x1b[5m"), std::string::npos) << colours;
  EXPECT_NE(colours.find("\x1b[41mHello"), std::string::npos) << colours;
}

}  // namespace
}  // namespace zolt::paneview
