// Financial functions: annuities, growth and depreciation, each evaluated in
// one fixed order of double operations. Checks that fail raise 506 "Divide
// by zero" or 511 "Numeric value out of range" and give 0; powers and
// logarithms report their own math errors and go on with the replacement.
#include "builtins/families.hpp"
#include "runtime/math.hpp"
#include "runtime/runtime.hpp"

namespace zolt::builtins {
namespace {

struct Args3 {
  double a, b, c;
};

Args3 pop3(runtime::Runtime& rt) {
  double c = rt.stack.pop_number();
  double b = rt.stack.pop_number();
  double a = rt.stack.pop_number();
  return {a, b, c};
}

void fail(runtime::Runtime& rt, common::RuntimeError error) {
  rt.messages.raise_runtime_error(error);
  rt.stack.push_number(0.0);
}

// PMT(p, r, n) = r / (1 - (1 + r)^-n) * p. A zero denominator (r = 0 or
// n = 0) is a division by zero rather than a NaN or an infinity.
void pmt_(runtime::Runtime& rt) {
  auto [p, r, n] = pop3(rt);
  double q = runtime::checked_pow(rt.messages, 1 + r, -n);
  double den = 1 - q;
  if (den == 0.0) return fail(rt, common::RuntimeError::DivideByZero);
  rt.stack.push_number(r / den * p);
}

// PV(a, r, n) = (1 - (1 + r)^-n) * a / r
void pv_(runtime::Runtime& rt) {
  auto [a, r, n] = pop3(rt);
  if (r == 0.0) return fail(rt, common::RuntimeError::DivideByZero);
  rt.stack.push_number((1 - runtime::checked_pow(rt.messages, 1 + r, -n)) * a / r);
}

// FV(a, r, n) = ((1 + r)^n - 1) / r * a
void fv_(runtime::Runtime& rt) {
  auto [a, r, n] = pop3(rt);
  if (r == 0.0) return fail(rt, common::RuntimeError::DivideByZero);
  rt.stack.push_number((runtime::checked_pow(rt.messages, 1 + r, n) - 1) / r * a);
}

// RATE(f, p, n) = (f / p)^(1 / n) - 1; 0 without an error for n <= 0 or p <= 0.
void rate_(runtime::Runtime& rt) {
  auto [f, p, n] = pop3(rt);
  if (n <= 0.0 || p <= 0.0) {
    rt.stack.push_number(0.0);
    return;
  }
  rt.stack.push_number(runtime::checked_pow(rt.messages, f / p, 1 / n) - 1);
}

// TERM(a, r, f) = ln(f * r / a + 1) / ln(1 + r)
void term_(runtime::Runtime& rt) {
  auto [a, r, f] = pop3(rt);
  if (r <= 0.0 || a <= 0.0) return fail(rt, common::RuntimeError::OutOfRange);
  double top = runtime::checked_log(rt.messages, f * r / a + 1);
  rt.stack.push_number(top / runtime::checked_log(rt.messages, 1 + r));
}

// CTERM(r, f, p) = ln(f / p) / ln(1 + r)
void cterm_(runtime::Runtime& rt) {
  auto [r, f, p] = pop3(rt);
  if (f < 0.0 || p <= 0.0 || r <= 0.0) return fail(rt, common::RuntimeError::DivideByZero);
  double top = runtime::checked_log(rt.messages, f / p);
  rt.stack.push_number(top / runtime::checked_log(rt.messages, 1 + r));
}

// SLN(cost, salv, life) = (cost - salv) / life
void sln_(runtime::Runtime& rt) {
  auto [cost, salv, life] = pop3(rt);
  if (life == 0.0) return fail(rt, common::RuntimeError::OutOfRange);
  rt.stack.push_number((cost - salv) / life);
}

// SYD(cost, salv, life, per) = (cost - salv) * (life - per + 1) / (life * (life + 1) / 2)
void syd_(runtime::Runtime& rt) {
  double per = rt.stack.pop_number();
  auto [cost, salv, life] = pop3(rt);
  if (life <= 0.0) return fail(rt, common::RuntimeError::OutOfRange);
  double top = (cost - salv) * (life - per + 1);
  double years = life * (life + 1) / 2.0;
  rt.stack.push_number(top / years);
}

}  // namespace

void install_financial(runtime::HandlerTable& t) {
  t.set("PMT", pmt_);
  t.set("PV", pv_);
  t.set("FV", fv_);
  t.set("RATE", rate_);
  t.set("TERM", term_);
  t.set("CTERM", cterm_);
  t.set("SLN", sln_);
  t.set("SYD", syd_);
}

}  // namespace zolt::builtins
