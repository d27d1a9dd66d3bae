// Typed entry points of the built-ins that work on plain numbers and texts:
// what each computes, from arguments already converted as its handler
// converts them, for callers that hold their values typed (a compiled
// program's engine). Each of these built-ins' handlers pops its arguments,
// calls its entry point and pushes the result, so the two cannot differ.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "common/messages.hpp"
#include "runtime/runtime.hpp"
#include "runtime/value_stack.hpp"

namespace zolt::builtins {

enum class TypedBuiltin : unsigned char { None, Char, Code, Length, Left, Right, Mid, Div, Mod, Max, Min };

// The typed entry point of the built-in whose handler is `h`; None when `h`
// is no handler with one (another handler installed in its place included).
TypedBuiltin typed_builtin(runtime::Handler h);

// Counts, positions and codes come as the 16-bit words their handlers pop,
// DIV's and MOD's operands as 32-bit ones (runtime::ValueStack::to_word, to_long).

// CHAR$: the character of the code's low byte, written into `cell`; empty for 0.
inline std::string_view char_text(std::uint16_t code, char& cell) {
  cell = static_cast<char>(code & 0xFF);
  return cell == 0 ? std::string_view() : std::string_view(&cell, 1);
}
// CODE, LENGTH: the first character's code (0 for ""), the length.
inline double code_of(std::string_view t) { return t.empty() ? 0 : static_cast<unsigned char>(t[0]); }
inline double length_of(std::string_view t) { return static_cast<std::uint16_t>(t.size()); }
// LEFT$, RIGHT$, MID$: parts of `t` (views into it); positions from 0.
inline std::string_view left_text(std::string_view t, std::size_t n) { return t.substr(0, n); }
inline std::string_view right_text(std::string_view t, std::size_t n) {
  return n >= t.size() ? t : t.substr(t.size() - n);
}
inline std::string_view mid_text(std::string_view t, std::size_t p, std::size_t n) {
  return p > t.size() ? std::string_view() : std::string_view(t.data() + p, std::min(n, t.size() - p));
}
// DIV, MOD: unsigned 32-bit; a divisor of 0 raises 506 "Divide by zero" and gives 0.
inline double div_mod_value(common::Messages& messages, bool mod, std::uint32_t x, std::uint32_t y) {
  if (y == 0) {
    messages.raise_runtime_error(common::RuntimeError::DivideByZero);
    return 0.0;
  }
  return mod ? x % y : x / y;
}
// MAX, MIN.
inline double max_of(double a, double b) { return b > a ? b : a; }
inline double min_of(double a, double b) { return b < a ? b : a; }

}  // namespace zolt::builtins
