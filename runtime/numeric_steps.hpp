// Straight numeric code, its steps and their builder (the runner is in
// runtime/numeric_code.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/value_stack.hpp"

namespace zolt {

enum class NumOp : std::uint8_t {
  Constant, Variable, Multiply, Divide, Add, Subtract, Power, Less, LessEqual, Greater, GreaterEqual, Equal,
  NotEqual, And, Or, Not,
};

// Where a binary operator takes its right operand: from the stack, or (the
// step before it folded in) a constant or a variable.
enum class Right : std::uint8_t { Stack, Constant, Variable };

// A binary operator whose left operand was a variable pushed just before
// its right one: it pushes its result instead of replacing the top.
struct NumStep {
  NumOp op = NumOp::Constant;
  Right right = Right::Stack;
  bool left_variable = false;
  std::uint16_t slot = 0;       // the variable pushed, or the right operand's
  std::uint16_t left_slot = 0;  // the left operand's variable
  double value = 0;
};

struct NumericCode {
  std::uint32_t first = 0, count = 0;  // in the owner's step store
  bool usable = false;
};

// Builds a sequence into `steps`; any step the builder refuses, an
// underflow or a 51st value makes the result unusable.
class NumericBuilder {
 public:
  explicit NumericBuilder(std::vector<NumStep>& steps) : steps_(steps), first_(steps.size()) {}

  void constant(double x) { push({NumOp::Constant, Right::Stack, false, 0, 0, x}, 0, 1); }
  void variable(std::uint16_t slot) { push({NumOp::Variable, Right::Stack, false, slot, 0, 0}, 0, 1); }
  // A binary operator (two in, one out) or NOT (one in, one out). A binary
  // operator right after a constant or a variable takes it as its right
  // operand (reading a variable a step later changes nothing).
  void op(NumOp o) {
    const bool binary = o != NumOp::Not;
    const std::size_t before = steps_.size();
    push({o, Right::Stack, false, 0, 0, 0}, binary ? 2 : 1, 1);
    if (!ok_ || !binary || before == first_ || steps_.size() == before) return;
    NumStep& prev = steps_[before - 1];
    if (prev.op != NumOp::Constant && prev.op != NumOp::Variable) return;
    NumStep fused{o, prev.op == NumOp::Constant ? Right::Constant : Right::Variable, false, prev.slot, 0, prev.value};
    steps_.pop_back();
    steps_.back() = fused;
    // The left operand too, when a variable was pushed just before.
    if (before - 1 == first_) return;
    const NumStep& left = steps_[before - 2];
    if (left.op != NumOp::Variable) return;
    fused.left_variable = true;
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

}  // namespace zolt
