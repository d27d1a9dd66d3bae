// An expression as a tree, and its infix text with only the parentheses the
// precedence needs. Both forms of stored code become this tree: the editor's
// infix tokens through the operator-precedence loop (build_infix_tree here),
// a compiled program's postfix code instruction by instruction (the
// compiler's postfix_tree). One printer then spells either the same way, so
// ZoltRT and a compiled program show a line alike; for tokens without
// redundant parentheses the text is what ZoltDis prints.
//
// Precedence, loosest first: | (OR), & (AND), the comparisons, + -, * / and
// the unary minus, ^, ! (NOT); one level groups from the left. A unary minus
// is the multiplication of -1 that the loop makes of it: a product whose left
// operand is the number -1 prints as "-x". The minus stacks its multiply
// without a reduction, so "a ^ -b" needs no parentheses while "a ^ -b ^ c"
// would group differently: the printer tracks what operator follows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::common {

class Listing;

enum class NodeKind : std::uint8_t {
  Number, Text, Variable, Element, WholeArray, Field, Not, Binary, Call, Missing
};

struct ExprNode {
  NodeKind kind = NodeKind::Missing;
  bool text = false;       // a text variable, element or field
  int op = 0;              // Binary: the operator's token code (1-8, 12-15, 17); Call: the function index
  std::uint16_t slot = 0;  // variables, elements, whole arrays; a field's handle slot
  double number = 0;
  std::string name;        // Text: the text; Field: the field's name
  std::vector<int> kids;   // operands, in order
};

// Names the printer needs: a variable's name by slot (empty for none) and
// how many subscripts its elements take.
class ExprNames {
 public:
  virtual ~ExprNames() = default;
  virtual std::string_view variable_name(std::uint16_t slot) const = 0;
  virtual int dimensions(std::uint16_t slot) const = 0;
};

// The variables of a listing (a compiled program's carry the names kept
// beside its image, or none).
class ListingNames final : public ExprNames {
 public:
  explicit ListingNames(const Listing& listing) : listing_(listing) {}
  std::string_view variable_name(std::uint16_t slot) const override;
  int dimensions(std::uint16_t slot) const override;

 private:
  const Listing& listing_;
};

// A tree built bottom-up as code runs: every call adds a node over the
// operands on top of the stack. An operator that finds too few operands
// gets Missing ones (printed "?"), so damaged code still prints.
class ExprTree {
 public:
  void number(double x) { leaf({NodeKind::Number, false, 0, 0, x, {}, {}}); }
  void text(std::string_view s) { leaf({NodeKind::Text, true, 0, 0, 0, std::string(s), {}}); }
  void variable(std::uint16_t slot, bool is_text) { leaf({NodeKind::Variable, is_text, 0, slot, 0, {}, {}}); }
  void whole_array(std::uint16_t slot) { leaf({NodeKind::WholeArray, false, 0, slot, 0, {}, {}}); }
  void field(std::uint16_t handle, std::string_view name, bool is_text) {
    leaf({NodeKind::Field, is_text, 0, handle, 0, std::string(name), {}});
  }
  void element(std::uint16_t slot, bool is_text, int subscripts);
  void binary(int op);
  void logical_not();
  // A built-in takes as many operands as its signature has letters; an
  // index past the BuiltinTable is a Missing node.
  void call(int index);

  // The values built so far, bottom first.
  const std::vector<int>& stack() const { return stack_; }
  const ExprNode& node(int i) const { return nodes_[static_cast<std::size_t>(i)]; }
  void clear() {
    nodes_.clear();
    stack_.clear();
  }

 private:
  void leaf(ExprNode n);
  void over(ExprNode n, int operands);

  std::vector<ExprNode> nodes_;
  std::vector<int> stack_;
};

// The infix text of node `root`.
std::string print_expr(const ExprTree& tree, int root, const ExprNames& names);
// Numbers print as number_text (common/expr_builder.hpp) spells them: the
// shortest text that reads back as the same double.

// The tree of an infix token stream from `start` up to its end token or
// assignment marker (added to `tree`); returns the offset past the token
// that stopped the walk, as the evaluator's walk does.
std::size_t build_infix_tree(std::span<const std::uint8_t> tokens, std::size_t start, const ExprNames& names,
                             ExprTree& tree);

// A rule line's text: a condition's expression, or an assignment's target,
// " := " and value; `tree` keeps the nodes (an assignment leaves its target
// and value on its stack, bottom first).
std::string print_line(const ExprTree& tree, bool assignment, const ExprNames& names);

}  // namespace zolt::common
