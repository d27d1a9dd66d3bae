// For tests of everything that follows the operator-precedence loop: every
// pair of binary operators in `2 a 3 b 4`, with the grouping the language
// gives it written out here from its order (not taken from the precedence
// table the loop uses): power binds tightest, then multiply and divide, then
// plus and minus, then the comparisons, then AND, then OR; operators of one
// level group from the left.
#pragma once

#include <array>
#include <vector>

#include "common/expr_builder.hpp"

namespace zolt::common {

struct OperatorLevel {
  format::Tok op;
  int level;  // higher binds tighter
};

inline constexpr std::array<OperatorLevel, 13> kOperatorLevels = {{
    {format::Tok::Power, 6},
    {format::Tok::Multiply, 5}, {format::Tok::Divide, 5},
    {format::Tok::Plus, 4}, {format::Tok::Minus, 4},
    {format::Tok::Less, 3}, {format::Tok::LessEqual, 3}, {format::Tok::Greater, 3}, {format::Tok::GreaterEqual, 3}, {format::Tok::Equal, 3}, {format::Tok::NotEqual, 3},
    {format::Tok::And, 2},
    {format::Tok::Or, 1},
}};

struct OperatorPair {
  format::Tok a, b;
  ExprBuilder plain;    // 2 a 3 b 4
  ExprBuilder grouped;  // the same with the grouping in explicit parentheses
};

inline std::vector<OperatorPair> operator_pairs() {
  std::vector<OperatorPair> pairs;
  for (const OperatorLevel& a : kOperatorLevels) {
    for (const OperatorLevel& b : kOperatorLevels) {
      OperatorPair p{a.op, b.op, {}, {}};
      p.plain.number(2).op(a.op).number(3).op(b.op).number(4);
      if (a.level >= b.level) {
        p.grouped.op(format::Tok::Open).number(2).op(a.op).number(3).op(format::Tok::Close).op(b.op).number(4);
      } else {
        p.grouped.number(2).op(a.op).op(format::Tok::Open).number(3).op(b.op).number(4).op(format::Tok::Close);
      }
      pairs.push_back(std::move(p));
    }
  }
  return pairs;
}

}  // namespace zolt::common
