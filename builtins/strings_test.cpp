/*
 * Runs the string built-ins through the runtime's handler table and checks their results,
 * including the limits of their 80-character buffers. A test passes a name and its arguments to a
 * helper, which pushes them on the runtime stack, calls the handler and pops the one value it
 * leaves. The fixture is built anew for each test, but within a test the EXACT setting outlives a
 * call, so the order of calls matters there. The last test evaluates built expressions instead, to
 * reach the comparison operators.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <variant>

#include "common/expr_builder.hpp"
#include "testing/test_app.hpp"

namespace zolt::builtins {
namespace {

using Arg = std::variant<double, std::string>;

// Calls one built-in with its arguments pushed in order and checks that it
// leaves exactly one value.
struct Strings : ::testing::Test {
  Strings() { app.rt.messages.display = false; }
  void call(std::string_view name, std::initializer_list<Arg> args) {
    // Clearing first makes the size check below count only what this handler leaves, even when an
    // earlier check failed.
    app.rt.stack.clear();
    for (const Arg& a : args) {
      if (const double* x = std::get_if<double>(&a)) app.rt.stack.push_number(*x);
      else app.rt.stack.push_string(std::get<std::string>(a));
    }
    // The name must be one that find_builtin knows, as its result is dereferenced without a check.
    app.rt.handlers[*format::find_builtin(name)](app.rt);
    EXPECT_EQ(app.rt.stack.size(), 1) << name;
  }
  std::string text(std::string_view name, std::initializer_list<Arg> args) {
    call(name, args);
    EXPECT_EQ(app.rt.stack.peek_kind(), runtime::Kind::String) << name;
    // The popped view is copied, so the result can be used after later calls have reused the
    // stack.
    return std::string(app.rt.stack.pop_string());
  }
  double num(std::string_view name, std::initializer_list<Arg> args) {
    call(name, args);
    EXPECT_EQ(app.rt.stack.peek_kind(), runtime::Kind::Number) << name;
    return app.rt.stack.pop_number();
  }
  testing::TestApp app;
};

TEST_F(Strings, CharactersAndCodes) {
  // Only the low byte counts: 321 - 256 = 65, which is "A". In the same way -1 becomes 65535 and
  // gives 0xFF, while 0 gives an empty text.
  EXPECT_EQ(text("CHAR$", {321.0}), "A");
  EXPECT_EQ(text("CHAR$", {0.0}), "");
  EXPECT_EQ(text("CHAR$", {-1.0}), "\xFF");
  EXPECT_EQ(num("CODE", {std::string("")}), 0);
  EXPECT_EQ(num("CODE", {std::string("\xE9x")}), 0xE9);  // bytes are unsigned
  EXPECT_EQ(num("LENGTH", {std::string("HELLO")}), 5);
}

TEST_F(Strings, Cutting) {
  EXPECT_EQ(text("LEFT$", {std::string("ABC"), 0.0}), "");
  EXPECT_EQ(text("LEFT$", {std::string("ABC"), 2.0}), "AB");
  EXPECT_EQ(text("LEFT$", {std::string("ABC"), -1.0}), "ABC");  // -1 is 65535
  EXPECT_EQ(text("RIGHT$", {std::string("ABC"), 5.0}), "ABC");
  EXPECT_EQ(text("RIGHT$", {std::string("ABC"), 2.0}), "BC");
  EXPECT_EQ(text("MID$", {std::string("HELLO"), 1.0, 3.0}), "ELL");
  // Position 5 is just past the last character of "HELLO" (0 to 4), so nothing is left to take.
  EXPECT_EQ(text("MID$", {std::string("HELLO"), 5.0, 1.0}), "");
  EXPECT_EQ(text("MID$", {std::string("ABC"), 3.0, 2.0}), "");
  EXPECT_EQ(text("MID$", {std::string("ABC"), 1.0, 99.0}), "BC");
  EXPECT_EQ(text("MID$", {std::string("ABC"), 2.9, 1.0}), "C");  // positions are truncated
}

TEST_F(Strings, CaseAndBlanks) {
  // "{" follows "z" in ASCII, and "@" and "[" enclose A-Z, so a range one character too wide would
  // show here.
  EXPECT_EQ(text("UPPER$", {std::string("abc_z\x84{")}), "ABC_Z\x84{");
  EXPECT_EQ(text("LOWER$", {std::string("ABC@[Z\x8E")}), "abc@[z\x8E");
  for (double mode : {0.0, 1.0, 2.0}) EXPECT_EQ(text("TRIM$", {std::string("    "), mode}), "");
  EXPECT_EQ(text("TRIM$", {std::string("  a b  "), 0.0}), "a b");
  EXPECT_EQ(text("TRIM$", {std::string("  a b  "), 1.0}), "  a b");
  EXPECT_EQ(text("TRIM$", {std::string("  a b  "), 2.0}), "a b  ");
  // A mode above 2 leaves the text untouched.
  EXPECT_EQ(text("TRIM$", {std::string("  a b  "), 3.0}), "  a b  ");
  EXPECT_EQ(text("TRIM$", {std::string("\ta\t"), 0.0}), "\ta\t");  // only spaces count
}

TEST_F(Strings, RepeatAndReplaceStayWithin80) {
  std::string ab39;
  for (int i = 0; i < 39; ++i) ab39 += "AB";
  // A copy is added only while the new length stays below 80: 39 copies make 78, and a 40th would
  // make exactly 80.
  EXPECT_EQ(text("REPEAT$", {std::string("AB"), 50.0}), ab39);
  EXPECT_EQ(text("REPEAT$", {std::string("ABC"), -1.0}).size(), 78u);  // 26 copies
  EXPECT_EQ(text("REPEAT$", {std::string("X"), 200.0}).size(), 79u);
  EXPECT_EQ(text("REPEAT$", {std::string(""), 65535.0}), "");
  EXPECT_EQ(text("REPEAT$", {std::string("AB"), 0.0}), "");
  EXPECT_EQ(text("REPLACE$", {std::string("ABCDEF"), 2.0, 2.0, std::string("xyz")}), "ABxyzEF");
  EXPECT_EQ(text("REPLACE$", {std::string("ABC"), 3.0, 1.0, std::string("D")}), "ABC");
  EXPECT_EQ(text("REPLACE$", {std::string("ABCDEF"), 4.0, 99.0, std::string("")}), "ABCD");
  // 10 + 40 + 60 characters would make 110, so only 30 of the last 60 fit.
  std::string r = text("REPLACE$", {std::string(70, 'a'), 10.0, 0.0, std::string(40, 'b')});
  EXPECT_EQ(r, std::string(10, 'a') + std::string(40, 'b') + std::string(30, 'a'));  // cut to 80
}

// STRING$ writes what the C library writes for "%g" and "%*.*lf".
TEST_F(Strings, StringAgreesWithPrintf) {
  EXPECT_EQ(text("STRING$", {3.14159, 8.0, 2.0}), "    3.14");
  EXPECT_EQ(text("STRING$", {3.14159, 0.0, 2.0}), "3.14159");
  EXPECT_EQ(text("STRING$", {1234567.0, 0.0, 0.0}), "1.23457e+06");
  const double values[] = {0, -0.0, 1, -1, 0.5, 2.5, 0.125, 1.0 / 3, -2.0 / 3, 123456.789, 1e-7, 1e20, -1e100, 65535};
  const int widths[] = {0, 1, 5, 12, -12, 40, -1, 80};
  const int decimals[] = {0, 1, 2, 6, 10, 30};
  for (double x : values) {
    for (int w : widths) {
      for (int d : decimals) {
        char want[2000];
        // Width 0 selects "%g", which ignores the decimals, so all of them must give the same
        // text.
        if (w == 0) std::snprintf(want, sizeof want, "%g", x);
        else std::snprintf(want, sizeof want, "%*.*f", w, d, x);
        // A negative width travels as a word: -12 is pushed as 65524, and the handler casts it
        // back to -12.
        EXPECT_EQ(text("STRING$", {x, static_cast<double>(static_cast<std::uint16_t>(w)), static_cast<double>(d)}),
                  std::string(want).substr(0, 80))
            << x << " " << w << " " << d;
      }
    }
  }
}

TEST_F(Strings, StringCutsHugeTexts) {
  // Widths beyond 80 are held to 80, so a wide field stays a field.
  EXPECT_EQ(text("STRING$", {3.14, 100.0, 2.0}), std::string(76, ' ') + "3.14");
  EXPECT_EQ(text("STRING$", {3.14, -100.0, 2.0}), "3.14" + std::string(76, ' '));
  // 65535 decimals and 1e308 are cut to their first 80 characters.
  EXPECT_EQ(text("STRING$", {1.0, 5.0, -1.0}), "1." + std::string(78, '0'));
  // Width 1 avoids the "%g" form. The 309 digits are cut to 80, and only the first few are
  // compared because 1e308 has no exact double and its later digits are not all zero.
  std::string big = text("STRING$", {1e308, 1.0, 0.0});
  EXPECT_EQ(big.size(), 80u);
  EXPECT_EQ(big.substr(0, 5), "10000");
  // Values that are not finite become stars, as many as the width, or one for width 0.
  EXPECT_EQ(text("STRING$", {std::numeric_limits<double>::infinity(), 6.0, 2.0}), "******");
  EXPECT_EQ(text("STRING$", {std::nan(""), 0.0, 2.0}), "*");
}

TEST_F(Strings, Suffixes) {
  struct Case {
    double n;
    const char* text;
  } cases[] = {{1, "1st"}, {2, "2nd"}, {3, "3rd"}, {4, "4th"}, {11, "11th"}, {12, "12th"}, {13, "13th"},
               {21, "21st"}, {22, "22nd"}, {23, "23rd"}, {101, "101st"}, {111, "111th"}, {112, "112th"},
               {0, "0th"}, {4294967295.0, "-1th"}, {2147483648.0, "-2147483648th"}};
  // The ending is chosen from the unsigned value but the number is printed signed: 4294967295 ends
  // in 95, hence "th", and prints as -1. 111 leaves 11 modulo 100 and keeps "th", while 101 leaves
  // 1 and takes "st".
  for (const Case& c : cases) EXPECT_EQ(text("SUFFIX$", {c.n}), c.text);
}

TEST_F(Strings, Soundex) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Robert", "R163"}, {"Tymczak", "T522"}, {"Pfister", "P236"}, {"Ashcraft", "A226"},
               {"O'Hara", "O000"}, {"1abc", "1120"},    {"Van Dyke", "V500"}, {"", ""},
               {"robert", "R163"}, {"Lee", "L000"},     {"Bbbbbb", "B000"},   {"Rupert", "R163"}};
  // Equal neighbouring codes count once, the first letter included: in "Pfister" the f shares code
  // 1 with P and is dropped. A letter coded 0 separates them, also h: "Ashcraft" keeps both 2s,
  // from s and c. A character without a code ends the scan, so "Van Dyke" stops at the space with
  // V500.
  for (const Case& c : cases) EXPECT_EQ(text("SOUNDEX$", {std::string(c.in)}), c.out) << c.in;
}

TEST_F(Strings, ValueReadsTheLeadingNumber) {
  EXPECT_EQ(num("VALUE", {std::string(" -12.5e1xyz")}), -125);
  EXPECT_EQ(num("VALUE", {std::string("abc")}), 0);
  // Reading stops at the "x", leaving the leading 0.
  EXPECT_EQ(num("VALUE", {std::string("0x1A")}), 0);   // no hexadecimal
  EXPECT_EQ(num("VALUE", {std::string("nan")}), 0);
  EXPECT_EQ(num("VALUE", {std::string("1,5")}), 1);    // the point is always "."
}

TEST_F(Strings, FindAndExactComparison) {
  EXPECT_EQ(num("FIND", {std::string("lo"), std::string("HELLO")}), 3);
  EXPECT_EQ(num("FIND", {std::string(""), std::string("HELLO")}), 0);
  EXPECT_EQ(num("FIND", {std::string("x"), std::string("")}), -1);
  // EXACT returns 1 whether it switches the mode on or off, so the flag itself is checked as well.
  EXPECT_EQ(num("EXACT", {1.0}), 1);
  EXPECT_TRUE(app.rt.eval.exact);
  EXPECT_EQ(num("FIND", {std::string("lo"), std::string("HELLO")}), -1);
  EXPECT_EQ(num("FIND", {std::string("LL"), std::string("HELLO")}), 2);
  EXPECT_EQ(num("EXACT", {0.0}), 1);
  EXPECT_FALSE(app.rt.eval.exact);
  EXPECT_EQ(text("IIF$", {1.0, std::string("a"), std::string("b")}), "a");
  EXPECT_EQ(text("IIF$", {0.0, std::string("a"), std::string("b")}), "b");
}

// EXACT switches the relational operators too.
TEST_F(Strings, ExactSwitchesTheComparisonOfOperators) {
  app.rt.vars.allocate(app.rt.listing);
  // These helpers evaluate a whole expression, so the operator itself does the comparing, and give
  // 1 for true and 0 for false.
  auto less = [&](const char* a, const char* b) {
    app.eval(common::ExprBuilder().text(a).op(format::Tok::Less).text(b).finish());
    return app.rt.stack.pop_number();
  };
  auto equal = [&](const char* a, const char* b) {
    app.eval(common::ExprBuilder().text(a).op(format::Tok::Equal).text(b).finish());
    return app.rt.stack.pop_number();
  };
  EXPECT_EQ(equal("abc", "ABC"), 1);
  EXPECT_EQ(less("abc", "ABD"), 1);
  // "Z" is 0x5A and "_" is 0x5F. Folding to lower case instead would make the letter 0x7A and
  // reverse the result.
  EXPECT_EQ(less("Z", "_"), 1);  // '_' sorts after the letters
  app.eval(common::ExprBuilder().call("EXACT", {common::ExprBuilder().number(1)}).finish());
  EXPECT_EQ(equal("abc", "ABC"), 0);
  // In byte order the first character decides: "a" (0x61) comes after "A" (0x41), so the later "c"
  // and "D" no longer matter.
  EXPECT_EQ(less("abc", "ABD"), 0);
}

}  // namespace
}  // namespace zolt::builtins
