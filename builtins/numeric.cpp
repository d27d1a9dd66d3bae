// Numeric, logical and bit functions: IEEE double mathematics with the
// system's math errors, unsigned 32-bit DIV and MOD, ROUND by fixed-point
// text, the RAND generator, logic on numbers, and 16-bit bit operations.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "builtins/families.hpp"
#include "builtins/typed.hpp"
#include "common/number_format.hpp"
#include "runtime/math.hpp"
#include "runtime/runtime.hpp"

namespace zolt::builtins {
namespace {

constexpr double kPi = 3.141592653589793;

using Unary = double (*)(double);

// Turns a plain function into a stack handler. As F is a template argument, each instance is an
// ordinary function whose address fits the handler table, with no state to carry.
template <Unary F>
void unary(runtime::Runtime& rt) {
  rt.stack.push_number(F(rt.stack.pop_number()));
}

using Checked = double (*)(common::Messages&, double);

// Like unary, but F also gets the message state. On a bad argument it records the error there and
// returns a replacement value, so a number is pushed in either case.
template <Checked F>
void checked(runtime::Runtime& rt) {
  double x = rt.stack.pop_number();
  rt.stack.push_number(F(rt.messages, x));
}

double abs_(double x) { return std::fabs(x); }
double atan_(double x) { return std::atan(x); }
double cos_(double x) { return std::cos(x); }
double sin_(double x) { return std::sin(x); }
double tan_(double x) { return std::tan(x); }
double ceil_(double x) { return std::ceil(x); }
double floor_(double x) { return std::floor(x); }
double deg_(double x) { return x * 180.0 / kPi; }
double rad_(double x) { return x * kPi / 180.0; }

void pow_(runtime::Runtime& rt) {
  // Arguments are pushed from left to right, so the last one comes off first: POW(2, 10) pops 10
  // and then 2.
  double y = rt.stack.pop_number();
  double x = rt.stack.pop_number();
  rt.stack.push_number(runtime::checked_pow(rt.messages, x, y));
}

void pi_(runtime::Runtime& rt) { rt.stack.push_number(kPi); }
void version_(runtime::Runtime& rt) { rt.stack.push_number(2.11); }
void true_(runtime::Runtime& rt) { rt.stack.push_number(1.0); }
void false_(runtime::Runtime& rt) { rt.stack.push_number(0.0); }

// Both operands are taken as unsigned 32-bit integers, so fractions are dropped and negatives
// wrap. DIV(-7, 2) becomes 4294967289 / 2 = 2147483644, and a divisor of 0.5 becomes 0 and raises
// the division error.
template <bool Mod>
void div_mod(runtime::Runtime& rt) {
  const std::uint32_t b = rt.stack.pop_long();
  const std::uint32_t a = rt.stack.pop_long();
  rt.stack.push_number(div_mod_value(rt.messages, Mod, a, b));
}

void max_(runtime::Runtime& rt) {
  // Popped in a statement of its own because C++ does not fix the order in which function
  // arguments are evaluated.
  const double b = rt.stack.pop_number();
  rt.stack.push_number(max_of(rt.stack.pop_number(), b));
}

void min_(runtime::Runtime& rt) {
  const double b = rt.stack.pop_number();
  rt.stack.push_number(min_of(rt.stack.pop_number(), b));
}

// ROUND writes x with the chosen decimals and reads the text back. A number
// of 2^53 or more has no fraction, so it is its own result; the text is
// measured before it is written, so no magnitude overflows a buffer.
void round_(runtime::Runtime& rt) {
  // The cast makes the word signed again, so that 65533 is read as -3 places.
  auto n = static_cast<std::int16_t>(rt.stack.pop_word());
  double x = rt.stack.pop_number();
  // Zero places means no rounding at all: ROUND(2.5, 0) stays 2.5.
  if (n == 0) {
    rt.stack.push_number(x);
    return;
  }
  double s = 1.0;
  int decimals = n;
  if (n < 0) {
    // Negative places round to the left of the point by scaling down, rounding to a whole number
    // and scaling back up: 987654 with -3 becomes 987.654, then 988, then 988000. Places are
    // limited to 10 in both directions.
    int k = std::min(-static_cast<int>(n), 10);
    s = std::pow(10.0, k);
    x /= s;
    decimals = 0;
  } else {
    decimals = std::min<int>(n, 10);
  }
  // Infinities and NaN also leave here, before any text is made. Multiplying by s undoes the
  // scaling above.
  if (!std::isfinite(x) || std::fabs(x) >= 9007199254740992.0) {
    rt.stack.push_number(x * s);
    return;
  }
  char buf[64];  // below 2^53 the text has at most 16 digits, a sign, a point and 10 decimals
  // The rounding is that of snprintf on the binary value, so the exact tie 0.125 gives 0.12 with 2
  // decimals.
  int len = std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  rt.stack.push_number(common::read_decimal(std::string_view(buf, static_cast<std::size_t>(len))) * s);
}

void rand_(runtime::Runtime& rt) {
  // Unsigned arithmetic wraps at 2^32, which this generator relies on. The result uses bits 16 to
  // 30, a value from 0 to 32767, so both 0 and 1 can occur. State 1 becomes 22695478, whose upper
  // bits give 346.
  rt.random_state = rt.random_state * 22695477u + 1u;
  std::uint32_t r = (rt.random_state >> 16) & 32767u;
  rt.stack.push_number(r / 32767.0);
}

void seed_(runtime::Runtime& rt) {
  // Only 16 bits of seed are kept, so there are at most 65536 starting points.
  rt.random_state = rt.stack.pop_word();
  rt.stack.push_number(1.0);
}

// Both values are already on the stack, so both were evaluated whichever one is chosen.
void iif_(runtime::Runtime& rt) {
  double b = rt.stack.pop_number();
  double a = rt.stack.pop_number();
  bool c = rt.stack.pop_truth();
  rt.stack.push_number(c ? a : b);
}

void not_(runtime::Runtime& rt) { rt.stack.push_truth(!rt.stack.pop_truth()); }

using Logic = bool (*)(bool, bool);
// Operands are reduced to true or false first, which makes EQV(2, 3) true. Both are popped before
// F runs, so the short-circuit in and_ and or_ cannot leave one on the stack.
template <Logic F>
void logic(runtime::Runtime& rt) {
  bool b = rt.stack.pop_truth();
  bool a = rt.stack.pop_truth();
  rt.stack.push_truth(F(a, b));
}
bool and_(bool a, bool b) { return a && b; }
bool or_(bool a, bool b) { return a || b; }
bool xor_(bool a, bool b) { return a != b; }
bool imp_(bool a, bool b) { return !a || b; }
bool eqv_(bool a, bool b) { return a == b; }

using Bits = std::uint16_t (*)(std::uint16_t, std::uint16_t);
// Operands are 16-bit words: -1 is 65535, so BTand(-1, 255) is 255.
template <Bits F>
void bits(runtime::Runtime& rt) {
  std::uint16_t b = rt.stack.pop_word();
  std::uint16_t a = rt.stack.pop_word();
  rt.stack.push_word(F(a, b));
}
std::uint16_t band(std::uint16_t a, std::uint16_t b) { return a & b; }
std::uint16_t bor(std::uint16_t a, std::uint16_t b) { return a | b; }
std::uint16_t bxor(std::uint16_t a, std::uint16_t b) { return a ^ b; }
std::uint16_t bshl(std::uint16_t a, std::uint16_t k) {
  // Only the low byte of the count is used, so 256 shifts by 0. Counts from 16 up give 0
  // explicitly, since a large shift is undefined in C++.
  unsigned n = k & 0xFF;
  return n >= 16 ? 0 : static_cast<std::uint16_t>(a << n);
}
std::uint16_t bshr(std::uint16_t a, std::uint16_t k) {
  unsigned n = k & 0xFF;
  return n >= 16 ? 0 : static_cast<std::uint16_t>(a >> n);
}

// The operand of ~ is widened to int, and the cast cuts the result back to 16 bits: BTnot(1) is
// 65534.
void bnot(runtime::Runtime& rt) { rt.stack.push_word(static_cast<std::uint16_t>(~rt.stack.pop_word())); }

}  // namespace

// Recognizes a built-in by the address of its handler. It works only while the same functions are
// installed below; a wrapped handler would fall through to the string lookup.
TypedBuiltin typed_builtin(runtime::Handler h) {
  if (h == div_mod<false>) return TypedBuiltin::Div;
  if (h == div_mod<true>) return TypedBuiltin::Mod;
  if (h == max_) return TypedBuiltin::Max;
  if (h == min_) return TypedBuiltin::Min;
  return typed_string_builtin(h);
}

void install_numeric(runtime::HandlerTable& t) {
  t.set("ABS", unary<abs_>);
  t.set("ACOS", checked<runtime::checked_acos>);
  t.set("ASIN", checked<runtime::checked_asin>);
  t.set("ATAN", unary<atan_>);
  t.set("COS", unary<cos_>);
  t.set("SIN", unary<sin_>);
  t.set("TAN", unary<tan_>);
  t.set("CEIL", unary<ceil_>);
  t.set("FLOOR", unary<floor_>);
  t.set("EXP", checked<runtime::checked_exp>);
  t.set("LOG", checked<runtime::checked_log>);
  t.set("LOG10", checked<runtime::checked_log10>);
  t.set("SQRT", checked<runtime::checked_sqrt>);
  t.set("POW", pow_);
  t.set("DEG", unary<deg_>);
  t.set("RAD", unary<rad_>);
  t.set("PI", pi_);
  t.set("VERSION", version_);
  t.set("DIV", div_mod<false>);
  t.set("MOD", div_mod<true>);
  t.set("MAX", max_);
  t.set("MIN", min_);
  t.set("ROUND", round_);
  t.set("RAND", rand_);
  t.set("SEED", seed_);
  t.set("IIF", iif_);
  t.set("TRUE", true_);
  t.set("FALSE", false_);
  t.set("NOT", not_);
  t.set("AND", logic<and_>);
  t.set("OR", logic<or_>);
  t.set("XOR", logic<xor_>);
  t.set("IMP", logic<imp_>);
  t.set("EQV", logic<eqv_>);
  t.set("BTand", bits<band>);
  t.set("BTor", bits<bor>);
  t.set("BTxor", bits<bxor>);
  t.set("BTnot", bnot);
  t.set("BTshl", bits<bshl>);
  t.set("BTshr", bits<bshr>);
}

}  // namespace zolt::builtins
