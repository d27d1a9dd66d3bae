// The terminal console on a real terminal: term_probe runs under tmux, keys
// are typed with send-keys, and the screen and the terminal's modes are read
// back while it runs and after it ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/tmux_driver.hpp"

namespace zolt::host {
namespace {

using testing::tmux::shell_quote;
using testing::tmux::TmuxDriver;

class TerminalTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/zolt-term-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    record_ = dir_ + "/keys.txt";
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Starts the probe and waits until its page is on the screen.
  void start_probe() {
    ASSERT_TRUE(tmux_.start(shell_quote(std::string(ZOLT_BIN_DIR) + "/term_probe") + " " + shell_quote(record_)));
    ASSERT_TRUE(tmux_.wait_for_text("READY", 10000)) << tmux_.capture();
  }

  std::vector<std::string> record() const {
    std::ifstream in(record_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool record_has(const std::string& line) const {
    for (const std::string& l : record()) {
      if (l == line) return true;
    }
    return false;
  }
  int key_count() const {
    int n = 0;
    for (const std::string& l : record()) n += l.rfind("KEY ", 0) == 0 ? 1 : 0;
    return n;
  }
  int probe_pid() const {
    for (const std::string& l : record()) {
      if (l.rfind("PID ", 0) == 0) return std::stoi(l.substr(4));
    }
    return -1;
  }
  void expect_terminal_given_back() {
    EXPECT_EQ(tmux_.display("#{alternate_on}"), "0");
    EXPECT_EQ(tmux_.display("#{cursor_flag}"), "1");
  }

  TmuxDriver tmux_{80, 25};
  std::string dir_;
  std::string record_;
};

TEST_F(TerminalTmux, DrawsThePageDecodesKeysAndRestoresTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(start_probe());
  std::string screen = tmux_.capture();
  EXPECT_NE(screen.find("ZOLT TERMINAL PROBE"), std::string::npos);
  EXPECT_NE(screen.find("╔══"), std::string::npos) << screen;
  EXPECT_NE(screen.find("║ box glyphs ☺ ░▒▓ été"), std::string::npos) << screen;
  EXPECT_NE(screen.find("╚══"), std::string::npos) << screen;
  EXPECT_EQ(tmux_.display("#{alternate_on}"), "1");
  EXPECT_EQ(tmux_.display("#{cursor_x},#{cursor_y} #{cursor_flag}"), "20,12 1");
  EXPECT_TRUE(record_has("TERMINAL 1"));

  struct Case {
    const char* tmux_key;  // a tmux key name, or literal text after '='
    const char* recorded;
  } cases[] = {
      {"x", "KEY 2D78 0"},      {"X", "KEY 2D58 2"},      {"Escape", "KEY 011B 0"}, {"Up", "KEY 4800 0"},
      {"C-Right", "KEY 7400 0"}, {"F1", "KEY 3B00 0"},     {"F10", "KEY 4400 0"},    {"C-c", "KEY 2E03 0"},
      {"S-Home", "KEY 4700 2"}, {"C-End", "KEY 7500 0"},  {"M-d", "KEY 2000 0"},    {"BTab", "KEY 0F00 2"},
      {"DC", "KEY 5300 0"},     {"NPage", "KEY 5100 0"},  {"BSpace", "KEY 0E08 0"}, {"Enter", "KEY 1C0D 0"},
      {"=é", "KEY 0082 0"},
  };
  int expected = 0;
  for (const Case& c : cases) {
    std::string key = c.tmux_key;
    if (key[0] == '=') {
      tmux_.send_text(key.substr(1));
    } else {
      tmux_.send_keys({key});
    }
    ++expected;
    // One key at a time: an Esc followed at once by the next key would be
    // read as an Alt combination, as on any terminal.
    ASSERT_TRUE(TmuxDriver::wait_for([&] { return key_count() >= expected; })) << c.tmux_key;
    EXPECT_EQ(record().back(), c.recorded) << c.tmux_key;
    // The probe writes the key on its page: only that changed cell run is
    // redrawn, and the terminal shows it.
    EXPECT_TRUE(tmux_.wait_for_text(c.recorded)) << c.tmux_key << "\n" << tmux_.capture();
  }

  // A terminal that reports modifiers on other keys (tmux with extended
  // keys, xterm) tells Ctrl-Enter and Shift-Enter from Enter.
  tmux_.run("set-option -s extended-keys on");
  const Case extended[] = {{"C-Enter", "KEY 1C0A 0"}, {"S-Enter", "KEY 1C0D 2"}, {"C-a", "KEY 1E01 0"}};
  for (const Case& c : extended) {
    tmux_.send_keys({c.tmux_key});
    ++expected;
    ASSERT_TRUE(TmuxDriver::wait_for([&] { return key_count() >= expected; })) << c.tmux_key;
    EXPECT_EQ(record().back(), c.recorded) << c.tmux_key;
  }

  // Lending the terminal to a child: its output goes to the normal screen,
  // and the page comes back on the alternate one.
  tmux_.send_keys({"s"});
  ASSERT_TRUE(TmuxDriver::wait_for([&] { return record_has("RESUMED"); }));
  EXPECT_TRUE(tmux_.wait_for_text("READY"));
  EXPECT_EQ(tmux_.display("#{alternate_on}"), "1");
  EXPECT_EQ(tmux_.capture().find("CHILD OUTPUT"), std::string::npos);

  tmux_.send_keys({"q"});
  EXPECT_EQ(tmux_.wait_for_exit(), 0) << tmux_.capture();
  EXPECT_TRUE(record_has("END"));
  expect_terminal_given_back();
  screen = tmux_.capture();
  EXPECT_NE(screen.find("CHILD OUTPUT"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("READY"), std::string::npos) << screen;
}

TEST_F(TerminalTmux, SigtermEndsThroughTheNormalExitPath) {
  ASSERT_NO_FATAL_FAILURE(start_probe());
  int pid = probe_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(tmux_.wait_for_exit(), 128 + SIGTERM) << tmux_.capture();
  // The key wait ended, the program said why and finished its own way.
  EXPECT_TRUE(record_has("TERM 15"));
  EXPECT_TRUE(record_has("END"));
  expect_terminal_given_back();
}

TEST_F(TerminalTmux, CrashStillRestoresTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(start_probe());
  tmux_.send_keys({"a"});  // the probe aborts
  EXPECT_EQ(tmux_.wait_for_exit(), 128 + SIGABRT) << tmux_.capture();
  expect_terminal_given_back();
}

TEST_F(TerminalTmux, ATooSmallTerminalSaysSoAndWaitsUntilResized) {
  ASSERT_NO_FATAL_FAILURE(start_probe());
  tmux_.resize(40, 12);
  ASSERT_TRUE(tmux_.wait_for_text("This terminal is 40 x 12;")) << tmux_.capture();
  EXPECT_NE(tmux_.capture().find("or press Esc to end."), std::string::npos) << tmux_.capture();
  EXPECT_EQ(tmux_.capture().find("ZOLT TERMINAL PROBE"), std::string::npos);  // no clipped page
  // A key typed while the page cannot be seen does not reach the program.
  tmux_.send_keys({"x"});
  tmux_.resize(60, 30);
  ASSERT_TRUE(tmux_.wait_for_text("This terminal is 60 x 30;")) << tmux_.capture();
  EXPECT_EQ(key_count(), 0);
  // Large enough again: the whole page is redrawn and keys count again.
  tmux_.resize(80, 25);
  EXPECT_TRUE(tmux_.wait_for_text("ZOLT TERMINAL PROBE")) << tmux_.capture();
  EXPECT_TRUE(tmux_.wait_for_text("╗"));
  EXPECT_EQ(tmux_.capture().find("This terminal is"), std::string::npos);
  EXPECT_TRUE(TmuxDriver::wait_for([&] { return tmux_.display("#{cursor_flag}") == "1"; }));
  tmux_.send_keys({"y"});
  EXPECT_TRUE(tmux_.wait_for_text("KEY 1579 0")) << tmux_.capture();
  EXPECT_EQ(key_count(), 1);
  tmux_.send_keys({"q"});
  EXPECT_EQ(tmux_.wait_for_exit(), 0);
  expect_terminal_given_back();
}

}  // namespace
}  // namespace zolt::host
