/*
 * Builds expression trees on a stack of node indices and prints them back with the parentheses
 * that grouping needs. An infix walk drives TreeActions, whose calls become ExprTree methods that
 * take operands off the stack and push the new node's index. Printer then descends from a root
 * index, asking ExprNames for variable names. The names object matters while building too, since
 * its subscript count decides how many operands an element takes.
 */
#include "common/expr_tree.hpp"

#include "common/expr_builder.hpp"
#include "common/expr_text.hpp"
#include "format/infix_walker.hpp"
#include "common/listing.hpp"
#include "format/builtin_table.hpp"

namespace zolt::common {
namespace {

// Levels of the printed operators (higher binds tighter).
constexpr int kLevelMinus = 7;  // the unary minus binds as the multiply it is
constexpr int kLevelPower = 9;
// Sits above kLevelPower, so a variable, element or call stays bare even as the operand of a
// power.
constexpr int kLevelAtom = 10;

int level_of_operator(int op) { return format::precedence(op); }

class Printer {
 public:
  Printer(const ExprTree& t, const ExprNames& n) : t_(t), names_(n) {}

  // `follow` is the level of the operator printed right after this node's
  // text (0 for none, a closing parenthesis or a separator).
  std::string print(int i, int follow) {
    const ExprNode& n = t_.node(i);
    switch (n.kind) {
      case NodeKind::Number: return number_text(n.number);
      case NodeKind::Text: return quote(n.name);
      case NodeKind::Variable: return variable(n.slot);
      case NodeKind::WholeArray: return variable(n.slot) + "[]";
      case NodeKind::Field:
        return (n.slot == format::kSelectedFile ? std::string() : variable(n.slot)) + "->" + field_reference(n.name) +
               (n.text ? "$" : "");
      case NodeKind::Element: return variable(n.slot) + "[" + list(n.kids) + "]";
      case NodeKind::Call: {
        const std::string_view name = format::builtin_info(n.op).name;
        return n.kids.empty() ? std::string(name) : std::string(name) + "(" + list(n.kids) + ")";
      }
      case NodeKind::Not: {
        const int x = n.kids[0];
        // A binary operand needs parentheses because ! binds tighter: !(a + b). A unary minus is
        // passed `follow` instead and decides for itself whether it needs them.
        return "!" + (t_.node(x).kind == NodeKind::Binary && !is_minus(x) ? "(" + print(x, 0) + ")" : print(x, follow));
      }
      case NodeKind::Binary: {
        if (is_minus(i)) {
          // kids[0] is the -1 that the minus sign stands for, so only the second operand is
          // printed.
          const int x = n.kids[1];
          // A tighter operator after "-x" would take x from the minus.
          if (follow > kLevelMinus) return "(" + print(i, 0) + ")";
          // A product under the minus is wrapped: -(a * b) printed bare would read back as (-a) *
          // b, a different tree. A power binds tighter than the minus and stays bare, as in -a ^
          // b.
          const bool wrap = t_.node(x).kind == NodeKind::Binary && !is_minus(x) && level(x) <= kLevelMinus;
          return "-" + (wrap ? "(" + print(x, 0) + ")" : print(x, follow));
        }
        const int p = level_of_operator(n.op);
        const int l = n.kids[0], r = n.kids[1];
        // Equal levels group from the left, so (a - b) - c needs no parentheses on this side. The
        // operator's own level goes down as `follow`, because it is printed right after the left
        // text: for (a ^ -b) ^ c the inner minus sees 9, above 7, and the result is a ^ (-b) ^ c.
        std::string left = level(l) < p ? "(" + print(l, 0) + ")" : print(l, p);
        // On the right an equal level must be wrapped, or a - (b - c) would read back as (a - b) -
        // c. A unary minus skips the level test and relies on `follow`, which is whatever comes
        // after this whole operator.
        std::string right = !is_minus(r) && level(r) <= p ? "(" + print(r, 0) + ")" : print(r, follow);
        return left + " " + std::string(format::token_info(static_cast<std::uint8_t>(n.op))->shown) + " " + right;
      }
      case NodeKind::Missing: break;
    }
    return "?";
  }

 private:
  bool is_minus(int i) const {
    const ExprNode& n = t_.node(i);
    // The kind is tested first because a leaf has no kids[0] to look up.
    return n.kind == NodeKind::Binary && n.op == code(format::Tok::Multiply) && t_.node(n.kids[0]).kind == NodeKind::Number &&
           t_.node(n.kids[0]).number == -1.0;
  }
  int level(int i) const {
    const ExprNode& n = t_.node(i);
    // At the power's level, !a stays bare as the left operand of ^ but is wrapped as the right
    // one: a ^ (!b).
    if (n.kind == NodeKind::Not) return kLevelPower;
    if (n.kind != NodeKind::Binary) return kLevelAtom;
    return is_minus(i) ? kLevelMinus : level_of_operator(n.op);
  }
  std::string variable(std::uint16_t slot) const {
    const std::string_view name = names_.variable_name(slot);
    return name.empty() ? "?" : variable_reference(name);
  }
  std::string list(const std::vector<int>& kids) {
    std::string out;
    // A comma or the closing bracket follows each item, so no outer operator can take part of it
    // and `follow` is 0.
    for (std::size_t k = 0; k < kids.size(); ++k) out += (k ? ", " : "") + print(kids[k], 0);
    return out;
  }

  const ExprTree& t_;
  const ExprNames& names_;
};

// The loop's actions: every operand and operator adds its node.
struct TreeActions {
  ExprTree& tree;
  const ExprNames& names;
  void operand(const format::Token& t, std::size_t) {
    switch (static_cast<format::Tok>(t.code)) {
      case format::Tok::String: tree.text(t.text); break;
      case format::Tok::NumVar: tree.variable(t.word, false); break;
      case format::Tok::TextVar: tree.variable(t.word, true); break;
      case format::Tok::NumField: tree.field(t.word, t.text, false); break;
      case format::Tok::TextField: tree.field(t.word, t.text, true); break;
      default: tree.number(t.number); break;
    }
  }
  // Only the -1 is pushed here. The multiply comes later through execute, so -x ends as a Multiply
  // node over -1 and x, the shape is_minus looks for.
  void negate(std::size_t) { tree.number(-1); }
  void whole_array(std::uint16_t slot, int, int, std::size_t) { tree.whole_array(slot); }
  void execute(int op, std::uint16_t slot, std::size_t) {
    if (op >= format::kFirstBuiltinToken) {
      // A code beyond the built-ins adds no node and leaves the operands where they are on the
      // stack.
      if (op - format::kFirstBuiltinToken < format::kBuiltinCount) tree.call(op - format::kFirstBuiltinToken);
    } else if (op == code(format::Tok::NumElementOp) || op == code(format::Tok::TextElementOp)) {
      // The subscript count comes from the variable, not from the token. With ListingNames a slot
      // out of range counts 0 subscripts and has no name, so the element prints as ?[].
      tree.element(slot, op == code(format::Tok::TextElementOp), names.dimensions(slot));
    } else if (op == code(format::Tok::Not)) {
      tree.logical_not();
    } else if (format::is_binary_operator(op)) {
      tree.binary(op);
    }
  }
  void malformed(format::Malformed, std::size_t) const {}
  bool stopped() const { return false; }
};

}  // namespace

std::string_view ListingNames::variable_name(std::uint16_t slot) const {
  // The returned view points into the listing's own variable, so it must not be kept once the
  // variables are cleared or reloaded.
  const std::vector<Variable>& v = listing_.variables();
  return slot < v.size() ? std::string_view(v[slot].name) : std::string_view();
}

int ListingNames::dimensions(std::uint16_t slot) const {
  const std::vector<Variable>& v = listing_.variables();
  return slot < v.size() ? v[slot].dimension_count() : 0;
}

void ExprTree::leaf(ExprNode n) {
  // The size before the push is the index the node is about to get, so this line has to come
  // first.
  stack_.push_back(static_cast<int>(nodes_.size()));
  nodes_.push_back(std::move(n));
}

// Operands come off the stack last first, so the kids are filled from the back: with a, b on the
// stack, k = 1 takes b and k = 0 takes a. When the stack runs dry, the remaining front operands
// become Missing nodes, which enter nodes_ but not the stack. A plus that finds only b therefore
// prints as ? + b.
void ExprTree::over(ExprNode n, int operands) {
  n.kids.assign(static_cast<std::size_t>(operands), -1);
  for (int k = operands - 1; k >= 0; --k) {
    if (stack_.empty()) {
      nodes_.push_back(ExprNode{});
      n.kids[static_cast<std::size_t>(k)] = static_cast<int>(nodes_.size() - 1);
    } else {
      n.kids[static_cast<std::size_t>(k)] = stack_.back();
      stack_.pop_back();
    }
  }
  leaf(std::move(n));
}

void ExprTree::element(std::uint16_t slot, bool is_text, int subscripts) {
  ExprNode n;
  n.kind = NodeKind::Element;
  n.text = is_text;
  n.slot = slot;
  over(std::move(n), subscripts);
}

void ExprTree::binary(int op) {
  ExprNode n;
  n.kind = NodeKind::Binary;
  n.op = op;
  over(std::move(n), 2);
}

void ExprTree::logical_not() {
  ExprNode n;
  n.kind = NodeKind::Not;
  over(std::move(n), 1);
}

void ExprTree::call(int index) {
  if (index < 0 || index >= format::kBuiltinCount) return leaf(ExprNode{});  // no such function: printed "?"
  ExprNode n;
  n.kind = NodeKind::Call;
  n.op = index;
  n.text = format::builtin_info(index).result != format::ResultKind::Number;
  over(std::move(n), static_cast<int>(format::builtin_info(index).signature.size()));
}

std::string print_expr(const ExprTree& tree, int root, const ExprNames& names) {
  return Printer(tree, names).print(root, 0);
}

std::size_t build_infix_tree(std::span<const std::uint8_t> tokens, std::size_t start, const ExprNames& names,
                             ExprTree& tree) {
  TreeActions actions{tree, names};
  format::InfixWalker<TreeActions> walker(actions);
  return walker.walk(tokens, start);
}

std::string print_line(const ExprTree& tree, bool assignment, const ExprNames& names) {
  const std::vector<int>& s = tree.stack();
  if (s.empty()) return "";
  if (!assignment || s.size() < 2) return print_expr(tree, s.back(), names);
  // The target is the bottom value and the value the top one; anything left between them is not
  // printed.
  return print_expr(tree, s.front(), names) + " := " + print_expr(tree, s.back(), names);
}

}  // namespace zolt::common
