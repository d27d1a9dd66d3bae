// The precedence of the stored expressions' operators, as the evaluator's
// operator-precedence loop uses it; the compiler and the source assembler
// follow the same loop, so they share the table. Higher binds tighter.
#pragma once

namespace zolt {

// Opening parentheses 1; closing parentheses and the assignment marker 2;
// OR 3; AND 4; comparisons 5; plus and minus 6; multiply and divide 7; the
// argument separator 8; NOT, power, array elements and built-ins 9.
constexpr int precedence(int op) {
  switch (op) {
    case 10: case 21: return 1;
    case 11: case 22: case 20: return 2;
    case 8: return 3;
    case 7: return 4;
    case 1: case 2: case 3: case 4: case 5: case 6: return 5;
    case 14: case 15: return 6;
    case 12: case 13: return 7;
    case 16: return 8;
    default: return 9;
  }
}

}  // namespace zolt
