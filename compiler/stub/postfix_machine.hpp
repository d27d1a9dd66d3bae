// The stack machine that runs postfix code in a compiled program: every
// instruction acts on the runtime's ValueStack, built-ins are called through
// the same HandlerTable as ZoltRT's, and variables, array elements and
// database fields are read and stored by the same runtime operations. It is
// installed as the runtime's code form, so rule lines, screen fields and
// LOADSCR all run compiled code through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/evaluator.hpp"

namespace zolt {

class Runtime;

class PostfixMachine final : public CodeForm {
 public:
  explicit PostfixMachine(Runtime& rt) : rt_(rt) {}

  // Empties the ValueStack and runs the code up to its PF_NIL (or its end);
  // the results stay on the stack. Returns the offset just past the PF_NIL.
  std::size_t evaluate(const std::uint8_t* code, std::size_t length) override;
  // An assignment line, by its layout: a variable (target, value, PF_NIL),
  // an array element (target, the element's code, the value's code), a
  // database field ([PF_SAVEDB] field, value, PF_NIL [PF_RESTDB]); any other
  // code is evaluated up to its first PF_NIL and raises 507, as ZoltRT does
  // with an assignment to something that is not a target.
  void assign(const std::uint8_t* code, std::size_t length) override;
  // The leftmost operand of the expression decides what it writes to, as
  // the first token does in the editor's form.
  StoreTarget target(std::span<const std::uint8_t> code) const override;

 private:
  Runtime& rt_;
};

}  // namespace zolt
