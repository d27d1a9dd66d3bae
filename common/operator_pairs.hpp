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

namespace zolt {

struct OperatorLevel {
  Tok op;
  int level;  // higher binds tighter
};

inline constexpr std::array<OperatorLevel, 13> kOperatorLevels = {{
    {Tok::Power, 6},
    {Tok::Multiply, 5}, {Tok::Divide, 5},
    {Tok::Plus, 4}, {Tok::Minus, 4},
    {Tok::Less, 3}, {Tok::LessEqual, 3}, {Tok::Greater, 3}, {Tok::GreaterEqual, 3}, {Tok::Equal, 3}, {Tok::NotEqual, 3},
    {Tok::And, 2},
    {Tok::Or, 1},
}};

struct OperatorPair {
  Tok a, b;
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
        p.grouped.op(Tok::Open).number(2).op(a.op).number(3).op(Tok::Close).op(b.op).number(4);
      } else {
        p.grouped.number(2).op(a.op).op(Tok::Open).number(3).op(b.op).number(4).op(Tok::Close);
      }
      pairs.push_back(std::move(p));
    }
  }
  return pairs;
}

}  // namespace zolt
