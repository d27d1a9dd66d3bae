// The tokens of stored expressions (the editor's infix form): every code
// with its operands, its text as the listings show it and, for operators,
// its precedence. Everything that reads or writes tokens (the evaluator, the
// compiler's translator, the source assembler and its kind check, the
// listing writer and expression builder, the disassembler, PaneList) takes
// them from here. A token is a one-byte code, then by code:
//   26, 28, 29, 156, 157    16-bit operand (function index or variable slot)
//   31, 32, 33, 35          1, 2, 4 or 8 bytes of value, then the literal's
//                           text as the user wrote it, NUL-terminated
//   36, 37                  16-bit handle slot, NUL-terminated field name
//   27                      NUL-terminated text
// Integers are little-endian. Any other code stands alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace zolt::format {

enum class Tok : std::uint8_t {
  End = 0,
  Less = 1, LessEqual = 2, Greater = 3, GreaterEqual = 4, Equal = 5, NotEqual = 6,
  And = 7, Or = 8, Not = 9, Open = 10, Close = 11,
  Multiply = 12, Divide = 13, Plus = 14, Minus = 15, Comma = 16, Power = 17,
  // Operator values only, never in a stream: the element read that an
  // element token leaves on the operator stack, its slot in the entry below.
  NumElementOp = 18, TextElementOp = 19,
  Assign = 20, ListOpen = 21, ListClose = 22, Negate = 23, Layout = 24, Layout2 = 25,
  Call = 26, String = 27, NumVar = 28, TextVar = 29, WholeArray = 30,
  Number8 = 31, Number16 = 32, Number32 = 33, NumberDouble = 35,
  NumField = 36, TextField = 37, NumElement = 156, TextElement = 157,
};

constexpr int code(Tok t) { return static_cast<int>(t); }

// Handle slot of a database field of the currently selected data file.
inline constexpr std::uint16_t kSelectedFile = 0xFFFF;

struct TokenInfo {
  Tok tok;
  std::uint8_t fixed;     // bytes of operand after the code
  bool text;              // a NUL-terminated text follows them
  std::string_view shown; // as a listing shows it; empty for operands
};

// Every token, in code order.
inline constexpr std::array<TokenInfo, 39> kTokens = {{
    {Tok::End, 0, false, ""},          {Tok::Less, 0, false, "<"},       {Tok::LessEqual, 0, false, "<="},
    {Tok::Greater, 0, false, ">"},     {Tok::GreaterEqual, 0, false, ">="}, {Tok::Equal, 0, false, "="},
    {Tok::NotEqual, 0, false, "<>"},   {Tok::And, 0, false, "&"},        {Tok::Or, 0, false, "|"},
    {Tok::Not, 0, false, "!"},         {Tok::Open, 0, false, "("},       {Tok::Close, 0, false, ")"},
    {Tok::Multiply, 0, false, "*"},    {Tok::Divide, 0, false, "/"},     {Tok::Plus, 0, false, "+"},
    {Tok::Minus, 0, false, "-"},       {Tok::Comma, 0, false, ","},      {Tok::Power, 0, false, "^"},
    {Tok::NumElementOp, 0, false, "#"}, {Tok::TextElementOp, 0, false, "#$"}, {Tok::Assign, 0, false, ":="},
    {Tok::ListOpen, 0, false, "["},    {Tok::ListClose, 0, false, "]"},  {Tok::Negate, 0, false, "-"},
    {Tok::Layout, 0, false, " "},      {Tok::Layout2, 0, false, ""},     {Tok::Call, 2, false, ""},
    {Tok::String, 0, true, ""},        {Tok::NumVar, 2, false, ""},      {Tok::TextVar, 2, false, ""},
    {Tok::WholeArray, 0, false, ""},   {Tok::Number8, 1, true, ""},      {Tok::Number16, 2, true, ""},
    {Tok::Number32, 4, true, ""},      {Tok::NumberDouble, 8, true, ""}, {Tok::NumField, 2, true, ""},
    {Tok::TextField, 2, true, ""},     {Tok::NumElement, 2, false, ""},  {Tok::TextElement, 2, false, ""},
}};

namespace token_detail {
constexpr bool in_code_order() {
  for (std::size_t i = 1; i < kTokens.size(); ++i)
    if (code(kTokens[i - 1].tok) >= code(kTokens[i].tok)) return false;
  return true;
}
static_assert(in_code_order(), "the token table lists every code once, in code order");
static_assert(code(kTokens.back().tok) == 157 && kTokens.size() == 39, "a token is missing from the table");

// Code -> entry of kTokens, or -1 for a code that is no token.
constexpr std::array<std::int8_t, 256> index_by_code() {
  std::array<std::int8_t, 256> index{};
  for (auto& i : index) i = -1;
  for (std::size_t i = 0; i < kTokens.size(); ++i) index[static_cast<std::size_t>(code(kTokens[i].tok))] = static_cast<std::int8_t>(i);
  return index;
}
inline constexpr std::array<std::int8_t, 256> kIndex = index_by_code();

// Operator values 0-22; every other value (NOT, power, the element reads,
// built-ins) binds at 9.
inline constexpr std::array<std::uint8_t, 23> kPrecedence = {
    9,                 // 0
    5, 5, 5, 5, 5, 5,  // 1-6 comparisons
    4, 3, 9,           // 7 AND, 8 OR, 9 NOT
    1, 2,              // 10 (, 11 )
    7, 7, 6, 6,        // 12 *, 13 /, 14 +, 15 -
    8, 9,              // 16 separator, 17 power
    9, 9,              // 18, 19 element reads
    2, 1, 2,           // 20 assignment marker, 21 [, 22 ]
};
static_assert(kPrecedence.size() == code(Tok::ListClose) + 1, "one precedence per operator value up to 22");
}  // namespace token_detail

// The entry of a code; null for a code that is no token (skipped as one byte).
constexpr const TokenInfo* token_info(std::uint8_t c) {
  const int i = token_detail::kIndex[c];
  return i < 0 ? nullptr : &kTokens[static_cast<std::size_t>(i)];
}

// The precedence of an operator value (higher binds tighter): opening
// parentheses 1; closing parentheses and the assignment marker 2; OR 3;
// AND 4; comparisons 5; plus and minus 6; multiply and divide 7; the
// separator 8; NOT, power, element reads and built-ins 9.
constexpr int precedence(int op) {
  return op >= 0 && op < static_cast<int>(token_detail::kPrecedence.size()) ? token_detail::kPrecedence[static_cast<std::size_t>(op)] : 9;
}

// The binary infix operators, as they appear between two operands.
constexpr bool is_binary_operator(int op) {
  return (op >= code(Tok::Less) && op <= code(Tok::Or)) || (op >= code(Tok::Multiply) && op <= code(Tok::Minus)) ||
         op == code(Tok::Power);
}
constexpr bool is_open(int op) { return op == code(Tok::Open) || op == code(Tok::ListOpen); }
constexpr bool is_close(int op) { return op == code(Tok::Close) || op == code(Tok::ListClose); }
constexpr bool is_paren(int op) { return is_open(op) || is_close(op); }

inline std::uint16_t token_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// One token read from a stream.
struct Token {
  std::uint8_t code = 0;
  bool complete = true;   // false: the stream ends inside the fixed operand
  bool closed = true;     // false: the stream ends before the text's NUL
  std::uint16_t word = 0; // 16-bit operand (index, slot, handle)
  double number = 0;      // a numeric literal's value
  const std::uint8_t* value_bytes = nullptr;  // the fixed operand, in the stream
  std::string_view text;  // literal text, field name or number text
  std::size_t next = 0;   // offset just past the token (or the stream's end)
};

// Reads the token at `pos` (< tokens.size()). An incomplete token ends at
// the stream's end with `complete` false and nothing else set.
inline Token read_token(std::span<const std::uint8_t> tokens, std::size_t pos) {
  Token t;
  const std::size_t length = tokens.size();
  const std::uint8_t* p = tokens.data();
  t.code = p[pos++];
  const TokenInfo* info = token_info(t.code);
  if (info == nullptr || (info->fixed == 0 && !info->text)) {
    t.next = pos;
    return t;
  }
  if (length - pos < info->fixed) {
    t.complete = false;
    t.next = length;
    return t;
  }
  const std::uint8_t* o = p + pos;
  t.value_bytes = o;
  switch (info->fixed) {
    case 1: t.number = o[0]; break;
    case 2:
      t.word = token_u16(o);
      t.number = t.word;
      break;
    case 4: t.number = std::uint32_t{token_u16(o)} | (std::uint32_t{token_u16(o + 2)} << 16); break;
    case 8: {
      std::uint64_t bits = 0;
      for (int i = 7; i >= 0; --i) bits = (bits << 8) | o[i];
      std::memcpy(&t.number, &bits, sizeof t.number);
      break;
    }
    default: break;
  }
  pos += info->fixed;
  if (info->text) {
    const char* s = reinterpret_cast<const char*>(p + pos);
    const std::size_t n = strnlen(s, length - pos);
    t.text = {s, n};
    t.closed = pos + n < length;
    pos += n + (t.closed ? 1 : 0);
  }
  t.next = pos;
  return t;
}

}  // namespace zolt::format
