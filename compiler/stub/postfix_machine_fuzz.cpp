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
using fuzzing::bits;
using fuzzing::World;

// One sequence of known instructions, closed by its only PF_NIL, without
// function calls.
bool comparable(std::span<const std::uint8_t> code) {
  std::size_t pos = 0;
  while (pos < code.size()) {
    std::optional<std::size_t> n = instruction_length(code.subspan(pos));
    if (!n || code[pos] == PF_FUNCTION) return false;
    const bool nil = code[pos] == PF_NIL;
    pos += *n;
    if (nil) return pos == code.size();
  }
  return false;
}

void compare_lines(Runtime& rt, PostfixMachine& pf, const std::uint8_t* data, std::size_t size) {
  const fuzzing::Direct d = fuzzing::evaluate_directly(rt, data, size);
  Messages& m = rt.messages;
  Variable& n = *rt.listing.variable_by_slot(0);

  // N := the code
  std::vector<std::uint8_t> assignment = {PF_VNUMBER, 0, 0};
  assignment.insert(assignment.end(), data, data + size);
  Rule rule;
  RuleLine lines[2] = {{make_type_word(6, 6, 1), &rule, data, static_cast<std::uint16_t>(size)},
                       {make_type_word(6, 8, 1), &rule, assignment.data(), static_cast<std::uint16_t>(assignment.size())}};
  pf.prepare(lines);
  *n.numbers = 7;
  m.last_number = 0;
  if (pf.condition(lines[0]) != d.truth || m.last_number != d.truth_error) std::abort();
  *n.numbers = 7;
  m.last_number = 0;
  pf.assign(lines[1]);
  if (bits(*n.numbers) != d.value || m.last_number != d.value_error) std::abort();

  // The engine: "the code, then N := 1" shows the truth; "N := the code" the value.
  static const std::uint8_t one[] = {PF_VNUMBER, 0, 0, PF_NUMBER1, 1, PF_NIL};
  Rule asks, stores;
  RuleLine program[5] = {{make_type_word(6, 6, 1), &asks, data, static_cast<std::uint16_t>(size)},
                         {make_type_word(6, 8, 2), &asks, one, sizeof one},
                         {0, &asks},
                         {make_type_word(6, 8, 1), &stores, assignment.data(), static_cast<std::uint16_t>(assignment.size())},
                         {0, &stores}};
  asks.lines = std::span<RuleLine>(program, 3);
  stores.lines = std::span<RuleLine>(program + 3, 2);
  pf.prepare(program);
  CompiledEngine engine(rt, pf, program);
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
  Runtime& rt = world->rt;
  PostfixMachine pf(rt);  // a fresh one: prepared lines stay in their machine
  rt.eval.form = &pf;
  try {
    rt.eval.evaluate(data, size);
    Rule rule;
    RuleLine line{make_type_word(6, 8, 1), &rule, data, static_cast<std::uint16_t>(size < 60000 ? size : 60000)};
    pf.assign(line);  // whatever layout it has, decoded while it runs
    if (size < 60000 && comparable({data, size})) compare_lines(rt, pf, data, size);
  } catch (const ProgramExit&) {
    // "Corrupted listing!" for unknown opcodes and function numbers.
  }
  rt.eval.form = nullptr;
  return 0;
}
