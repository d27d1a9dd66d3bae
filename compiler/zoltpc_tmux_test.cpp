// ZoltPC and a compiled program on a real terminal: the compiler's progress
// lines stay on the normal screen while a message takes the terminal over
// until its key, and the compiled program draws and reads keys as ZoltRT.
#include <gtest/gtest.h>

#include "common/expr_builder.hpp"
#include "format/listing_writer.hpp"
#include "testing/test_process.hpp"
#include "testing/tmux_driver.hpp"

namespace zolt::compiler {
namespace {

using testing::tmux::shell_quote;
using testing::tmux::TmuxDriver;

TEST(ZoltPCTerminal, AMessageTakesTheTerminalUntilItsKey) {
  if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is not installed";
  testing::TempDir dir;
  // A text compared with a number (507), then a rule without lines.
  format::ListingDescription d;
  d.variables = {{"s", 1, {}, 0, 0}};
  d.rules = {{"Main Program", 0, 0,
              {format::condition_line(common::ExprBuilder().text_var(0).op(format::Tok::Less).number(3).finish()),
               call_line(format::CallForm::Call, 1)}},
             {"Is it late", 1, 0, {}}};
  assign_block_classes(d.rules[0].lines);
  testing::write_file(dir / "app.zlt", write_listing(d));
  TmuxDriver tmux;
  ASSERT_TRUE(tmux.start("cd " + shell_quote(dir.path) + " && " + shell_quote(std::string(ZOLT_BIN_DIR) + "/ZoltPC") +
                         " app out"));
  ASSERT_TRUE(tmux.wait_for_text("String-numeric collision", 10000)) << tmux.capture();
  EXPECT_EQ(tmux.display("#{alternate_on}"), "1");
  tmux.send_keys({"Enter"});
  EXPECT_EQ(tmux.wait_for_exit(10000), 0);
  EXPECT_EQ(tmux.display("#{alternate_on}"), "0");
  const std::string screen = tmux.capture();
  EXPECT_NE(screen.find("Translated 2 rules, 3 lines, 0 screens and 1 variables"), std::string::npos) << screen;
  // On a terminal the progress keeps its carriage returns and the last
  // line its missing line feed (the shell's "[exited]" line follows it).
  EXPECT_NE(screen.find("out.exe has been generated from app.zlt\n[exited 0]"), std::string::npos) << screen;

  // The program runs into the same fault at run time (the number it wants
  // is missing: 509), as ZoltRT would, and then asks its question.
  TmuxDriver run;
  ASSERT_TRUE(run.start(shell_quote(dir / "out.exe")));
  ASSERT_TRUE(run.wait_for_text("Stack underflow", 10000)) << run.capture();
  run.send_keys({"Enter"});
  ASSERT_TRUE(run.wait_for_text("Is it late", 10000)) << run.capture();
  EXPECT_EQ(run.display("#{alternate_on}"), "1");
  run.send_text("t");
  EXPECT_EQ(run.wait_for_exit(10000), 0);
  EXPECT_EQ(run.display("#{alternate_on}"), "0");
}

}  // namespace
}  // namespace zolt::compiler
