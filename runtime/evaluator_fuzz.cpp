// Fuzzes the evaluator with arbitrary token streams over a small listing
// (testing/fuzz_world.hpp). A stream without built-in calls (whose results may change from run to
// run) is also run as a condition line and as an assignment line, which
// are prepared once and replayed: they must give what the direct
// evaluation gives, with the same last error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/listing.hpp"
#include "runtime/program_exit.hpp"
#include "testing/fuzz_world.hpp"

namespace {

using namespace zolt;
using testing::fuzzing::bits;
using testing::fuzzing::World;

// The prepared forms of a line against the direct evaluation.
void compare_lines(zolt::runtime::Runtime& rt, const std::uint8_t* data, std::size_t size) {
  const testing::fuzzing::Direct d = testing::fuzzing::evaluate_directly(rt, data, size);
  zolt::common::Messages& m = rt.messages;
  zolt::common::Variable& n = *rt.listing.variable_by_slot(0);

  zolt::common::Rule rule;
  *n.numbers = 7;
  m.last_number = 0;
  zolt::common::RuleLine condition{zolt::format::make_type_word(6, 6, 1), &rule, data, static_cast<std::uint16_t>(size)};
  if (rt.eval.condition(condition) != d.truth || m.last_number != d.truth_error) std::abort();

  // N := the stream
  std::vector<std::uint8_t> assignment = {28, 0, 0, 20};
  assignment.insert(assignment.end(), data, data + size);
  *n.numbers = 7;
  m.last_number = 0;
  zolt::common::RuleLine line{zolt::format::make_type_word(6, 8, 1), &rule, assignment.data(), static_cast<std::uint16_t>(assignment.size())};
  rt.eval.assign(line);
  if (bits(*n.numbers) != d.value || m.last_number != d.value_error) std::abort();
  rt.eval.forget_prepared();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World();
  try {
    world->rt.eval.evaluate(data, size);
    if (size < 60000 && std::memchr(data, 26, size) == nullptr) compare_lines(world->rt, data, size);
  } catch (const zolt::runtime::ProgramExit&) {
    // "Corrupted listing!" for operator values outside the table.
  }
  return 0;
}
