// Feeds arbitrary bytes to what the trace reads from files: the names kept
// before a compiled program's image, and a line's code in both forms (the
// editor's tokens, postfix code), which must print without reading past it.
// Names that read back must write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/expr_tree.hpp"
#include "compiler/debug_names.hpp"
#include "compiler/postfix_tree.hpp"

namespace {

// A few variables, one of them an array of two dimensions.
class FuzzNames final : public zolt::common::ExprNames {
 public:
  std::string_view variable_name(std::uint16_t slot) const override { return slot < 4 ? "v" : ""; }
  int dimensions(std::uint16_t slot) const override { return slot == 2 ? 2 : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  if (std::optional<zolt::compiler::DebugNames> names = zolt::compiler::read_names_block(bytes)) {
    const std::vector<std::uint8_t> again = zolt::compiler::names_block(*names);
    if (again.size() > size || !std::equal(again.begin(), again.end(), data + size - again.size())) std::abort();
  }
  const FuzzNames names;
  for (bool assignment : {false, true}) {
    zolt::common::ExprTree tree;
    zolt::compiler::build_postfix_line(bytes, assignment, names, tree);
    (void)zolt::common::print_line(tree, assignment, names);
    tree.clear();
    const std::size_t value = zolt::common::build_infix_tree(bytes, 0, names, tree);
    if (assignment) zolt::common::build_infix_tree(bytes, value, names, tree);
    (void)zolt::common::print_line(tree, assignment, names);
  }
  return 0;
}
