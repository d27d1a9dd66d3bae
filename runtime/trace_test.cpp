// The trace of rule execution (ZOLT_TRACE) as ZoltRT writes it for a
// program that calls, repeats, fails a line, stores values, raises a
// message and asks a True/False question; and the printer's parentheses.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/expr_tree.hpp"
#include "common/listing.hpp"
#include "common/machine.hpp"
#include "common/operator_pairs.hpp"
#include "testing/test_process.hpp"
#include "tools/zsrc/assembler.hpp"
#include "tools/zsrc/expr_printer.hpp"

namespace zolt::runtime {
namespace {

using testing::read_file;
using testing::run_process;
using testing::TempDir;

// Runs the whole path: the source is assembled, written as the files of "app" and executed by the
// ZoltRT binary in its own process. The trace is compared as one text, so an extra, lost or
// reordered event fails the test.
TEST(Trace, ZoltRTWritesEveryEventOfARun) {
  TempDir dir;
  // Fill repeats Count until it fails. Three rounds raise n from 0 to 3, the fourth fails at n <
  // 3, and Fill goes on to n = 3. Count is marked [remember], so the last call in Main Program is
  // answered with the remembered false and the entry rule fails there. The repeat itself does run
  // Count each time.
  zsrc::AssembleOutcome out = zsrc::assemble(R"(number n, total, x, list[3]
text word

rule Main Program
  n := 0
  call Fill
  total := n * 10 / 4
  x := 1 / 0
  list[1] := -(n + 1) ^ 2
  word := 'it''s ' + 'done'
  not Is it raining
  call Count
end
rule Fill
  repeat Count

  n = 3
end
rule Count [remember]
  n < 3
  n := n + 1
end
rule Is it raining
end
)");
  // The first assembler error is shown on failure, with a guard for an empty error list.
  ASSERT_TRUE(out.files.has_value()) << (out.errors.empty() ? "" : zsrc::format_error("app", out.errors[0]));
  std::string message;
  ASSERT_TRUE(zsrc::write_outputs(dir / "app", *out.files, message)) << message;
  testing::ProcessResult r =
      run_process({std::string(ZOLT_BIN_DIR) + "/ZoltRT", "app"},
                  {{"ZOLT_KEYS", "<Enter>f"}, {"ZOLT_TRACE", dir / "trace.txt"}, {"ZOLT_SCREEN", dir / "frames"}},
                  dir.path);
  // Status 0 is right although the entry rule fails: run_program returns 0 when the run has ended,
  // whatever the rule's result was.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "trace.txt"),
            "CALL 0 Main Program\n"
            "LINE 1 n := 0 -> true stored 0\n"
            "LINE 2 call Fill\n"
            "CALL 1 Fill\n"
            "LINE 1 repeat Count\n"
            "CALL 2 Count\n"
            "LINE 1 n < 3 -> true\n"
            "LINE 2 n := n + 1 -> true stored 1\n"
            "EXIT 2 Count\n"
            "REDO 2 Count\n"
            "LINE 1 n < 3 -> true\n"
            "LINE 2 n := n + 1 -> true stored 2\n"
            "EXIT 2 Count\n"
            "REDO 2 Count\n"
            "LINE 1 n < 3 -> true\n"
            "LINE 2 n := n + 1 -> true stored 3\n"
            "EXIT 2 Count\n"
            "REDO 2 Count\n"
            "LINE 1 n < 3 -> false\n"
            "FAIL 2 Count\n"
            "LINE 2 n = 3 -> true\n"
            "EXIT 1 Fill\n"
            "LINE 3 total := n * 10 / 4 -> true stored 7.5\n"
            "LINE 4 x := 1 / 0 -> true stored 0\n"
            "MSG 506 Divide by zero\n"
            "LINE 5 list[1] := -(n + 1) ^ 2 -> true stored -16\n"
            "LINE 6 word := 'it''s ' + 'done' -> true stored 'it''s done'\n"
            "LINE 7 not Is it raining\n"
            "CALL 1 Is it raining\n"
            "FAIL 1 Is it raining\n"
            "LINE 8 call Count -> false remembered\n"
            "FAIL 0 Main Program\n");
}

// What the evaluator's loop makes of a stream prints back with only the
// parentheses the grouping needs: every operator pair, written plainly and
// with the grouping in explicit parentheses, prints as the plain text.
TEST(Trace, PrinterKeepsOnlyTheParenthesesThePrecedenceNeeds) {
  common::Listing listing;
  const common::ListingNames names(listing);
  // A stream that does not reduce to exactly one tree prints as "?", which differs from every text
  // in the case table below.
  auto print = [&](const common::ExprBuilder& e) {
    common::ExprTree tree;
    build_infix_tree(e.bytes(), 0, names, tree);
    return tree.stack().size() == 1 ? print_expr(tree, tree.stack().back(), names) : "?";
  };
  for (const common::OperatorPair& p : common::operator_pairs()) {
    // op() appends to the builder, so the shared pair is copied before the End token is added.
    common::ExprBuilder with_end = p.plain;
    const std::string plain = print(with_end.op(format::Tok::End));
    common::ExprBuilder grouped = p.grouped;
    EXPECT_EQ(print(grouped.op(format::Tok::End)), plain) << plain;
  }
  // The unary minus binds as a product but stacks without a reduction.
  struct Case {
    // Written without the End token; the loop below adds it to a copy.
    common::ExprBuilder e;
    const char* text;
  };
  auto n = [](double x) { return common::ExprBuilder().number(x); };
  // The cases come in contrasts. "-2 ^ 2" negates the power, so "(-2) ^ 2" has to keep its
  // parentheses. "2 ^ -1" needs none, but in "2 ^ (-1) ^ 3" the minus would otherwise take 1 ^ 3
  // as its operand. "2 - (3 - 4)" is 3, while the plain text would group from the left and give
  // -5. The doubled parentheses around 1.5 change nothing and disappear.
  const Case cases[] = {
      {common::ExprBuilder().op(format::Tok::Negate).number(2).op(format::Tok::Power).number(2), "-2 ^ 2"},
      {common::ExprBuilder().number(2).op(format::Tok::Power).op(format::Tok::Negate).number(1), "2 ^ -1"},
      {common::ExprBuilder().op(format::Tok::Open).op(format::Tok::Negate).number(2).op(format::Tok::Close).op(format::Tok::Power).number(2), "(-2) ^ 2"},
      {common::ExprBuilder().op(format::Tok::Negate).op(format::Tok::Open).number(2).op(format::Tok::Multiply).number(3).op(format::Tok::Close), "-(2 * 3)"},
      {common::ExprBuilder().number(2).op(format::Tok::Power).op(format::Tok::Open).op(format::Tok::Negate).number(1).op(format::Tok::Close).op(format::Tok::Power).number(3),
       "2 ^ (-1) ^ 3"},
      {common::ExprBuilder().number(7).op(format::Tok::Minus).op(format::Tok::Negate).number(2).op(format::Tok::Multiply).number(3), "7 - -2 * 3"},
      {common::ExprBuilder().op(format::Tok::Not).op(format::Tok::Open).number(1).op(format::Tok::Equal).number(0).op(format::Tok::Close), "!(1 = 0)"},
      {common::ExprBuilder().op(format::Tok::Not).number(1).op(format::Tok::Equal).number(0), "!1 = 0"},
      {common::ExprBuilder().number(2).op(format::Tok::Minus).op(format::Tok::Open).number(3).op(format::Tok::Minus).number(4).op(format::Tok::Close), "2 - (3 - 4)"},
      {common::ExprBuilder().op(format::Tok::Open).op(format::Tok::Open).append(n(1.5)).op(format::Tok::Close).op(format::Tok::Close), "1.5"},
  };
  for (const Case& c : cases) {
    common::ExprBuilder e = c.e;
    EXPECT_EQ(print(e.op(format::Tok::End)), c.text);
  }
}

// Sources written without redundant parentheses trace their lines as
// ZoltDis prints them: every expression line of the demo and the examples.
TEST(Trace, LinesOfTheDemoAndTheExamplesReadAsZoltDisPrintsThem) {
  for (const char* file : {"demo/demo.zsrc", "examples/contacts/contacts.zsrc", "examples/library/library.zsrc",
                           "examples/stock/stock.zsrc"}) {
    // A source that cannot be opened reads as empty text. It cannot pass unnoticed, because the
    // line count at the end of the loop would stay at 0.
    std::ifstream in(std::string(ZOLT_SOURCE_DIR) + "/" + file);
    std::stringstream source;
    source << in.rdbuf();
    zsrc::AssembleOutcome out = zsrc::assemble(source.str());
    ASSERT_TRUE(out.files.has_value()) << file;
    // A fresh directory for each source, since every one of them is written under the name "app".
    TempDir dir;
    std::string message;
    ASSERT_TRUE(zsrc::write_outputs(dir / "app", *out.files, message)) << message;
    std::unique_ptr<common::Machine> m = common::Machine::headless("");
    common::Listing listing;
    // Loading the written files again means the code compared below has gone through the file
    // format, not straight from the assembler.
    ASSERT_EQ(load_listing(listing, dir / "app.zlt", m->messages, dir / "app.scr"), common::LoadResult::Ok) << file;
    zsrc::Symbols symbols;
    // ZoltDis's printer finds names through Symbols and the trace through ListingNames. Both are
    // filled from the same loaded listing, so a mismatch points to the printing and not to the
    // names.
    for (const common::Variable& v : listing.variables()) symbols.add({v.name, v.slot, v.kind, v.dimension_count()});
    const common::ListingNames names(listing);
    int lines = 0;
    for (const common::Rule* rule : listing.rules_in_order()) {
      for (const common::RuleLine& l : rule->lines()) {
        if (l.kind() != format::LineKind::Expression) continue;
        const std::span<const std::uint8_t> code(l.operand, l.operand_length);
        common::ExprTree tree;
        const bool assignment = l.expression_form() == format::ExpressionForm::Assignment;
        // The same two steps as in Trace::line: target or condition first, then the assigned value
        // from the returned position.
        const std::size_t value = build_infix_tree(code, 0, names, tree);
        if (assignment) build_infix_tree(code, value, names, tree);
        // "-" takes the place of a missing result, so a line that ZoltDis's printer cannot render
        // is reported as a mismatch and no empty optional is read.
        EXPECT_EQ(print_line(tree, assignment, names), zsrc::print_expression(code, symbols).value_or("-")) << file;
        ++lines;
      }
    }
    // Guards against a pass in which few or no expression lines were compared.
    EXPECT_GT(lines, 20) << file;
  }
}

}  // namespace
}  // namespace zolt::runtime
