// Postfix code back to an expression tree (common/expr_tree.hpp), so that a
// compiled program's lines print as the same infix text as the editor's
// tokens they were translated from: the trace of a compiled program shows
// what ZoltRT shows for the listing.
#pragma once

#include <cstdint>
#include <span>

#include "common/expr_tree.hpp"

namespace zolt::compiler {

// Adds the tree of `code` up to its PF_NIL (or its end, or an instruction
// cut short) to `tree`; returns the offset just past the PF_NIL.
std::size_t build_postfix_tree(std::span<const std::uint8_t> code, const common::ExprNames& names, common::ExprTree& tree);

// A condition's code, or an assignment's code in its layout by target
// (variable, array element, database field, anything else): leaves the
// target and the value on the tree's stack, bottom first.
void build_postfix_line(std::span<const std::uint8_t> code, bool assignment, const common::ExprNames& names, common::ExprTree& tree);

}  // namespace zolt::compiler
