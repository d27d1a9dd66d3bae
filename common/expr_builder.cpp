/*
 * Encodes expression tokens as bytes appended to one growing vector. Literals, variables, array
 * elements, calls and fields all reduce to a token code from op(), then a fixed-width operand or a
 * NUL-terminated text, or both. Each builder method returns the same object, so calls chain and
 * their order is the stream order. Nested expressions are separate builders whose bytes are
 * spliced in without an end token; finish() adds that token once, for the outermost expression.
 */
#include "common/expr_builder.hpp"

#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>

#include "format/builtin_table.hpp"

namespace zolt::common {

// The shortest round-trip form of a double takes at most 24 characters, so the buffer always
// suffices and the error code needs no check.
std::string number_text(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

ExprBuilder& ExprBuilder::byte(std::uint8_t b) {
  bytes_.push_back(b);
  return *this;
}

ExprBuilder& ExprBuilder::raw(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Low byte first: 300 (0x012C) is stored as 2C 01.
ExprBuilder& ExprBuilder::u16(std::uint16_t v) {
  byte(static_cast<std::uint8_t>(v));
  return byte(static_cast<std::uint8_t>(v >> 8));
}

// The text carries no length, so its first NUL ends it; one inside `s` would make the rest read as
// tokens.
ExprBuilder& ExprBuilder::cstr(std::string_view s) {
  assert(s.find('\0') == std::string_view::npos);
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  return byte(0);
}

// The comma goes before every item but the first, so an empty list is just the open and close
// tokens.
ExprBuilder& ExprBuilder::list(std::initializer_list<ExprBuilder> items) {
  op(format::Tok::ListOpen);
  bool first = true;
  for (const ExprBuilder& item : items) {
    if (!first) op(format::Tok::Comma);
    first = false;
    append(item);
  }
  return op(format::Tok::ListClose);
}

ExprBuilder& ExprBuilder::number(double v) { return number(v, number_text(v)); }

ExprBuilder& ExprBuilder::number(double v, std::string_view text) {
  // Infinity equals its own floor, hence the finiteness test; -0.0 equals 0, so only its sign bit
  // keeps it out of the integer tokens, which would lose the sign.
  bool whole = std::isfinite(v) && v == std::floor(v) && !(v == 0 && std::signbit(v));
  // Narrowest first: 255 takes one byte, 256 two, 65536 four, while 0.5 and -1 fall through to the
  // double.
  if (whole && v >= 0 && v <= 255) return number8(static_cast<std::uint8_t>(v), text);
  if (whole && v >= 0 && v <= 65535) return number16(static_cast<std::uint16_t>(v), text);
  if (whole && v >= 0 && v <= 4294967295.0) return number32(static_cast<std::uint32_t>(v), text);
  return number_double(v, text);
}

ExprBuilder& ExprBuilder::number8(std::uint8_t v, std::string_view text) {
  op(format::Tok::Number8).byte(v);
  return cstr(text);
}

ExprBuilder& ExprBuilder::number16(std::uint16_t v, std::string_view text) {
  op(format::Tok::Number16).u16(v);
  return cstr(text);
}

ExprBuilder& ExprBuilder::number32(std::uint32_t v, std::string_view text) {
  // Low word first, making all four bytes little-endian: 70000 (0x00011170) becomes 70 11 01 00.
  op(format::Tok::Number32).u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16));
  return cstr(text);
}

ExprBuilder& ExprBuilder::number_double(double v, std::string_view text) {
  op(format::Tok::NumberDouble);
  auto bits = std::bit_cast<std::uint64_t>(v);
  // Shifting the bits out fixes the order whatever the host's own: 0.5 gives six 00 bytes, then E0
  // 3F.
  for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(bits >> (8 * i)));
  return cstr(text);
}

ExprBuilder& ExprBuilder::text(std::string_view s) {
  op(format::Tok::String);
  return cstr(s);
}

ExprBuilder& ExprBuilder::num_var(std::uint16_t slot) { return op(format::Tok::NumVar).u16(slot); }
ExprBuilder& ExprBuilder::text_var(std::uint16_t slot) { return op(format::Tok::TextVar).u16(slot); }

ExprBuilder& ExprBuilder::num_element(std::uint16_t slot, std::initializer_list<ExprBuilder> subscripts) {
  op(format::Tok::NumElement).u16(slot);
  return list(subscripts);
}

ExprBuilder& ExprBuilder::text_element(std::uint16_t slot, std::initializer_list<ExprBuilder> subscripts) {
  op(format::Tok::TextElement).u16(slot);
  return list(subscripts);
}

ExprBuilder& ExprBuilder::whole_array(std::uint16_t slot, bool text) {
  op(text ? format::Tok::TextElement : format::Tok::NumElement).u16(slot);
  return op(format::Tok::ListOpen).op(format::Tok::WholeArray).op(format::Tok::ListClose);
}

ExprBuilder& ExprBuilder::call(int index, std::initializer_list<ExprBuilder> args) {
  bare_call(index);
  return list(args);
}

// The name is only looked up here; the stream holds the table index.
ExprBuilder& ExprBuilder::call(std::string_view name, std::initializer_list<ExprBuilder> args) {
  auto index = format::find_builtin(name);
  assert(index.has_value());
  return call(*index, args);
}

ExprBuilder& ExprBuilder::bare_call(int index) {
  assert(index >= 0 && index <= 0xFFFF);
  return op(format::Tok::Call).u16(static_cast<std::uint16_t>(index));
}

ExprBuilder& ExprBuilder::field(std::uint16_t handle_slot, std::string_view name, bool text) {
  op(text ? format::Tok::TextField : format::Tok::NumField).u16(handle_slot);
  return cstr(name);
}

// Works on a copy, so the builder can still be extended or spliced into another afterwards.
std::vector<std::uint8_t> ExprBuilder::finish() const {
  std::vector<std::uint8_t> out = bytes_;
  out.push_back(0);
  return out;
}

}  // namespace zolt::common
