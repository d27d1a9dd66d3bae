// Straight numeric code: an expression made only of numbers, numeric
// variables and the operators on numbers, run on a local stack of doubles.
// Its values are numbers whatever they hold, so the choices the evaluator
// makes at run time (texts or numbers for + and the comparisons) and the
// stack's limits are known when the code is built: a sequence that could
// underflow or pass 50 values is refused and runs the general way. The
// operators are the run-time operations' own arithmetic, with the same
// messages in the same order. Both forms of stored code use it for
// conditions and for assignments to a numeric variable, whose ValueStack
// is not looked at after the line; only the last value counts.
#pragma once

#include "runtime/numeric_steps.hpp"
#include "runtime/operations.hpp"

namespace zolt {

// Runs `count` steps from `s`; the value on top at the end.
inline double run_numeric(Runtime& rt, const NumStep* s, std::uint32_t count) {
  double st[kStackCapacity];
  int n = 0;
  Listing& l = rt.listing;
  for (const NumStep* const end = s + count; s != end; ++s) {
    if (s->op == NumOp::Constant) {
      st[n++] = s->value;
      continue;
    }
    if (s->op == NumOp::Variable) {
      st[n++] = number_of(l.variable_by_slot(s->slot));
      continue;
    }
    if (s->op == NumOp::Not) {
      st[n - 1] = st[n - 1] == 0.0 ? 1.0 : 0.0;
      continue;
    }
    // A binary operator: the right operand, then the left one under it.
    const double r = s->right == Right::Constant   ? s->value
                     : s->right == Right::Variable ? number_of(l.variable_by_slot(s->slot))
                                                   : st[--n];
    if (s->left_variable) st[n++] = number_of(l.variable_by_slot(s->left_slot));
    double& x = st[n - 1];
    switch (s->op) {
      case NumOp::Multiply: x = x * r; break;
      case NumOp::Divide:
        if (r == 0.0) {
          rt.messages.raise_runtime_error(kDivideByZero);
          x = 0.0;
        } else {
          x = x / r;
        }
        break;
      case NumOp::Add: x = x + r; break;
      case NumOp::Subtract: x = x - r; break;
      case NumOp::Power: x = checked_pow(rt.messages, x, r); break;
      case NumOp::Less:
      case NumOp::LessEqual:
      case NumOp::Greater:
      case NumOp::GreaterEqual:
      case NumOp::Equal:
      case NumOp::NotEqual:
        x = holds(static_cast<Relation>(static_cast<int>(s->op) - static_cast<int>(NumOp::Less)), x, r) ? 1.0 : 0.0;
        break;
      case NumOp::And: x = x != 0.0 && r != 0.0 ? 1.0 : 0.0; break;
      case NumOp::Or: x = x != 0.0 || r != 0.0 ? 1.0 : 0.0; break;
      default: break;
    }
  }
  return st[n - 1];
}

}  // namespace zolt
