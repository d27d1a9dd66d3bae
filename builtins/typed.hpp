// Typed entry points of the built-ins that work on plain numbers and texts:
// what each computes, from arguments already converted as its handler
// converts them, for callers that hold their values typed (a compiled
// program's engine). Each of these built-ins' handlers pops its arguments,
// calls its entry point and pushes the result, so the two cannot differ.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/runtime.hpp"

namespace zolt {

class Messages;

enum class TypedBuiltin : unsigned char { None, Char, Code, Length, Left, Right, Mid, Div, Mod, Max, Min };

// The typed entry point of the built-in whose handler is `h`; None when `h`
// is no handler with one (another handler installed in its place included).
TypedBuiltin typed_builtin(Handler h);

// CHAR$: the character of the code's low byte, written into `cell`; empty for 0.
std::string_view char_text(double code, char& cell);
// CODE, LENGTH: the first character's code (0 for ""), the length.
double code_of(std::string_view t);
double length_of(std::string_view t);
// LEFT$, RIGHT$, MID$: parts of `t` (views into it); positions from 0.
std::string_view left_text(std::string_view t, double n);
std::string_view right_text(std::string_view t, double n);
std::string_view mid_text(std::string_view t, double p, double n);
// DIV, MOD: unsigned 32-bit; a divisor of 0 raises 506 "Divide by zero" and gives 0.
double div_mod_value(Messages& messages, bool mod, double a, double b);
// MAX, MIN.
inline double max_of(double a, double b) { return b > a ? b : a; }
inline double min_of(double a, double b) { return b < a ? b : a; }

}  // namespace zolt
