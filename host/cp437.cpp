/*
 * Converts between code page 437 bytes and UTF-8 through one glyph table. Bytes index the table
 * directly; the way back decodes a code point with utf8_next and looks it up in a map built from
 * the same table, so a changed glyph changes both directions.
 */
#include "host/cp437.hpp"

#include <array>
#include <unordered_map>

namespace zolt::host {
namespace {

constexpr std::array<std::string_view, 256> kGlyphs = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",
};

// Built on the first call and never freed, so lookups still work while static objects are being
// destroyed.
const std::unordered_map<char32_t, std::uint8_t>& reverse_map() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<char32_t, std::uint8_t>();
    // Stops before byte 0, whose glyph is also a blank, so that a blank maps back to 0x20.
    for (int b = 255; b >= 1; --b) {
      std::string_view g = kGlyphs[static_cast<std::size_t>(b)];
      std::size_t pos = 0;
      (*m)[utf8_next(g, pos)] = static_cast<std::uint8_t>(b);
    }
    (*m)[U' '] = 0x20;
    return m;
  }();
  return *map;
}

}  // namespace

std::string_view cp437_glyph(std::uint8_t b) { return kGlyphs[b]; }

std::optional<std::uint8_t> cp437_from_codepoint(char32_t cp) {
  const auto& m = reverse_map();
  auto it = m.find(cp);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// Requires pos < s.size(). Each call advances pos by at least one, so decoding loops end.
char32_t utf8_next(std::string_view s, std::size_t& pos) {
  auto c = static_cast<unsigned char>(s[pos]);
  std::size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (extra == 0 || pos + extra >= s.size()) {  // ASCII, stray byte or cut sequence
    ++pos;
    return c;
  }
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three continuation
  // bytes. For C3 A9 it leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
  char32_t cp = c & (0x3F >> extra);
  for (std::size_t i = 1; i <= extra; ++i) {
    auto cc = static_cast<unsigned char>(s[pos + i]);
    // Consumes the lead byte alone, so the byte that broke the sequence is decoded on its own
    // next.
    if ((cc & 0xC0) != 0x80) {
      ++pos;
      return c;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  pos += extra + 1;
  return cp;
}

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      out += kGlyphs[b];
    }
  }
  return out;
}

std::string cp437_glyphs(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    // 0x7F is excluded here and gets its table glyph, whereas cp437_to_utf8 passes it through.
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += kGlyphs[b];
    }
  }
  return out;
}

std::string utf8_to_cp437(std::string_view utf8) {
  std::string out;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = utf8_next(utf8, pos);
    // Control characters must bypass the map, which holds their bytes under glyphs such as U+263A
    // and not under their own codes.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (auto b = cp437_from_codepoint(cp)) {
      out += static_cast<char>(*b);
    } else {
      out += '?';
    }
  }
  return out;
}

}  // namespace zolt::host
