// A compiled program's own rule loop. The whole program is known when it
// loads, so every line becomes a step that already knows what it does and
// where the run goes next: the following step for each result (a not-call's
// turned round), or the end of its rule with the result the rule ends with;
// a call knows its rule's first step. Conditions and assignments to a
// numeric variable that are straight numeric code run here on operands bound
// to the variables' storage at the start of each run, and so do conditions
// and assignments to a plain variable whose every value is a number or a
// text known from the code, with the built-ins that have a typed entry point
// (builtins/typed.hpp) called with typed values; every other line runs
// through the postfix machine, the screens and the shared rule operations,
// as in ZoltRT's rule engine, whose results, messages and trace it gives.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/listing.hpp"
#include "runtime/numeric_steps.hpp"
#include "runtime/rule_engine.hpp"
#include "runtime/value_stack.hpp"

namespace zolt::runtime {
class Runtime;
}

namespace zolt::compiler {

class PostfixMachine;
struct Instruction;

class CompiledEngine final : public runtime::RulesRunner {
 public:
  // `lines` are every line of the program, rules holding spans of them;
  // `machine` has prepared them.
  CompiledEngine(runtime::Runtime& rt, PostfixMachine& machine, std::span<const common::RuleLine> lines);

  // As RuleEngine::run, from `first`, one of the program's lines (any
  // other line runs through the rule engine).
  int run(const common::RuleLine* first) override;

 private:
  enum class Op : std::uint8_t {
    Blank, Screen, Condition, Assign, Expression, NumberCondition, NumberAssign, TypedCondition, TypedNumberAssign,
    TypedTextAssign, Call, Restart, Forget, Remember, NoRemember, Unsupported,
  };
  // A step of typed code: values live on a stack of numbers and one of
  // texts (views, joined texts in text_buffers_ by their place), each
  // operand's kind known when the code is built.
  enum class TypedOp : std::uint8_t { Number, Text, Literal, Not, Binary, Concat, CompareTexts, Call };
  struct Typed {
    TypedOp op = TypedOp::Number;
    std::uint8_t sub = 0;  // the NumOp, the Relation or the TypedBuiltin
    std::uint16_t slot = 0;
    std::uint16_t builtin = 0;  // the built-in's number, for its handler
    bool constant = false;
    const double* number = nullptr;   // Number: bound
    const common::Variable* text = nullptr;  // Text: bound
    std::string_view literal;         // Literal
    double value = 0;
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
    const common::RuleLine* line = nullptr;
    const common::Rule* rule = nullptr;
    // By the line's own result (0 false, 1 true): the next step, or none
    // when the rule ends, with ends[result].
    const Step* next[2] = {nullptr, nullptr};
    bool ends[2] = {false, true};
    common::Rule* callee = nullptr;
    const Step* callee_first = nullptr;  // none for a rule without lines
    std::uint32_t first = 0, count = 0;  // numeric code in bound_
    std::uint32_t typed_first = 0, typed_count = 0;  // typed code in typed_
    Op typed_op = Op::Blank;            // the typed form, taken while its built-ins' handlers are their own
    Op general_op = Op::Blank;          // ... else this
    std::uint16_t slot = 0;             // an assignment's variable
    double* target = nullptr;           // ... bound, for a number
    common::Variable* text_target = nullptr;  // ... for a text
  };

  void bind();
  template <bool kTraced>
  int run_steps(const Step* first);
  template <bool kTraced>
  const Step* after(const Step* s, bool result);
  template <bool kTraced>
  const Step* end_rule(const common::Rule* rule, bool result);
  template <bool kTraced>
  const Step* call(const Step* s);
  const Step* restart(const Step* s);
  bool push_frame(const Step* caller);
  double numeric_value(const Step& s);
  // Runs typed code; its one value, by the code's kind, in `number` or `text`.
  void typed_value(const Step& s, double& number, std::string_view& text);
  // A typed line: its truth (true for an assignment), its value stored.
  bool run_typed(const Step& s);
  bool build_typed(Step& s, std::span<const Instruction> code, bool text_result);

  runtime::Runtime& rt_;
  PostfixMachine& machine_;
  std::span<const common::RuleLine> lines_;
  std::vector<Step> steps_;  // one per line
  std::vector<Bound> bound_;
  std::vector<Typed> typed_;
  std::array<std::array<char, runtime::kStackTextMax + 1>, runtime::kStackCapacity> text_buffers_{};
  std::vector<const Step*> frames_;  // the call step of each level below the current one
  std::size_t depth_ = 0;
  bool stopped_ = false;
  bool asked_again_ = false;
  double zero_ = 0.0;  // what a slot without a plain number reads
  double sink_ = 0.0;  // where a store into such a slot goes
};

}  // namespace zolt::compiler
