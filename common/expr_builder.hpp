// Builds stored expression token streams (ExprToken) for listings and screen
// fields: literals with their texts, variables, array elements, built-in
// calls, database fields and operators, in the infix order the evaluator
// reads them. Tokens are appended in call order; nothing is reordered or
// checked, so tests can also build odd streams on purpose.
//
//   ExprBuilder().num_var(0).assign().num_var(0).op(Tok::Plus).number(1).finish()
//   -> 1C 00 00 | 14 | 1C 00 00 | 0E | 1F 01 '1' 00 | 00   (i := i + 1)
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/tokens.hpp"

namespace zolt::common {

// The shortest text that reads back as v ("1", "0.5", "1e+20").
std::string number_text(double v);

class ExprBuilder {
 public:
  // Any one-byte token (operators, parentheses, layout tokens, odd codes).
  ExprBuilder& op(format::Tok t) { return byte(static_cast<std::uint8_t>(t)); }
  ExprBuilder& byte(std::uint8_t b);
  ExprBuilder& raw(std::span<const std::uint8_t> bytes);
  ExprBuilder& append(const ExprBuilder& other) { return raw(other.bytes_); }

  // A number in the smallest literal token that holds it exactly: 31 for
  // 0-255, 32 up to 65535, 33 up to 4294967295, else 35 (doubles, negative
  // numbers, -0.0). The text is number_text(v) unless given.
  ExprBuilder& number(double v);
  ExprBuilder& number(double v, std::string_view text);
  // Literal tokens chosen by the caller.
  ExprBuilder& number8(std::uint8_t v, std::string_view text);
  ExprBuilder& number16(std::uint16_t v, std::string_view text);
  ExprBuilder& number32(std::uint32_t v, std::string_view text);
  ExprBuilder& number_double(double v, std::string_view text);

  ExprBuilder& text(std::string_view s);  // string literal (token 27)
  ExprBuilder& num_var(std::uint16_t slot);
  ExprBuilder& text_var(std::uint16_t slot);
  // Array element: token 156/157 and slot, then 21, subscripts separated by 16, 22.
  ExprBuilder& num_element(std::uint16_t slot, std::initializer_list<ExprBuilder> subscripts);
  ExprBuilder& text_element(std::uint16_t slot, std::initializer_list<ExprBuilder> subscripts);
  // Whole array as an argument: 156/157 slot 21 30 22.
  ExprBuilder& whole_array(std::uint16_t slot, bool text);
  // Built-in call by table index: 26 index 21 args... 22 (also for no arguments).
  ExprBuilder& call(int index, std::initializer_list<ExprBuilder> args);
  // Built-in call by name (letter case ignored; the name must exist).
  ExprBuilder& call(std::string_view name, std::initializer_list<ExprBuilder> args);
  // Built-in without an argument list: 26 index only.
  ExprBuilder& bare_call(int index);
  // Database field: 36 (number) or 37 (text), handle slot, NUL-terminated name.
  ExprBuilder& field(std::uint16_t handle_slot, std::string_view name, bool text);
  ExprBuilder& assign() { return op(format::Tok::Assign); }

  // The tokens so far, without the end token.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // The tokens followed by the end token 0: a complete operand.
  std::vector<std::uint8_t> finish() const;

 private:
  ExprBuilder& u16(std::uint16_t v);
  ExprBuilder& cstr(std::string_view s);
  ExprBuilder& list(std::initializer_list<ExprBuilder> items);

  std::vector<std::uint8_t> bytes_;
};

}  // namespace zolt::common
