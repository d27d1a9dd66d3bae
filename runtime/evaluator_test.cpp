/*
 * Checks how expressions are evaluated, which errors they record and what they leave on the value
 * stack. The fixture loads a small listing and allocates its variables; a test then builds an
 * expression, evaluates it through the app and pops the result. Errors do not stop a test but stay
 * in the messages, where last_number is read afterwards. The precedence table and the number
 * conversions are checked directly, without an app.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/expr_builder.hpp"
#include "testing/test_app.hpp"
#include "common/operator_pairs.hpp"

namespace zolt::runtime {
namespace {

// gtest builds a new fixture for each TEST_F, so a changed flag, array element or recorded error
// does not reach the next test. The variables must be allocated after the listing is loaded, since
// allocation works on that listing.
struct EvalFixture : ::testing::Test {
  EvalFixture() {
    format::ListingDescription d;
    d.variables = {{"A", 0x82, {3, 0, 0}, 0, 0}, {"S", 1, {}, 0, 1}, {"N", 2, {}, 0, 2}};
    app.load(d);
    app.rt.vars.allocate(app.rt.listing);
    app.rt.messages.display = false;  // record errors without waiting for a key
  }
  double num(const common::ExprBuilder& e) {
    app.eval(e.finish());
    return app.rt.stack.pop_number();
  }
  // The popped text is a view into the stack, valid only until the next push, so it is copied
  // before it is returned.
  std::string str(const common::ExprBuilder& e) {
    app.eval(e.finish());
    return std::string(app.rt.stack.pop_string());
  }
  testing::TestApp app{"", [] {
                host::Environment env;
                return env;
              }()};
};

common::ExprBuilder n(double v) { return common::ExprBuilder().number(v); }

TEST_F(EvalFixture, PrecedenceMatchesExplicitParentheses) {
  // For every pair of binary operators, a op1 b op2 c equals the form with
  // the grouping written out.
  for (const common::OperatorPair& p : common::operator_pairs()) {
    EXPECT_DOUBLE_EQ(num(p.plain), num(p.grouped)) << int(p.a) << " " << int(p.b);
  }
}

TEST(Precedence, TheTableGivesTheLanguagesOrder) {
  // Written out: ( and [ 1; ) ] and := 2; OR 3; AND 4; comparisons 5;
  // + - 6; * / 7; the separator 8; NOT, power, element reads and built-ins 9.
  const std::pair<int, int> expected[] = {
      {10, 1}, {21, 1}, {11, 2}, {22, 2}, {20, 2}, {8, 3}, {7, 4}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5},
      {14, 6}, {15, 6}, {12, 7}, {13, 7}, {16, 8}, {9, 9}, {17, 9}, {18, 9}, {19, 9}, {25, 9}, {208, 9}};
  for (auto [op, level] : expected) EXPECT_EQ(format::precedence(op), level) << op;
}

TEST_F(EvalFixture, ArithmeticEdgeCases) {
  EXPECT_EQ(num(n(2).op(format::Tok::Plus).number(3).op(format::Tok::Multiply).number(4)), 14);
  EXPECT_EQ(num(common::ExprBuilder().op(format::Tok::Open).number(2).op(format::Tok::Plus).number(3).op(format::Tok::Close).op(format::Tok::Multiply).number(4)), 20);
  // Power groups from the left: (2^3)^2 = 64, where grouping from the right would give 2^9 = 512.
  EXPECT_EQ(num(n(2).op(format::Tok::Power).number(3).op(format::Tok::Power).number(2)), 64);
  // Power binds tighter than a negation before it: -(2^2) = -4, not (-2)^2 = 4.
  EXPECT_EQ(num(common::ExprBuilder().op(format::Tok::Negate).number(2).op(format::Tok::Power).number(2)), -4);
  EXPECT_EQ(num(n(2).op(format::Tok::Power).op(format::Tok::Negate).number(1)), 0.5);
  // In doubles 0.1 + 0.2 misses 0.3 by about 5.6e-17, which is under the 1e-13 tolerance of =, so
  // the result is true.
  EXPECT_EQ(num(n(0.1).op(format::Tok::Plus).number(0.2).op(format::Tok::Equal).number(0.3)), 1);
  // NOT a = b reads (NOT a) = b.
  EXPECT_EQ(num(common::ExprBuilder().op(format::Tok::Not).number(0).op(format::Tok::Equal).number(1)), 1);
  EXPECT_EQ(num(n(1).op(format::Tok::Divide).number(0)), 0);
  EXPECT_EQ(app.rt.messages.last_number, 506);
  // Arguments are whole expressions, worked out before the call: MAX(3, 12).
  EXPECT_EQ(num(common::ExprBuilder().call("MAX", {n(1).op(format::Tok::Plus).number(2), n(3).op(format::Tok::Multiply).number(4)})), 12);
}

TEST_F(EvalFixture, TextComparisonFollowsExact) {
  // With exact off, case is ignored and c sorts before D. With it on, the lower-case a sorts after
  // the upper-case A, so the same expression turns false.
  auto lt = common::ExprBuilder().text("abc").op(format::Tok::Less).text("ABD");
  EXPECT_EQ(num(lt), 1);
  app.rt.eval.exact = true;
  EXPECT_EQ(num(lt), 0);
  app.rt.eval.exact = false;
  EXPECT_EQ(str(common::ExprBuilder().text("ab").op(format::Tok::Plus).text("cd").op(format::Tok::Plus).text("e")), "abcde");
}

TEST_F(EvalFixture, StackOverflowAtTheFiftyFirstValue) {
  // No operator takes values off, so 51 numbers need one place more than the stack has; the last
  // one is not kept.
  common::ExprBuilder e;
  for (int i = 0; i < 51; ++i) e.number(1);
  app.eval(e.finish());
  EXPECT_EQ(app.rt.messages.last_number, 510);
  EXPECT_EQ(app.rt.stack.size(), 50);
}

TEST_F(EvalFixture, ArrayElementsAreBoundsChecked) {
  // A has three elements, so 2 is the last valid subscript; 3 and -1 lie just outside either end
  // and read as 0.
  common::Variable* a = app.rt.listing.find_variable("A");
  a->numbers[2] = 7;
  EXPECT_EQ(num(common::ExprBuilder().num_element(0, {n(2)})), 7);
  app.rt.messages.clear();
  EXPECT_EQ(num(common::ExprBuilder().num_element(0, {n(3)})), 0);
  EXPECT_EQ(app.rt.messages.last_number, 500);
  // Cleared so that the 500 expected below cannot be the one left by subscript 3.
  app.rt.messages.clear();
  EXPECT_EQ(num(common::ExprBuilder().num_element(0, {common::ExprBuilder().op(format::Tok::Negate).number(1)})), 0);
  EXPECT_EQ(app.rt.messages.last_number, 500);
}

TEST_F(EvalFixture, UnbalancedParenthesesStopQuietly) {
  app.rt.messages.clear();
  // 1 ) ) + 9: the second ')' meets a parenthesis on the operator stack.
  app.eval(common::ExprBuilder().number(1).op(format::Tok::Close).op(format::Tok::Close).op(format::Tok::Plus).number(9).finish());
  // Evaluation ends at the second parenthesis, so the 9 is never pushed and the 1 stays as the
  // result.
  EXPECT_EQ(app.rt.stack.size(), 1);
  EXPECT_EQ(app.rt.stack.pop_number(), 1);
  EXPECT_EQ(app.rt.messages.last_number, 0);
}

TEST(ValueStack, IntegerConversions) {
  // Fractions are cut toward zero and small negatives wrap, so -1.9 becomes -1 and then 65535.
  // Values too large give the largest result rather than wrapping: 70000 as a word is 65535, not
  // 4464. NaN and hugely negative values give 0.
  struct Case {
    double x;
    std::uint16_t word;
    std::uint32_t lng;
  } cases[] = {{-1, 65535, 4294967295u}, {70000, 65535, 70000}, {2.9, 2, 2}, {-1.9, 65535, 4294967295u},
               {NAN, 0, 0},             {-INFINITY, 0, 0},     {INFINITY, 65535, 4294967295u}, {-1e30, 0, 0},
               {5e9, 65535, 4294967295u}};
  for (const Case& c : cases) {
    EXPECT_EQ(ValueStack::to_word(c.x), c.word) << c.x;
    EXPECT_EQ(ValueStack::to_long(c.x), c.lng) << c.x;
  }
}

}  // namespace
}  // namespace zolt::runtime
