// ZoltRT on a real terminal: the True/False question of an entry rule
// without lines, answered with a key, and the terminal given back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "format/listing_writer.hpp"
#include "testing/test_process.hpp"
#include "testing/tmux_driver.hpp"

namespace zolt::runtime {
namespace {

using testing::tmux::shell_quote;
using testing::tmux::TmuxDriver;

// Starts ZoltRT on an application whose entry rule has no lines, so it
// asks the True/False question "Main Program".
bool start_question_app(TmuxDriver& tmux, const testing::TempDir& dir) {
  format::ListingDescription d;
  d.rules = {{"Main Program", 0, 0, {}}};
  testing::write_file(dir / "app.zlt", write_listing(d));
  return tmux.start(shell_quote(std::string(ZOLT_BIN_DIR) + "/ZoltRT") + " " + shell_quote(dir / "app"));
}

TEST(ZoltRTTerminal, AsksTheQuestionAndRestoresTheTerminal) {
  if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is not installed";
  testing::TempDir dir;
  TmuxDriver tmux;
  ASSERT_TRUE(start_question_app(tmux, dir));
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
  TmuxDriver tmux(79, 25);
  ASSERT_TRUE(start_question_app(tmux, dir));
  ASSERT_TRUE(tmux.wait_for_text("This terminal is 79 x 25;", 10000)) << tmux.capture();
  tmux.send_text("t");  // held back: the question cannot be seen
  // The program must have read the key while the notice still shows: a
  // resize it noticed first would let the key answer the question. Nothing
  // on the screen tells when the key was read, so the test gives it time.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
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

// The last frame of a ZOLT_SCREEN file: its last 26 lines (25 rows and
// the empty line).
std::string last_frame(const std::string& text) {
  std::size_t at = text.size();
  for (int lines = 0; lines <= 26 && at != std::string::npos && at > 0; ++lines) at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

TEST(ZoltRTTerminal, ASessionRecordedInTheTerminalReplaysHeadless) {
  if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is not installed";
  testing::TempDir dir;
  const std::string demo = std::string(ZOLT_BIN_DIR) + "/../demo/demo";
  const std::string record = dir / "session.keys";
  TmuxDriver tmux;
  ASSERT_TRUE(tmux.start("ZOLT_RECORD=" + shell_quote(record) + " ZOLT_SCREEN=" + shell_quote(dir / "live.txt") + " " +
                         shell_quote(std::string(ZOLT_BIN_DIR) + "/ZoltRT") + " " + shell_quote(demo)));
  ASSERT_TRUE(tmux.wait_for_text("Press any key to begin.", 10000)) << tmux.capture();
  tmux.send_keys({"Space"});
  ASSERT_TRUE(tmux.wait_for_text("Z O L T")) << tmux.capture();
  tmux.send_keys({"Down", "Enter"});
  ASSERT_TRUE(tmux.wait_for_text("Amount borrowed")) << tmux.capture();
  tmux.send_keys({"25000", "Tab", "4", "Tab", "15", "Enter"});  // one burst
  ASSERT_TRUE(tmux.wait_for_text("Monthly payment")) << tmux.capture();
  tmux.send_keys({"x"});
  ASSERT_TRUE(tmux.wait_for_text("Z O L T")) << tmux.capture();
  tmux.send_keys({"Escape"});
  ASSERT_TRUE(tmux.wait_for_text("Press <ESC> to terminate")) << tmux.capture();
  tmux.send_keys({"c"});
  ASSERT_TRUE(TmuxDriver::wait_for([&] { return tmux.capture().find("Press <ESC>") == std::string::npos; }))
      << tmux.capture();
  tmux.send_keys({"Down", "Enter"});  // the menu starts on the item chosen last
  ASSERT_TRUE(tmux.wait_for_text("Do you really want to quit")) << tmux.capture();
  tmux.send_keys({"t"});
  ASSERT_TRUE(tmux.wait_for_text("Thank you for trying")) << tmux.capture();
  tmux.send_keys({"Enter"});
  ASSERT_EQ(tmux.wait_for_exit(10000), 0) << tmux.capture();

  const std::string keys = testing::read_file(record);
  EXPECT_NE(keys.find("<Down><Enter>\n25000<Tab>4<Tab>15<Enter>\nx<Esc>c"), std::string::npos) << keys;
  testing::ProcessResult r = testing::run_process({std::string(ZOLT_BIN_DIR) + "/ZoltRT", demo},
                                                  {{"ZOLT_KEYS", "@" + record}, {"ZOLT_SCREEN", dir / "replay.txt"}});
  EXPECT_EQ(r.status, 0) << r.err << keys;
  const std::string live = last_frame(testing::read_file(dir / "live.txt"));
  EXPECT_NE(live.find("Thank you for trying the Zolt demo."), std::string::npos) << live;
  EXPECT_EQ(last_frame(testing::read_file(dir / "replay.txt")), live) << keys;
}

}  // namespace
}  // namespace zolt::runtime
