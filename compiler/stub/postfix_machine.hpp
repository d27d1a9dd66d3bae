// The stack machine that runs postfix code in a compiled program: every
// instruction acts on the runtime's ValueStack through the same run-time
// operations as ZoltRT's evaluator, and built-ins are called through the same
// HandlerTable. Code is decoded once into instructions with their operands
// read (numbers, slots, texts), so running it decodes nothing and allocates
// nothing; an assignment line is decoded with its target. It is installed as
// the runtime's code form, so rule lines, screen fields and LOADSCR all run
// compiled code through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/evaluator.hpp"
#include "runtime/numeric_steps.hpp"
#include "runtime/operations.hpp"

namespace zolt::runtime {
class Runtime;
}

namespace zolt::compiler {

// One decoded instruction: a postfix opcode (or one of the machine's own,
// below PF_LAST never) with its operand.
struct Instruction {
  std::uint8_t op = 0;
  std::uint16_t word = 0;  // function index, slot, handle slot
  double number = 0;       // a literal's value
  std::string_view text;   // a literal text, a field's name
};

// A decoded code sequence: instructions up to and including its PF_NIL
// (one is added when the code ends without it).
struct DecodedCode {
  const std::uint8_t* code = nullptr;  // what it was decoded from
  std::size_t length = 0;
  std::size_t first = 0, count = 0;  // in the machine's instruction store
  std::size_t end = 0;               // offset in the code just past the PF_NIL
  runtime::NumericCode numeric;               // the same as straight numeric code, when it is that
};

// An assignment line by its layout: a variable (target, value, PF_NIL), an
// array element (target, the element's code, the value's code), a database
// field ([PF_SAVEDB] field, value, PF_NIL [PF_RESTDB]), or anything else
// (its code up to the first PF_NIL runs, then 507).
struct DecodedAssignment {
  runtime::AssignTarget target = runtime::AssignTarget::Other;
  std::uint16_t slot = 0;      // variable; a field's handle slot (kSelectedFile without PF_SAVEDB)
  std::string_view name;       // a field's name
  DecodedCode whole;           // the code it was decoded from
  DecodedCode element, value;  // the element's code (elements only), the value's
};

class PostfixMachine final : public runtime::CodeForm {
 public:
  explicit PostfixMachine(runtime::Runtime& rt) : rt_(rt) {}

  // Decodes the code of every line of `lines` once; the lines remember
  // where their code went (RuleLine::prepared).
  void prepare(std::span<common::RuleLine> lines);

  // Empties the ValueStack and runs the code up to its PF_NIL (or its end);
  // the results stay on the stack. Returns the offset just past the PF_NIL.
  // An unknown opcode or function number, when reached, ends the program:
  // "Corrupted listing!", status 1.
  std::size_t evaluate(const std::uint8_t* code, std::size_t length) override;
  bool condition(const common::RuleLine& line) override;
  // An assignment line, by its decoded layout (DecodedAssignment).
  void assign(const common::RuleLine& line) override;
  // The leftmost operand of the expression decides what it writes to, as
  // the first token does in the editor's form.
  runtime::StoreTarget target(std::span<const std::uint8_t> code) const override;

  // The straight numeric code a prepared condition, or assignment to the
  // numeric variable `slot`, runs as; empty when the line runs the general way.
  std::span<const runtime::NumStep> numeric_code(const common::RuleLine& line, std::uint16_t& slot) const;
  // The decoded code of a prepared condition, or the value's code of a
  // prepared assignment to a plain variable (`target`, `slot`), up to and
  // including its PF_NIL; empty for other lines.
  std::span<const Instruction> value_code(const common::RuleLine& line, runtime::AssignTarget& target,
                                          std::uint16_t& slot) const;

 private:
  DecodedCode decode(std::span<const std::uint8_t> code, std::vector<Instruction>& to) const;
  DecodedAssignment decode_assignment(std::span<const std::uint8_t> code, std::vector<Instruction>& to) const;
  void run(const Instruction* i);
  runtime::NumericCode numeric(const DecodedCode& d);
  // The value of prepared straight numeric code.
  double numeric_value(const runtime::NumericCode& c);
  void run_assignment(const DecodedAssignment& a, const Instruction* store);
  // A line the machine did not prepare (its code decoded while it runs).
  [[gnu::noinline]] void assign_unprepared(const common::RuleLine& line);

  runtime::Runtime& rt_;
  std::vector<Instruction> lines_code_;  // every prepared line's code
  std::vector<DecodedCode> conditions_;
  std::vector<runtime::NumStep> numeric_steps_;
  std::vector<DecodedAssignment> assignments_;
  // Code met only while running (screen fields): decoded into the buffer of
  // its nesting depth (LOADSCR runs fields inside a line), which keeps its
  // capacity from run to run.
  std::vector<std::vector<Instruction>> scratch_;
  std::size_t depth_ = 0;
};

}  // namespace zolt::compiler
