/*
 * Converts single values between their stored form and their spelling in the source: characters to
 * code page bytes, bytes and words to hexadecimal, attributes to colour phrases and back to
 * numbers. The functions share only the colour table, whose order is the numbering, and a fixed
 * glyph that stands for the zero byte.
 */
#include "tools/zsrc/source_text.hpp"

#include <array>
#include <cstdio>

#include "host/cp437.hpp"

namespace zolt::zsrc {
namespace {

constexpr char32_t kNulGlyph = 0x2400;

constexpr std::array<std::string_view, 16> kColours = {
    "black",   "blue",      "green",      "cyan",      "red",      "magenta",      "brown",  "lightgray",
    "darkgray", "lightblue", "lightgreen", "lightcyan", "lightred", "lightmagenta", "yellow", "white"};

// Only a to z change; bytes from 0x80 up must match exactly, so accented letters keep their case.
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

std::optional<std::uint8_t> byte_from_codepoint(char32_t cp) {
  if (cp == kNulGlyph) return 0;
  if (cp >= 1 && cp < 0x80) return static_cast<std::uint8_t>(cp);
  // Look-alikes that keyboards offer more readily than the code page's own glyphs.
  switch (cp) {
    case 0x03B2: return 0xE1;  // Greek beta for sharp s
    case 0x03BC: return 0xE6;  // Greek mu for the micro sign
    case 0x2126: return 0xEA;  // ohm sign for omega
    case 0x2211: return 0xE4;  // n-ary sum for sigma
    default: break;
  }
  return host::cp437_from_codepoint(cp);
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// With 2 per line, the bytes 1C 00 00 give "1C 00", a newline, the indent and "00". The first line
// gets no indent, and a per_line of 0 never breaks.
std::string hex_bytes(const std::vector<std::uint8_t>& bytes, std::size_t per_line, std::string_view indent) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      if (per_line && i % per_line == 0) {
        out += '\n';
        out += indent;
      } else {
        out += ' ';
      }
    }
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Higher bits are dropped: 0x12345 prints as 0x2345.
std::string hex16(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v & 0xFFFF);
  return buf;
}

std::string hex8(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
  return buf;
}

// The low four bits pick the text colour, the next three the background and the top bit adds
// blink: 0x9E is yellow on blue blink.
std::string attribute_phrase(std::uint8_t attr) {
  std::string out(kColours[attr & 15]);
  out += " on ";
  out += kColours[(attr >> 4) & 7];
  if (attr & 0x80) out += " blink";
  return out;
}

std::optional<int> colour_number(std::string_view word) {
  std::string w;
  // Lowering the case first lets the grey spellings match in any case.
  for (char c : word) w += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (w == "lightgrey") w = "lightgray";
  if (w == "darkgrey") w = "darkgray";
  for (std::size_t i = 0; i < kColours.size(); ++i)
    if (kColours[i] == w) return static_cast<int>(i);
  return std::nullopt;
}

}  // namespace zolt::zsrc
