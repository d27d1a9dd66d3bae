// Expression evaluation: the stored infix token stream is run directly by an
// operator-precedence loop over an operator stack of 50 entries, with values
// on the ValueStack. Operators, array elements, database fields and built-in
// calls (tokens 25 + index) are executed by execute_operator. Evaluation
// allocates nothing and never reads past the stream's length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// Precedence of an operator value (built-ins and array operators bind tightest).
int precedence(int op);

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
