#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "testing/test_app.hpp"

namespace zolt::builtins {
namespace {

struct Financial : ::testing::Test {
  Financial() { app.rt.messages.display = false; }
  // The result of name(args); `error` receives the message it raised.
  double num(std::string_view name, std::vector<double> args, int* error = nullptr) {
    app.rt.stack.clear();
    app.rt.messages.clear();
    for (double x : args) app.rt.stack.push_number(x);
    app.rt.handlers[*format::find_builtin(name)](app.rt);
    EXPECT_EQ(app.rt.stack.size(), 1) << name;
    if (error != nullptr) *error = app.rt.messages.last_number;
    return app.rt.stack.pop_number();
  }
  testing::TestApp app;
};

// The closed forms, in the order of operations the functions use:
//   PMT(p, r, n)  = r / (1 - (1 + r)^-n) * p
//   PV(a, r, n)   = (1 - (1 + r)^-n) * a / r
//   FV(a, r, n)   = ((1 + r)^n - 1) / r * a
//   RATE(f, p, n) = (f / p)^(1 / n) - 1
//   TERM(a, r, f) = ln(f * r / a + 1) / ln(1 + r)
//   CTERM(r, f, p) = ln(f / p) / ln(1 + r)
//   SLN(c, s, l)  = (c - s) / l
//   SYD(c, s, l, p) = (c - s) * (l - p + 1) / (l * (l + 1) / 2)
TEST_F(Financial, AgreeWithTheClosedForms) {
  const double rates[] = {0.0000001, 0.001, 0.01, 0.05, 0.1, 0.5, 2.0};
  const double periods[] = {1, 2, 12, 30.5, 360};
  const double amounts[] = {1, 88.85, 1000, 123456.78};
  for (double r : rates) {
    for (double n : periods) {
      for (double a : amounts) {
        int e = 0;
        EXPECT_EQ(num("PMT", {a, r, n}, &e), r / (1 - std::pow(1 + r, -n)) * a);
        EXPECT_EQ(e, 0);
        EXPECT_EQ(num("PV", {a, r, n}), (1 - std::pow(1 + r, -n)) * a / r);
        EXPECT_EQ(num("FV", {a, r, n}), (std::pow(1 + r, n) - 1) / r * a);
        EXPECT_EQ(num("RATE", {a * 3, a, n}), std::pow(a * 3 / a, 1 / n) - 1);
        EXPECT_EQ(num("TERM", {a, r, a * n}), std::log(a * n * r / a + 1) / std::log(1 + r));
        EXPECT_EQ(num("CTERM", {r, a * n, a}), std::log(a * n / a) / std::log(1 + r));
        EXPECT_EQ(num("SLN", {a, a / 10, n}), (a - a / 10) / n);
        EXPECT_EQ(num("SYD", {a, a / 10, n, 1}), (a - a / 10) * (n - 1 + 1) / (n * (n + 1) / 2.0));
      }
    }
  }
}

TEST_F(Financial, AgreeWithTheLoopsTheyStandFor) {
  // PV is the sum of n payments discounted one period each; FV the sum of
  // payments grown; PMT pays off the principal in n periods.
  for (double r : {0.01, 0.07}) {
    for (int n : {1, 12, 60}) {
      double pv = 0, fv = 0, balance = 1000;
      for (int k = 1; k <= n; ++k) pv += 100 / std::pow(1 + r, k);
      for (int k = 0; k < n; ++k) fv += 100 * std::pow(1 + r, k);
      double pmt = num("PMT", {1000, r, static_cast<double>(n)});
      for (int k = 0; k < n; ++k) balance = balance * (1 + r) - pmt;
      EXPECT_NEAR(num("PV", {100, r, static_cast<double>(n)}), pv, 1e-9);
      EXPECT_NEAR(num("FV", {100, r, static_cast<double>(n)}), fv, 1e-9);
      EXPECT_NEAR(balance, 0, 1e-9);
      double f = num("FV", {100, r, static_cast<double>(n)});
      EXPECT_NEAR(num("TERM", {100, r, f}), n, 1e-9);
      EXPECT_NEAR(num("CTERM", {r, 1000 * std::pow(1 + r, n), 1000}), n, 1e-9);
      EXPECT_NEAR(num("RATE", {1000 * std::pow(1 + r, n), 1000, static_cast<double>(n)}), r, 1e-12);
    }
  }
  // Sum-of-years' digits over the whole life is the depreciable amount.
  double total = 0;
  for (int p = 1; p <= 7; ++p) total += num("SYD", {1000, 100, 7, static_cast<double>(p)});
  EXPECT_NEAR(total, 900, 1e-9);
}

TEST_F(Financial, Examples) {
  EXPECT_NEAR(num("PMT", {1000, 0.01, 12}), 88.85, 0.005);
  EXPECT_NEAR(num("PV", {88.85, 0.01, 12}), 1000, 0.05);
  EXPECT_NEAR(num("FV", {100, 0.1, 2}), 210, 1e-9);
  EXPECT_NEAR(num("RATE", {2000, 1000, 12}), 0.05946, 0.00001);
  EXPECT_NEAR(num("CTERM", {0.1, 2000, 1000}), 7.27, 0.005);
  EXPECT_NEAR(num("TERM", {100, 0.1, 210}), 2, 1e-9);
  EXPECT_EQ(num("SLN", {1000, 100, 9}), 100);
  EXPECT_EQ(num("SYD", {1000, 100, 3, 1}), 450);
  EXPECT_EQ(num("SYD", {1000, 100, 3, 3}), 150);
}

TEST_F(Financial, ChecksRaiseTheirErrorAndGiveZero) {
  struct Case {
    const char* name;
    std::vector<double> args;
    int error;
  } cases[] = {
      {"PV", {100, 0, 2}, 506},         {"FV", {100, 0, 2}, 506},        {"PMT", {1000, 0, 12}, 506},
      {"PMT", {1000, 0.1, 0}, 506},     {"CTERM", {0.1, -1, 1000}, 506}, {"CTERM", {0, 2000, 1000}, 506},
      {"CTERM", {0.1, 2000, 0}, 506},   {"CTERM", {-0.1, 2000, 10}, 506}, {"TERM", {100, 0, 210}, 511},
      {"TERM", {0, 0.1, 210}, 511},     {"TERM", {-5, 0.1, 210}, 511},  {"SLN", {1000, 100, 0}, 511},
      {"SYD", {1000, 100, -1, 1}, 511}, {"SYD", {1000, 100, 0, 1}, 511},
      {"RATE", {2000, 1000, 0}, 0},     {"RATE", {2000, 0, 12}, 0},     {"RATE", {2000, 1000, -3}, 0},
  };
  for (const Case& c : cases) {
    int error = -1;
    EXPECT_EQ(num(c.name, c.args, &error), 0) << c.name;
    EXPECT_EQ(error, c.error) << c.name << " " << c.args[0] << " " << c.args[1] << " " << c.args[2];
  }
  // The checks are exact: a tiny rate passes.
  int error = -1;
  EXPECT_NE(num("PV", {100, 0.0000001, 2}, &error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_NE(num("SLN", {1000, 100, -2}, &error), 0);  // only 0 is refused
  EXPECT_EQ(error, 0);
}

TEST_F(Financial, MathErrorsOfPowersAndLogarithms) {
  int error = 0;
  // CTERM with f = 0 takes the logarithm of 0: a singularity, replaced by 0.
  EXPECT_EQ(num("CTERM", {0.1, 0, 1000}, &error), 0);
  EXPECT_EQ(error, 22);
  // RATE of a negative ratio with a fractional exponent: a domain error.
  EXPECT_EQ(num("RATE", {-2000, 1000, 2}, &error), -1);
  EXPECT_EQ(error, 21);
  EXPECT_EQ(app.rt.messages.last_text, "Math error : Parameter out of range in function POW");
  // An overflowing power goes on with the largest double.
  EXPECT_EQ(num("FV", {1, 1, 5000}, &error), (DBL_MAX - 1) / 1 * 1);
  EXPECT_EQ(error, 23);
}

}  // namespace
}  // namespace zolt::builtins
