// The rule engine: runs an application goal-directed from a first line.
// A rule succeeds when every line of one of its blocks succeeds; calls push
// a frame on the RuleStack, not-calls invert, repeat-calls run a rule while
// it succeeds, restarts jump back into an active rule, and a rule without
// lines is asked as a True/False question. Results may be remembered.
#pragma once

#include <string_view>
#include <vector>

#include "common/listing.hpp"

namespace zolt::runtime {

class Runtime;
class Trace;

// What runs the rules of one run from a first line; 1 when the application
// ended normally, 0 when it stopped on an error (see RuleEngine::run).
class RulesRunner {
 public:
  virtual ~RulesRunner() = default;
  virtual int run(const common::RuleLine* first) = 0;
};

// The line that comes after `line` of its rule once it gave `result` (a
// not-call's result already turned round): the next line of its block when
// it held, else the first line of the next block; none when the rule ends
// with `result`.
[[gnu::always_inline]] inline const common::RuleLine* next_line_in_rule(const common::RuleLine* line, bool result) {
  const common::Rule& rule = *line->rule;
  const common::RuleLine* last = rule.decoded_lines().data() + rule.decoded_lines().size() - 1;
  const common::RuleLine* next = line + 1;
  if (result) {
    if (next <= last && next->block_class() == 2) return next;
    return nullptr;
  }
  for (; next < last; ++next) {
    if (next->block_class() == 3) return next;
  }
  return nullptr;
}

// A line of a kind no engine runs: shows "Unsupported line type N".
[[gnu::cold]] void show_unsupported_line(Runtime& rt, const common::RuleLine& line);

// The trace's view of a True/False question asked for rule `x` called at
// `depth`: the question stands for the rule, entered one deeper than its
// caller, asked again (REDO) while a repeat-call gets True. `asked_again`
// carries that from one asking to the next; a call line clears it.
[[gnu::cold]] void trace_question(Trace& trace, std::size_t depth, const common::Rule& x, bool answer, bool repeat,
                                  bool& asked_again);

class RuleEngine final : public RulesRunner {
 public:
  explicit RuleEngine(Runtime& rt);

  // run_rules: 1 when the application ended normally, 0 when the engine
  // stopped on an error (512 rule stack overflow, an unsupported line).
  int run(const common::RuleLine* first) override;

 private:
  // The next current line after `line` gave `result`, unwinding finished
  // rules; none when the application ended or the engine stopped.
  // The rule loop and advancing, compiled twice: the traced form writes
  // every event, the plain one (ZOLT_TRACE unset) has no trace hook at all.
  template <bool kTraced>
  int run_lines(const common::RuleLine* first);
  template <bool kTraced>
  const common::RuleLine* advance(const common::RuleLine* line, bool result);
  const common::RuleLine* advance_either(const common::RuleLine* line, bool result) {
    return trace_ != nullptr ? advance<true>(line, result) : advance<false>(line, result);
  }
  const common::RuleLine* call(const common::RuleLine* line);
  const common::RuleLine* restart(const common::RuleLine* line);
  [[gnu::always_inline]] bool execute_expression(const common::RuleLine& line);
  bool push_frame(const common::RuleLine* line);
  // The trace's view of a call line and of a True/False question.
  [[gnu::cold]] void trace_call(const common::RuleLine& line);

  Runtime& rt_;
  Trace* trace_;  // none unless ZOLT_TRACE is set
  std::vector<const common::RuleLine*> frames_;
  std::size_t depth_ = 0;
  bool stopped_ = false;
  bool asked_again_ = false;  // the trace: a repeat-call asks its question again
};

// ask_true_false: the True/False window with `question`; 1 for True.
bool ask_true_false(Runtime& rt, std::string_view question);

}  // namespace zolt::runtime
