// Straight numeric code: an expression made only of numbers, numeric
// variables and the operators on numbers, to run on a local stack of
// doubles (run_numeric in runtime/operations.hpp). Its values are numbers
// whatever they hold, so the choices the evaluator makes at run time (texts
// or numbers for + and the comparisons) and the stack's limits are known
// when the code is built: a sequence that could underflow or pass 50
// values is refused and runs the general way. Both forms of stored code use
// it for conditions and for assignments to a numeric variable, whose
// ValueStack is not looked at after the line; only the last value counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/value_stack.hpp"

namespace zolt::runtime {

enum class NumOp : std::uint8_t {
  Constant, Variable, Multiply, Divide, Add, Subtract, Power, Less, LessEqual, Greater, GreaterEqual, Equal,
  NotEqual, And, Or, Not,
};

// Where a binary operator takes its operands: both from the stack, or (the
// steps before it folded in) the right one a constant or a variable, and
// then perhaps the left one a variable too, in which case it pushes its
// result instead of replacing the top.
enum class Operands : std::uint8_t { Stack, Constant, Variable, VariableConstant, VariableVariable };
inline constexpr int kOperandForms = 5;

struct NumStep {
  std::uint8_t code = 0;        // the operator and its operands: op * kOperandForms + Operands
  std::uint16_t slot = 0;       // the variable pushed, or the right operand's
  std::uint16_t left_slot = 0;  // the left operand's variable
  double value = 0;             // the constant pushed, or the right operand

  NumOp op() const { return static_cast<NumOp>(code / kOperandForms); }
  Operands operands() const { return static_cast<Operands>(code % kOperandForms); }
};

constexpr std::uint8_t num_code(NumOp op, Operands o = Operands::Stack) {
  return static_cast<std::uint8_t>(static_cast<int>(op) * kOperandForms + static_cast<int>(o));
}

struct NumericCode {
  std::uint32_t first = 0, count = 0;  // in the owner's step store
  bool usable = false;
};

// Builds a sequence into `steps`; any step the builder refuses, an
// underflow or a 51st value makes the result unusable.
class NumericBuilder {
 public:
  explicit NumericBuilder(std::vector<NumStep>& steps) : steps_(steps), first_(steps.size()) {}

  void constant(double x) { push({num_code(NumOp::Constant), 0, 0, x}, 0, 1); }
  void variable(std::uint16_t slot) { push({num_code(NumOp::Variable), slot, 0, 0}, 0, 1); }
  // A binary operator (two in, one out) or NOT (one in, one out). A binary
  // operator right after a constant or a variable takes it as its right
  // operand (reading a variable a step later changes nothing).
  void op(NumOp o) {
    const bool binary = o != NumOp::Not;
    const std::size_t before = steps_.size();
    push({num_code(o), 0, 0, 0}, binary ? 2 : 1, 1);
    if (!ok_ || !binary || before == first_ || steps_.size() == before) return;
    const NumStep prev = steps_[before - 1];
    if (prev.op() != NumOp::Constant && prev.op() != NumOp::Variable) return;
    const bool constant = prev.op() == NumOp::Constant;
    NumStep fused{num_code(o, constant ? Operands::Constant : Operands::Variable), prev.slot, 0, prev.value};
    steps_.pop_back();
    steps_.back() = fused;
    // The left operand too, when a variable was pushed just before.
    if (before - 1 == first_) return;
    const NumStep& left = steps_[before - 2];
    if (left.op() != NumOp::Variable) return;
    fused.code = num_code(o, constant ? Operands::VariableConstant : Operands::VariableVariable);
    fused.left_slot = left.slot;
    steps_.pop_back();
    steps_.back() = fused;
  }
  void refuse() { ok_ = false; }

  // The code; unusable (and its steps dropped) unless it leaves a value.
  NumericCode finish() {
    NumericCode c;
    c.usable = ok_ && depth_ >= 1;
    if (!c.usable) {
      steps_.resize(first_);
      return c;
    }
    c.first = static_cast<std::uint32_t>(first_);
    c.count = static_cast<std::uint32_t>(steps_.size() - first_);
    return c;
  }

 private:
  void push(NumStep s, int takes, int gives) {
    if (!ok_) return;
    if (depth_ < takes || depth_ - takes + gives > kStackCapacity) {
      ok_ = false;
      return;
    }
    depth_ += gives - takes;
    steps_.push_back(s);
  }

  std::vector<NumStep>& steps_;
  std::size_t first_;
  int depth_ = 0;
  bool ok_ = true;
};

}  // namespace zolt::runtime
