// Expression evaluation: the stored infix token stream is run directly by an
// operator-precedence loop over an operator stack of 50 entries, with values
// on the ValueStack. Operators, array elements, database fields and built-in
// calls (tokens 25 + index) are executed by execute_operator. Evaluation
// allocates nothing and never reads past the stream's length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/infix_walker.hpp"
#include "common/tokens.hpp"

namespace zolt {

class Runtime;
struct RuleLine;

// What a stored expression writes to when a screen field stores a value into
// it: decided by its first token (the leftmost operand of postfix code).
enum class StoreKind : std::uint8_t {
  None, NumberVariable, TextVariable, NumberField, TextField, NumberElement, TextElement
};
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
  virtual bool condition(const RuleLine& line) = 0;
  // An assignment line: evaluates the value and stores it into its target.
  virtual void assign(const RuleLine& line) = 0;
  virtual StoreTarget target(std::span<const std::uint8_t> code) const = 0;
};

class Evaluator {
 public:
  explicit Evaluator(Runtime& rt) : rt_(rt) {}
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  // evaluate: empties the stacks and runs `length` bytes of tokens from
  // `tokens` until the end token, an assignment marker or an abort. Returns
  // the offset just after the token that stopped it.
  std::size_t evaluate(const std::uint8_t* tokens, std::size_t length);
  // Applies one operator or built-in (>= 25) to the ValueStack. An operator
  // value outside the table is a corrupted listing: ends the program (1).
  void execute_operator(int op);
  // What the expression writes to, by its first token (or the code form's).
  StoreTarget target(std::span<const std::uint8_t> tokens) const;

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
    void operand(const Token& t, std::size_t at);
    void negate(std::size_t) const;
    void whole_array(std::uint16_t slot, int, int, std::size_t) const;
    void execute(int op, std::uint16_t slot, std::size_t) const;
    void malformed(Malformed, std::size_t) const {}
    bool stopped() const { return false; }
  };

  Runtime& rt_;
  Actions actions_{rt_};
  // One operator stack for every evaluation: an evaluation started inside
  // another (a screen shown by LOADSCR) leaves the outer one's operators lost.
  InfixWalker<Actions> walker_{actions_};
};

}  // namespace zolt
