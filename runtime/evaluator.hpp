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

#include "common/operator_precedence.hpp"

namespace zolt {

class Runtime;

// Token codes of the stored expressions.
namespace tok {
inline constexpr std::uint8_t kEnd = 0, kLt = 1, kLe = 2, kGt = 3, kGe = 4, kEq = 5, kNe = 6, kAnd = 7, kOr = 8,
                              kNot = 9, kOpen = 10, kClose = 11, kMul = 12, kDiv = 13, kPlus = 14, kMinus = 15,
                              kComma = 16, kPow = 17, kNumElement = 18, kStrElement = 19, kAssign = 20,
                              kArgOpen = 21, kArgClose = 22, kNeg = 23, kLayout1 = 24, kLayout2 = 25,
                              kCall = 26, kString = 27, kNumVar = 28, kStrVar = 29, kWholeArray = 30,
                              kByte = 31, kWord = 32, kLong = 33, kDouble = 35, kNumField = 36,
                              kStrField = 37, kNumArray = 156, kStrArray = 157;
inline constexpr std::uint16_t kSelectedFile = 0xFFFF;  // handle slot of the selected data file
}  // namespace tok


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
  // An assignment line: evaluates the value and stores it into its target.
  virtual void assign(const std::uint8_t* code, std::size_t length) = 0;
  virtual StoreTarget target(std::span<const std::uint8_t> code) const = 0;
};

class Evaluator {
 public:
  explicit Evaluator(Runtime& rt) : rt_(rt) {}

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
  void reduce(int op);
  void field(std::uint8_t token, std::uint16_t handle, std::string_view name);

  Runtime& rt_;
  std::array<std::uint16_t, 50> ops_{};
  int nops_ = 0;
  bool abort_ = false;
};

}  // namespace zolt
