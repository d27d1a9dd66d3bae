// Expression evaluation: the stored infix token stream is run by the
// operator-precedence loop (format/infix_walker.hpp) over an operator stack
// of 50 entries, with values on the ValueStack. Operators, array elements,
// database fields and built-in calls (tokens 25 + index) are executed by the
// run-time operations. A rule line's walk depends on its tokens alone, so it
// is done once per line: its steps are kept and replayed on every run.
// Running a line allocates nothing and never reads past the stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "format/infix_walker.hpp"
#include "format/tokens.hpp"
#include "runtime/numeric_steps.hpp"

namespace zolt::common {
struct RuleLine;
class Listing;
}

namespace zolt::runtime {

class Runtime;

// What a stored expression writes to when a screen field stores a value into
// it: decided by its leftmost operand, the first token after layout tokens
// and opening parentheses (the first operand of postfix code).
enum class StoreKind : std::uint8_t {
  None, NumberVariable, TextVariable, NumberField, TextField, NumberElement, TextElement
};
// An assignment line by its target, the same in both forms of code
// (run_assignment in runtime/operations.hpp runs it).
enum class AssignTarget : std::uint8_t { NumberVariable, TextVariable, Field, NumberElement, TextElement, Other };

struct StoreTarget {
  StoreKind kind = StoreKind::None;
  std::uint16_t slot = 0;       // the variable or array; a field's handle slot
  // Database fields: the name, inside the code; a null data() when the code
  // ends before the name.
  std::string_view field_name;
};

// Stored code in a form other than the editor's infix tokens: a compiled
// program's postfix code. While one is installed in the evaluator, every
// stored expression (rule lines, screen fields, LOADSCR) is run by it.
class CodeForm {
 public:
  virtual ~CodeForm() = default;
  // As Evaluator::evaluate: empties the stacks, leaves the results on them.
  virtual std::size_t evaluate(const std::uint8_t* code, std::size_t length) = 0;
  // A condition line: its truth (pop_truth of what it leaves).
  virtual bool condition(const common::RuleLine& line) = 0;
  // An assignment line: evaluates the value and stores it into its target.
  virtual void assign(const common::RuleLine& line) = 0;
  virtual StoreTarget target(std::span<const std::uint8_t> code) const = 0;
};

class Evaluator {
 public:
  explicit Evaluator(Runtime& rt) : rt_(rt) {}
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  // evaluate: empties the stacks and runs `length` bytes of tokens from
  // `tokens` until the end token, an assignment marker or an abort. Returns
  // the offset just after the token that stopped it. An evaluation started
  // inside another (by a built-in) has operators of its own.
  std::size_t evaluate(const std::uint8_t* tokens, std::size_t length);
  // A condition line: its truth (an expression that leaves no number raises
  // 509 and is false).
  bool condition(const common::RuleLine& line) { return form != nullptr ? form->condition(line) : run_condition(line); }
  // An assignment line: the value evaluated and stored into the target by
  // the first token (layout tokens skipped): a variable, a database field,
  // an array element (fixed before the value is evaluated); a value of the
  // wrong kind for an element, or any other target, raises 507.
  void assign(const common::RuleLine& line) { form != nullptr ? form->assign(line) : run_assignment_line(line); }
  // Applies one operator or built-in (>= 25) to the ValueStack (not the
  // element reads, which take their slot from the walk). An operator value
  // outside the table is a corrupted listing: ends the program (1).
  void execute_operator(int op);
  // What the expression writes to, by its first token after layout tokens
  // and opening parentheses (or the code form's).
  StoreTarget target(std::span<const std::uint8_t> tokens) const;
  // Makes room for preparing every condition and assignment line of
  // `listing`'s loaded rules, so that running them, the first time
  // included, allocates nothing.
  void prepare(const common::Listing& listing);
  // Forgets every prepared line (the listing they belong to is gone).
  void forget_prepared();

  // The form of the stored code being run: none for the editor's tokens.
  CodeForm* form = nullptr;

  // EXACT: texts compare byte by byte when set, else letters ignore case.
  bool exact = false;
  // Compares two texts with the current comparison: <0, 0, >0.
  int compare(std::string_view a, std::string_view b) const;

 private:
  // What the walk means here: values onto the ValueStack, operators run.
  struct Actions {
    Runtime& rt;
    void operand(const format::Token& t, std::size_t at) const;
    void negate(std::size_t) const;
    void whole_array(std::uint16_t slot, int, int, std::size_t) const;
    void execute(int op, std::uint16_t slot, std::size_t) const;
    void malformed(format::Malformed, std::size_t) const {}
    bool stopped() const { return false; }
  };

  // One recorded action of a walk.
  struct Step {
    std::uint8_t kind = 0;   // StepKind
    std::uint16_t word = 0;  // slot, handle, operator value
    double number = 0;
    std::string_view text;
  };
  struct Steps {
    std::uint32_t first = 0, count = 0;
    std::size_t end = 0;  // what evaluate would return
  };
  struct Recorder;
  struct PreparedCondition {
    const std::uint8_t* operand = nullptr;  // the code it was prepared from
    std::uint16_t length = 0;
    Steps steps;
    NumericCode numeric;  // the same as straight numeric code, when it is that
  };
  struct PreparedAssignment {
    const std::uint8_t* operand = nullptr;
    std::uint16_t length = 0;
    AssignTarget target = AssignTarget::Other;
    std::uint16_t slot = 0;   // variable; a field's handle slot
    std::string_view name;    // a field's name
    Steps element, value;
    NumericCode numeric;  // the value as straight numeric code (numeric variables)
  };

  bool run_condition(const common::RuleLine& line);
  void run_assignment_line(const common::RuleLine& line);
  Steps record(std::span<const std::uint8_t> tokens);
  NumericCode numeric(const Steps& s);
  void replay(const Steps& s);
  const PreparedAssignment& prepare_assignment(const common::RuleLine& line);
  void prepare_condition(const common::RuleLine& line);

  Runtime& rt_;
  Actions actions_{rt_};
  format::InfixWalker<Actions> walker_{actions_};
  int depth_ = 0;  // evaluations in progress
  std::vector<Step> steps_;
  std::vector<NumStep> numeric_steps_;
  std::vector<PreparedCondition> conditions_;
  std::vector<PreparedAssignment> assignments_;
};

}  // namespace zolt::runtime
