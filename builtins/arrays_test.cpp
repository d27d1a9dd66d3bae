/*
 * Exercises the array functions through the runtime's handler table, as a program would call them.
 * The fixture loads a small listing of plain and array variables, gives A the numbers 4, 8 and 6,
 * and offers `num`, which pushes the arguments, runs one handler and pops its single result. The
 * tests check results, the error number raised, and which elements or storage a call leaves alone.
 * The last test goes through the expression evaluator instead of `num`.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

#include "common/expr_builder.hpp"
#include "testing/test_app.hpp"

namespace zolt::builtins {
namespace {

using Arg = std::variant<double, std::string, common::Variable*>;

struct Arrays : ::testing::Test {
  Arrays() {
    format::ListingDescription d;
    // A has to stay first: the stored expression in the last test names its array by position 0
    // and expects A's sum.
    d.variables = {{"A", 0x82, {3, 0, 0}, 0, 0},    {"M", 0x82, {3, 4, 0}, 0, 1}, {"T", 0x81, {5, 0, 0}, 0, 2},
                   {"BIG", 0x82, {10000, 0, 0}, 0, 3}, {"P", 2, {}, 0, 4},          {"S", 1, {}, 0, 5},
                   {"B", 0x82, {5, 7, 0}, 0, 6},    {"C", 0x81, {2, 2, 2}, 0, 7}};
    app.load(d);
    // Storage must exist before the constructor writes A's elements below.
    app.rt.vars.allocate(app.rt.listing);
    app.rt.messages.display = false;
    a = var("A");
    a->numbers[0] = 4;
    a->numbers[1] = 8;
    a->numbers[2] = 6;
  }
  common::Variable* var(std::string_view name) { return app.rt.listing.find_variable(name); }
  void set_text(common::Variable* v, std::uint32_t n, std::string_view s) {
    std::strcpy(app.rt.vars.text_element(*v, n), std::string(s).c_str());
  }
  // Calls the built-in and returns its number; `error` receives the message
  // number it raised (0 for none).
  double num(std::string_view name, std::initializer_list<Arg> args, int* error = nullptr) {
    // Leftovers of an earlier call would upset both the size check and the error number.
    app.rt.stack.clear();
    app.rt.messages.clear();
    // Arguments go on in written order, so the last one is on top, where the functions pop first.
    for (const Arg& x : args) {
      if (const double* d = std::get_if<double>(&x)) app.rt.stack.push_number(*d);
      else if (const std::string* s = std::get_if<std::string>(&x)) app.rt.stack.push_string(*s);
      else app.rt.stack.push_reference(std::get<common::Variable*>(x));
    }
    app.rt.handlers[*format::find_builtin(name)](app.rt);
    // One entry left means the function took all its arguments and pushed exactly one result, on
    // error paths too.
    EXPECT_EQ(app.rt.stack.size(), 1) << name;
    if (error != nullptr) *error = app.rt.messages.last_number;
    return app.rt.stack.pop_number();
  }
  testing::TestApp app;
  common::Variable* a = nullptr;
};

TEST_F(Arrays, StatisticsOfAStretch) {
  EXPECT_EQ(num("ARavg", {a, 0.0, 2.0}), 6);
  EXPECT_EQ(num("ARsum", {a, 0.0, 2.0}), 18);
  EXPECT_EQ(num("ARmax", {a, 0.0, 2.0}), 8);
  EXPECT_EQ(num("ARmin", {a, 0.0, 2.0}), 4);
  // The mean is 6, the squared distances are 4, 4 and 0, and the divisor is n = 3, not n - 1.
  EXPECT_DOUBLE_EQ(num("ARvar", {a, 0.0, 2.0}), 8.0 / 3);
  EXPECT_DOUBLE_EQ(num("ARstd", {a, 0.0, 2.0}), std::sqrt(8.0 / 3));
  EXPECT_EQ(num("ARavg", {a, 1.0, 1.0}), 8);
  EXPECT_EQ(num("ARvar", {a, 1.0, 1.0}), 0);
  EXPECT_EQ(num("ARcount", {a, 0.0, 2.0}), 3);
  // ARsum is the average times n, not a plain sum.
  a->numbers[0] = 0.1;
  a->numbers[1] = 0.2;
  a->numbers[2] = 0.4;
  // The expected value repeats the same operations in the same order, so exact comparison holds
  // despite rounding.
  EXPECT_EQ(num("ARsum", {a, 0.0, 2.0}), (0.1 + 0.2 + 0.4) / 3 * 3);
  // Extremes start from +-1.797693e308, so elements beyond them are not taken.
  a->numbers[0] = -1.7976931348623157e308;
  EXPECT_EQ(num("ARmax", {a, 0.0, 0.0}), -1.797693e308);
}

TEST_F(Arrays, BadStretchesRaise500WithoutReading) {
  // An inverted stretch, an end equal to the dimension 3, and a negative start. The last has a
  // valid end, so it is the from > to test that must reject it.
  for (auto [from, to] : {std::pair{2.0, 1.0}, {0.0, 3.0}, {-1.0, 1.0}}) {
    for (const char* f : {"ARavg", "ARsum", "ARmax", "ARmin", "ARvar", "ARstd", "ARcount"}) {
      int error = 0;
      EXPECT_EQ(num(f, {a, from, to}, &error), 0) << f;
      EXPECT_EQ(error, 500) << f << " " << from << " " << to;
    }
  }
  // Only the first index runs: (0,0), (1,0), (2,0) of a 3 x 4 array.
  common::Variable* m = var("M");
  for (int i = 0; i < 12; ++i) m->numbers[i] = i + 1;
  // Elements 0, 1 and 2 hold 1, 2 and 3, so the first index is the one that runs fastest in
  // storage.
  EXPECT_EQ(num("ARsum", {m, 0.0, 2.0}), 6);
  int error = 0;
  // The limit is the first dimension, 3, although the array holds 12 numbers.
  num("ARsum", {m, 0.0, 3.0}, &error);
  EXPECT_EQ(error, 500);
  // A plain variable has no stretch.
  num("ARavg", {var("P"), 0.0, 0.0}, &error);
  EXPECT_EQ(error, 500);
}

TEST_F(Arrays, TextArraysAreNotReadAsNumbers) {
  common::Variable* t = var("T");
  set_text(t, 0, "x");
  // ARcount is left out because it accepts text arrays.
  for (const char* f : {"ARavg", "ARsum", "ARmax", "ARmin", "ARvar", "ARstd"}) {
    int error = 0;
    EXPECT_EQ(num(f, {t, 0.0, 1.0}, &error), 0) << f;
    EXPECT_EQ(error, 507) << f;
  }
}

TEST_F(Arrays, CountSkipsZerosAndEmptyTexts) {
  a->numbers[0] = 0.0;
  a->numbers[1] = -0.000001;
  // Negative zero compares equal to 0.0, so just the tiny negative number is counted.
  a->numbers[2] = -0.0;
  EXPECT_EQ(num("ARcount", {a, 0.0, 2.0}), 1);
  common::Variable* t = var("T");
  set_text(t, 1, "a");
  set_text(t, 2, "");
  set_text(t, 4, "b");
  // Elements 0 and 3 were never stored and element 2 is empty, which leaves 1 and 4.
  EXPECT_EQ(num("ARcount", {t, 0.0, 4.0}), 2);
  EXPECT_EQ(num("ARcount", {t, 2.0, 3.0}), 0);
}

TEST_F(Arrays, SizeOfEachDimension) {
  common::Variable* b = var("B");
  EXPECT_EQ(num("ARsize", {b, 1.0}), 5);
  EXPECT_EQ(num("ARsize", {b, 2.0}), 7);
  for (double n : {3.0, 0.0, -1.0}) {
    int error = 0;
    EXPECT_EQ(num("ARsize", {b, n}, &error), 0);
    EXPECT_EQ(error, 500);
  }
  EXPECT_EQ(num("ARsize", {var("C"), 3.0}), 2);
  EXPECT_EQ(num("ARsize", {a, 1.0}), 3);
}

TEST_F(Arrays, InitClearsArraysAndEverything) {
  common::Variable* big = var("BIG");
  for (int i = 0; i < 10000; ++i) big->numbers[i] = i + 1;
  EXPECT_EQ(num("ARinit", {big}), 1);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(big->numbers[i], 0.0) << i;
  common::Variable* t = var("T");
  set_text(t, 1, "keep the room");
  EXPECT_EQ(num("ARinit", {t}), 1);
  ASSERT_NE(t->elements[1], nullptr);  // storage stays
  EXPECT_STREQ(t->elements[1], "");
  EXPECT_EQ(t->elements[0], nullptr);  // never stored, still not stored

  *var("P")->numbers = 5;
  app.rt.vars.store_text(*var("S"), "text");
  a->numbers[2] = 9;
  common::Variable* c = var("C");
  // Element 7 is the last of 2 x 2 x 2, so clearing must cover the whole array, not just its first
  // dimension.
  set_text(c, 7, "z");
  EXPECT_EQ(num("INIT", {}), 1);
  EXPECT_EQ(*var("P")->numbers, 0);
  EXPECT_EQ(runtime::VariableStore::text_of(*var("S")), "");
  EXPECT_EQ(a->numbers[2], 0);
  EXPECT_STREQ(c->elements[7], "");
}

// Through the evaluator: a whole array as the argument of a listing's call.
TEST_F(Arrays, WholeArrayArgumentsFromAStoredExpression) {
  app.eval(common::ExprBuilder().call("ARsum", {common::ExprBuilder().whole_array(0, false), common::ExprBuilder().number(0),
                                        common::ExprBuilder().number(2)}).finish());
  EXPECT_EQ(app.rt.stack.size(), 1);
  EXPECT_EQ(app.rt.stack.pop_number(), 18);
}

}  // namespace
}  // namespace zolt::builtins
