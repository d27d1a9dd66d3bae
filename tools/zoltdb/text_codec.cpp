/*
 * Converts text between code page 437 and UTF-8, appending to the caller's string. Going to UTF-8
 * has no failure result; going back stops at the first malformed sequence or unmapped character
 * and describes it in `problem`. Both copy runs of ordinary bytes whole and handle the rest one
 * character at a time.
 */
#include "tools/zoltdb/text_codec.hpp"

#include <cstdint>
#include <cstdio>

#include "host/cp437.hpp"

namespace zolt::zoltdb {
namespace {

// One strict UTF-8 sequence at s[pos]: its code point, or -1 when the bytes
// are not well-formed (overlong forms and surrogates included).
long next_code_point(std::string_view s, std::size_t& pos) {
  // `pos` moves only on success. The bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9.
  auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int extra = 0;
  std::uint32_t cp = 0, least = 0;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F, least = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F, least = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07, least = 0x10000;
  } else {
    return -1;
  }
  if (pos + static_cast<std::size_t>(extra) >= s.size()) return -1;
  for (int i = 1; i <= extra; ++i) {
    auto cc = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(i)]);
    if ((cc & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // `least` rejects overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte sequence must
  // reach.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  pos += static_cast<std::size_t>(extra) + 1;
  return static_cast<long>(cp);
}

}  // namespace

void append_utf8(std::string& out, std::string_view bytes) {
  // These bytes stay as they are; other control bytes and those from 0x7F up are replaced by their
  // glyphs.
  auto plain = [](unsigned char b) { return (b >= 0x20 && b < 0x7F) || b == 0x00 || b == '\t' || b == '\n' || b == '\r'; };
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t run = pos;
    while (run < bytes.size() && plain(static_cast<unsigned char>(bytes[run]))) ++run;
    out.append(bytes.data() + pos, run - pos);
    if (run < bytes.size()) out += host::cp437_glyph(static_cast<std::uint8_t>(bytes[run++]));
    pos = run;
  }
}

// On failure `out` keeps what was converted before the offending character.
bool append_cp437(std::string& out, std::string_view utf8, std::string& problem) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    std::size_t ascii = pos;
    while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80) ++ascii;
    if (ascii > pos) {
      out.append(utf8.data() + pos, ascii - pos);
      pos = ascii;
      continue;
    }
    auto b = static_cast<unsigned char>(utf8[pos]);
    std::size_t start = pos;
    long cp = next_code_point(utf8, pos);
    if (cp < 0) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", b);
      problem = std::string("malformed UTF-8 (byte ") + hex + ")";
      return false;
    }
    auto mapped = host::cp437_from_codepoint(static_cast<char32_t>(cp));
    if (!mapped) {
      char code[24];
      std::snprintf(code, sizeof code, "U+%04lX", cp);
      problem = "\"" + std::string(utf8.substr(start, pos - start)) + "\" (" + code + ") has no code page 437 character";
      return false;
    }
    out += static_cast<char>(*mapped);
  }
  return true;
}

}  // namespace zolt::zoltdb
