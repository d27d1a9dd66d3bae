// ZoltRT on a real terminal: the True/False question of an entry rule
// without lines, answered with a key, and the terminal given back.
#include <gtest/gtest.h>

#include "format/listing_writer.hpp"
#include "testing/test_process.hpp"
#include "testing/tmux_driver.hpp"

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

}  // namespace
}  // namespace zolt
