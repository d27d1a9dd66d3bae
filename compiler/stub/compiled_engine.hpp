// A compiled program's own rule loop. The whole program is known when it
// loads, so every line becomes a step that already knows what it does and
// where the run goes next: the following step for each result (a not-call's
// turned round), or the end of its rule with the result the rule ends with;
// a call knows its rule's first step. Conditions and assignments to a
// numeric variable that are straight numeric code run here on operands bound
// to the variables' storage at the start of each run; every other line runs
// through the postfix machine, the screens and the shared rule operations,
// as in ZoltRT's rule engine, whose results, messages and trace it gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/listing.hpp"
#include "runtime/numeric_steps.hpp"
#include "runtime/rule_engine.hpp"

namespace zolt {

class Runtime;
class PostfixMachine;

class CompiledEngine final : public RulesRunner {
 public:
  // `lines` are every line of the program, rules holding spans of them;
  // `machine` has prepared them.
  CompiledEngine(Runtime& rt, PostfixMachine& machine, std::span<const RuleLine> lines);

  // As RuleEngine::run, from `first`, one of the program's lines (any
  // other line runs through the rule engine).
  int run(const RuleLine* first) override;

 private:
  enum class Op : std::uint8_t {
    Blank, Screen, Condition, Assign, Expression, NumberCondition, NumberAssign, Call, Restart, Forget, Remember,
    NoRemember, Unsupported,
  };
  // A straight numeric step with its operands bound: pushes *a, or applies
  // its operator to the top value and *b, or pushes *a with the operator
  // applied to *b (the forms of Operands, constants pointing at `value`).
  struct Bound {
    std::uint8_t code = 0;  // NumOp * 3 + form
    std::uint16_t a_slot = 0, b_slot = 0;
    bool a_constant = false, b_constant = false;
    const double* a = nullptr;
    const double* b = nullptr;
    double value = 0;
  };
  struct Step {
    Op op = Op::Blank;
    bool inverts = false;  // a not-call
    bool repeats = false;  // a repeat-call
    const RuleLine* line = nullptr;
    const Rule* rule = nullptr;
    // By the line's own result (0 false, 1 true): the next step, or none
    // when the rule ends, with ends[result].
    const Step* next[2] = {nullptr, nullptr};
    bool ends[2] = {false, true};
    Rule* callee = nullptr;
    const Step* callee_first = nullptr;  // none for a rule without lines
    std::uint32_t first = 0, count = 0;  // numeric code in bound_
    std::uint16_t slot = 0;              // a numeric assignment's variable
    double* target = nullptr;            // ... bound
  };

  void bind();
  template <bool kTraced>
  int run_steps(const Step* first);
  template <bool kTraced>
  const Step* after(const Step* s, bool result);
  template <bool kTraced>
  const Step* end_rule(const Rule* rule, bool result);
  template <bool kTraced>
  const Step* call(const Step* s);
  const Step* restart(const Step* s);
  bool push_frame(const Step* caller);
  double numeric_value(const Step& s);

  Runtime& rt_;
  PostfixMachine& machine_;
  std::span<const RuleLine> lines_;
  std::vector<Step> steps_;  // one per line
  std::vector<Bound> bound_;
  std::vector<const Step*> frames_;  // the call step of each level below the current one
  std::size_t depth_ = 0;
  bool stopped_ = false;
  bool asked_again_ = false;
  double zero_ = 0.0;  // what a slot without a plain number reads
  double sink_ = 0.0;  // where a store into such a slot goes
};

}  // namespace zolt
