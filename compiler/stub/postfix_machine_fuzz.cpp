// Fuzzes the postfix machine with arbitrary bytes as code over a small
// listing (testing/fuzz_world.hpp): decoded while it runs (as screen fields
// are), and decoded once as a prepared condition and assignment line (as a
// compiled program's lines are). Code without function calls (whose results
// may change from run to run) that forms one sequence closed by its PF_NIL
// must give the same truth, value and last error in every way it runs,
// the compiled program's engine running the same lines in rules included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/listing.hpp"
#include "runtime/program_exit.hpp"
#include "compiler/postfix.hpp"
#include "compiler/stub/compiled_engine.hpp"
#include "compiler/stub/postfix_machine.hpp"
#include "testing/fuzz_world.hpp"

namespace {

using namespace zolt;
using testing::fuzzing::bits;
using testing::fuzzing::World;

// One sequence of known instructions, closed by its only PF_NIL, without
// function calls.
bool comparable(std::span<const std::uint8_t> code) {
  std::size_t pos = 0;
  while (pos < code.size()) {
    std::optional<std::size_t> n = zolt::compiler::instruction_length(code.subspan(pos));
    if (!n || code[pos] == zolt::compiler::PF_FUNCTION) return false;
    const bool nil = code[pos] == zolt::compiler::PF_NIL;
    pos += *n;
    if (nil) return pos == code.size();
  }
  return false;
}

void compare_lines(zolt::runtime::Runtime& rt, zolt::compiler::PostfixMachine& pf, const std::uint8_t* data, std::size_t size) {
  const testing::fuzzing::Direct d = testing::fuzzing::evaluate_directly(rt, data, size);
  zolt::common::Messages& m = rt.messages;
  zolt::common::Variable& n = *rt.listing.variable_by_slot(0);

  // N := the code
  std::vector<std::uint8_t> assignment = {zolt::compiler::PF_VNUMBER, 0, 0};
  assignment.insert(assignment.end(), data, data + size);
  zolt::common::Rule rule;
  zolt::common::RuleLine lines[2] = {{zolt::format::make_type_word(6, 6, 1), &rule, data, static_cast<std::uint16_t>(size)},
                       {zolt::format::make_type_word(6, 8, 1), &rule, assignment.data(), static_cast<std::uint16_t>(assignment.size())}};
  pf.prepare(lines);
  *n.numbers = 7;
  m.last_number = 0;
  if (pf.condition(lines[0]) != d.truth || m.last_number != d.truth_error) std::abort();
  *n.numbers = 7;
  m.last_number = 0;
  pf.assign(lines[1]);
  if (bits(*n.numbers) != d.value || m.last_number != d.value_error) std::abort();

  // The engine: "the code, then N := 1" shows the truth; "N := the code" the value.
  static const std::uint8_t one[] = {zolt::compiler::PF_VNUMBER, 0, 0, zolt::compiler::PF_NUMBER1, 1, zolt::compiler::PF_NIL};
  zolt::common::Rule asks, stores;
  zolt::common::RuleLine program[5] = {
      {zolt::format::make_type_word(6, 6, 1), &asks, data, static_cast<std::uint16_t>(size)},
      {zolt::format::make_type_word(6, 8, 2), &asks, one, sizeof one},
      {0, &asks},
      {zolt::format::make_type_word(6, 8, 1), &stores, assignment.data(), static_cast<std::uint16_t>(assignment.size())},
      {0, &stores}};
  asks.set_lines(std::span<zolt::common::RuleLine>(program, 3));
  stores.set_lines(std::span<zolt::common::RuleLine>(program + 3, 2));
  pf.prepare(program);
  zolt::compiler::CompiledEngine engine(rt, pf, program);
  *n.numbers = 7;
  m.last_number = 0;
  engine.run(&program[0]);
  if ((*n.numbers == 1.0) != d.truth || m.last_number != d.truth_error) std::abort();
  *n.numbers = 7;
  m.last_number = 0;
  engine.run(&program[3]);
  if (bits(*n.numbers) != d.value || m.last_number != d.value_error) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World();
  zolt::runtime::Runtime& rt = world->rt;
  zolt::compiler::PostfixMachine pf(rt);  // a fresh one: prepared lines stay in their machine
  rt.eval.form = &pf;
  try {
    rt.eval.evaluate(data, size);
    zolt::common::Rule rule;
    zolt::common::RuleLine line{zolt::format::make_type_word(6, 8, 1), &rule, data, static_cast<std::uint16_t>(size < 60000 ? size : 60000)};
    pf.assign(line);  // whatever layout it has, decoded while it runs
    if (size < 60000 && comparable({data, size})) compare_lines(rt, pf, data, size);
  } catch (const zolt::runtime::ProgramExit&) {
    // "Corrupted listing!" for unknown opcodes and function numbers.
  }
  rt.eval.form = nullptr;
  return 0;
}
