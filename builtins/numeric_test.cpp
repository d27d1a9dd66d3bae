/*
 * Checks the numeric, logical and bit built-ins by evaluating small expressions, so arguments pass
 * through the evaluator as they would in a listing. A helper encodes a call as expression bytes,
 * evaluates it and pops the number, and a fixture supplies an empty listing with error display
 * off. Tables cover ordinary results and errors with their replacement values, and a last test
 * pins the random sequence. Error state and random state persist between calls in one test, so the
 * order of calls counts there.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/expr_builder.hpp"
#include "testing/test_app.hpp"

namespace zolt::builtins {
namespace {

// Calls a built-in on numeric arguments and returns its number.
double call(testing::TestApp& app, std::string_view name, std::initializer_list<double> args) {
  std::vector<common::ExprBuilder> list;
  common::ExprBuilder e;
  int index = *format::find_builtin(name);
  // The function index is stored in two bytes, the low one first.
  e.byte(26).byte(static_cast<std::uint8_t>(index)).byte(static_cast<std::uint8_t>(index >> 8)).op(format::Tok::ListOpen);
  bool first = true;
  for (double a : args) {
    if (!first) e.op(format::Tok::Comma);
    first = false;
    // A negative argument is written as a negation of its positive value.
    if (a < 0) {
      e.op(format::Tok::Negate).number(-a);
    } else {
      e.number(a);
    }
  }
  e.op(format::Tok::ListClose);
  app.eval(e.finish());
  return app.rt.stack.pop_number();
}

struct Numeric : ::testing::Test {
  Numeric() {
    app.load(format::ListingDescription{});
    // Allocation reads the loaded listing, so it follows load, even for an empty one.
    app.rt.vars.allocate(app.rt.listing);
    app.rt.messages.display = false;
  }
  testing::TestApp app;
};

TEST_F(Numeric, TableOfResults) {
  struct Case {
    const char* name;
    std::initializer_list<double> args;
    double want;
  } cases[] = {
      {"DIV", {7.9, 2}, 3},          {"DIV", {-7, 2}, 2147483644}, {"MOD", {-1, 10}, 5},
      {"ROUND", {2.71828, 2}, 2.72}, {"ROUND", {2.5, 0}, 2.5},     {"ROUND", {-1.23456, 3}, -1.235},
      {"ROUND", {987654, -3}, 988000}, {"ROUND", {1234.5, -2}, 1200}, {"ROUND", {0.125, 2}, 0.12},
      {"ROUND", {1e300, 2}, 1e300},  {"MAX", {1, 2}, 2},           {"MIN", {1, 2}, 1},
      {"BTnot", {1}, 65534},         {"BTshl", {1, 15}, 32768},    {"BTshl", {1, 16}, 0},
      {"BTshl", {1, 256}, 1},        {"BTshr", {65535, 4}, 4095},  {"BTand", {-1, 255}, 255},
      {"IMP", {0, 0}, 1},            {"EQV", {2, 3}, 1},           {"XOR", {0.001, 0}, 1},
      {"NOT", {0.5}, 0},             {"IIF", {0, 1, 2}, 2},        {"DEG", {M_PI}, 180},
      {"SQRT", {16}, 4},             {"POW", {2, 10}, 1024},
  };
  // The comparison allows for tiny rounding differences, as in DEG; the error table below compares
  // exactly.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(call(app, c.name, c.args), c.want) << c.name;
}

TEST_F(Numeric, ErrorsAndReplacementValues) {
  struct Case {
    const char* name;
    std::initializer_list<double> args;
    double want;
    int error;
  } cases[] = {
      {"DIV", {5, 0.5}, 0, 506}, {"MOD", {5, 0}, 0, 506}, {"SQRT", {-1}, 0, 21}, {"LOG", {0}, 0, 22},
      {"LOG10", {-2}, 0, 21},    {"ACOS", {2}, 0, 21},    {"EXP", {710}, 1.7976931348623157e308, 23},
      {"EXP", {-746}, 0, 24},    {"POW", {0, -1}, 0, 22}, {"POW", {-8, 0.5}, 0, 21},
  };
  for (const Case& c : cases) {
    // Clearing before each case makes sure that the number checked afterwards comes from this
    // call.
    app.rt.messages.clear();
    EXPECT_EQ(call(app, c.name, c.args), c.want) << c.name;
    EXPECT_EQ(app.rt.messages.last_number, c.error) << c.name;
  }
  app.rt.messages.clear();
  call(app, "EXP", {-710});  // a subnormal result is no underflow
  EXPECT_EQ(app.rt.messages.last_number, 0);
  EXPECT_EQ(call(app, "SQRT", {-1}), 0);
  EXPECT_EQ(app.rt.messages.last_text, "Math error : Parameter out of range in function SQRT");
}

TEST_F(Numeric, RandomSequenceIsFixed) {
  double first[3];
  // These are drawn before any SEED. They match the numbers after SEED(1), so a new runtime must
  // start in a state equal to that seed.
  for (double& r : first) r = call(app, "RAND", {});
  call(app, "SEED", {1});
  for (double want : {346.0, 130.0, 10982.0}) EXPECT_DOUBLE_EQ(call(app, "RAND", {}), want / 32767.0);
  EXPECT_DOUBLE_EQ(first[0], 346.0 / 32767.0);  // a run that never seeds sees the same numbers
  EXPECT_DOUBLE_EQ(first[2], 10982.0 / 32767.0);
}

}  // namespace
}  // namespace zolt::builtins
