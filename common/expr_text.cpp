/*
 * Spells raw bytes as printable text for expressions. The quoted and backquoted forms share one
 * routine that doubles the mark inside and sends each byte through the glyph conversion. The two
 * reference functions choose between the bare name and the backquoted form.
 */
#include "common/expr_text.hpp"

#include "host/cp437.hpp"

namespace zolt::common {

std::string glyph_of(std::uint8_t b) {
  if (b == 0) return "\u2400";
  return std::string(host::cp437_glyph(b));
}

std::string glyphs_from_bytes(std::string_view bytes) {
  std::string out;
  // Only a first guess: a glyph may take several UTF-8 bytes, so the string can still grow.
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<std::uint8_t>(c);
    if (b >= 0x20 && b < 0x7F)
      out += c;
    else
      out += glyph_of(b);
  }
  return out;
}

namespace {

// `bytes` between two `mark`s, a mark inside doubled.
std::string enclosed(std::string_view bytes, char mark) {
  std::string out(1, mark);
  for (char c : bytes) {
    if (c == mark) out += mark;
    out += glyphs_from_bytes(std::string_view(&c, 1));
  }
  return out + mark;
}

}  // namespace

std::string quote(std::string_view bytes) { return enclosed(bytes, '\''); }

std::string backquote(std::string_view bytes) { return enclosed(bytes, '`'); }

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s.substr(1))
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '$') return false;
  return true;
}

std::string variable_reference(std::string_view name) {
  return is_identifier(name) ? std::string(name) : backquote(name);
}

// Unlike variable_reference, '$' forces backquotes here, and an empty name stays empty instead of
// becoming two backquotes.
std::string field_reference(std::string_view name) {
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return backquote(name);
  return std::string(name);
}

}  // namespace zolt::common
