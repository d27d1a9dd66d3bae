// ZoltRT on a real terminal: the True/False question of an entry rule
// without lines, answered with a key, and the terminal given back.
#include <gtest/gtest.h>

#include "common/listing_writer.hpp"
#include "host/test_process.hpp"
#include "host/tmux_driver.hpp"

namespace zolt {
namespace {

using host::tmux::shell_quote;
using host::tmux::TmuxDriver;

TEST(ZoltRTTerminal, AsksTheQuestionAndRestoresTheTerminal) {
  if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is not installed";
  testing::TempDir dir;
  ListingDescription d;
  d.rules = {{"Main Program", 0, 0, {}}};
  testing::write_file(dir / "app.zlt", write_listing(d));
  TmuxDriver tmux;
  ASSERT_TRUE(tmux.start(shell_quote(std::string(ZOLT_BIN_DIR) + "/ZoltRT") + " " + shell_quote(dir / "app")));
  ASSERT_TRUE(tmux.wait_for_text("Main Program", 10000)) << tmux.capture();
  std::string screen = tmux.capture();
  EXPECT_NE(screen.find("True"), std::string::npos) << screen;
  EXPECT_NE(screen.find("False"), std::string::npos) << screen;
  EXPECT_NE(screen.find("░"), std::string::npos) << screen;  // the shaded background
  EXPECT_EQ(tmux.display("#{alternate_on}"), "1");
  tmux.send_text("t");
  EXPECT_EQ(tmux.wait_for_exit(10000), 0);
  EXPECT_EQ(tmux.display("#{alternate_on}"), "0");
  EXPECT_EQ(tmux.display("#{cursor_flag}"), "1");
  EXPECT_NE(tmux.capture().find("Zolt Runtime Version 2.11"), std::string::npos);
}

TEST(ZoltRTTerminal, EscAtTheTooSmallTerminalNoticeEndsThroughTheExitRoutine) {
  if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is not installed";
  testing::TempDir dir;
  ListingDescription d;
  d.rules = {{"Main Program", 0, 0, {}}};
  testing::write_file(dir / "app.zlt", write_listing(d));
  TmuxDriver tmux(79, 25);
  ASSERT_TRUE(tmux.start(shell_quote(std::string(ZOLT_BIN_DIR) + "/ZoltRT") + " " + shell_quote(dir / "app")));
  ASSERT_TRUE(tmux.wait_for_text("This terminal is 79 x 25;", 10000)) << tmux.capture();
  tmux.send_text("t");  // held back: the question cannot be seen
  tmux.resize(80, 25);
  ASSERT_TRUE(tmux.wait_for_text("Main Program")) << tmux.capture();
  EXPECT_NE(tmux.capture().find("True"), std::string::npos) << tmux.capture();
  tmux.resize(79, 25);
  ASSERT_TRUE(tmux.wait_for_text("This terminal is 79 x 25;")) << tmux.capture();
  tmux.send_keys({"Escape"});
  EXPECT_EQ(tmux.wait_for_exit(10000), 0);
  EXPECT_EQ(tmux.display("#{alternate_on}"), "0");
  EXPECT_NE(tmux.capture().find("Zolt Runtime Version 2.11"), std::string::npos) << tmux.capture();
  EXPECT_EQ(tmux.capture().find("key script exhausted"), std::string::npos) << tmux.capture();
}

}  // namespace
}  // namespace zolt
