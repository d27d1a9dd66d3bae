/*
 * Converts between key script text and BIOS key words, which hold the scan code in the high byte
 * and the character in the low byte. Parsing walks the text, looks up bracketed names and turns
 * bare characters into words through a US layout table; writing goes the other way and picks the
 * most readable form that fits the word and its Shift state. Both directions share the layout
 * lookup and the table of named keys, so a change to either affects reading and writing alike.
 * Nothing is kept between calls.
 */
#include "host/key_script.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "host/cp437.hpp"
#include "host/real_memory.hpp"

namespace zolt::host {
namespace {

constexpr std::uint8_t kShift = kFlagLeftShift;

// US layout: scan code of each printable ASCII character, and whether Shift
// produces it.
struct CharKey {
  // 0 when no key of the layout types the character.
  std::uint8_t scan;
  bool shifted;
};

// Letters are looked up in lower case, and their place in a row is added to the row's first scan
// code: 'D' is at index 2 of kRow2, so 0x1E + 2 gives 0x20, with Shift.
CharKey char_key(std::uint8_t ch) {
  static constexpr std::string_view kRow1 = "qwertyuiop";
  static constexpr std::string_view kRow2 = "asdfghjkl";
  static constexpr std::string_view kRow3 = "zxcvbnm";
  auto lower = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  bool upper = ch >= 'A' && ch <= 'Z';
  if (auto p = kRow1.find(lower); p != std::string_view::npos) return {static_cast<std::uint8_t>(0x10 + p), upper};
  if (auto p = kRow2.find(lower); p != std::string_view::npos) return {static_cast<std::uint8_t>(0x1E + p), upper};
  if (auto p = kRow3.find(lower); p != std::string_view::npos) return {static_cast<std::uint8_t>(0x2C + p), upper};
  static constexpr std::string_view kPlain = "1234567890-=[];'`\\,./";
  static constexpr std::string_view kShifted = "!@#$%^&*()_+{}:\"~|<>?";
  // Runs parallel to kPlain and kShifted, 21 entries each, so the three must keep the same order:
  // '/' and '?' are both at index 20 and share 0x35.
  static constexpr std::array<std::uint8_t, 21> kScans = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                                          0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1A, 0x1B,
                                                          0x27, 0x28, 0x29, 0x2B, 0x33, 0x34, 0x35};
  if (auto p = kPlain.find(static_cast<char>(ch)); p != std::string_view::npos) return {kScans[p], false};
  if (auto p = kShifted.find(static_cast<char>(ch)); p != std::string_view::npos) return {kScans[p], true};
  if (ch == ' ') return {0x39, false};
  return {0, false};
}

struct Named {
  const char* name;
  std::uint16_t word;
  // Tells apart entries with the same word, such as Enter and S-Enter.
  std::uint8_t shift;
};

// Spelled as scripts and recordings write them; looked up in any case.
constexpr Named kNamed[] = {
    {"Enter", 0x1C0D, 0},   {"Esc", 0x011B, 0},      {"Tab", 0x0F09, 0},      {"S-Tab", 0x0F00, kShift},
    {"BS", 0x0E08, 0},      {"Del", 0x5300, 0},      {"Ins", 0x5200, 0},      {"Home", 0x4700, 0},
    {"End", 0x4F00, 0},     {"PgUp", 0x4900, 0},     {"PgDn", 0x5100, 0},     {"Up", 0x4800, 0},
    {"Down", 0x5000, 0},    {"Left", 0x4B00, 0},     {"Right", 0x4D00, 0},    {"S-Enter", 0x1C0D, kShift},
    {"S-Del", 0x5300, kShift}, {"S-Ins", 0x5200, kShift}, {"S-Home", 0x4700, kShift},
    {"S-End", 0x4F00, kShift}, {"S-PgUp", 0x4900, kShift}, {"S-PgDn", 0x5100, kShift},
    {"C-Enter", 0x1C0A, 0}, {"C-Home", 0x7700, 0},   {"C-End", 0x7500, 0},    {"C-Left", 0x7300, 0},
    {"C-Right", 0x7400, 0}, {"C-PgDn", 0x7600, 0},   {"lt", 0x333C, kShift},
};

// Folds ASCII letters only; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The word carries no Shift state. 'A' gives 0x1E41, while a byte without a key keeps scan code 0,
// as 0x82 gives 0x0082.
std::uint16_t bios_word_for_char(std::uint8_t ch) {
  CharKey k = char_key(ch);
  return static_cast<std::uint16_t>((k.scan << 8) | ch);
}

std::string key_script_text(std::uint16_t word, std::uint8_t shift) {
  // Either of the two low bits counts as Shift.
  const bool shifted = (shift & 3) != 0;
  const std::uint8_t ch = word & 0xFF;
  const std::uint8_t scan = word >> 8;
  // A bare '<' would open a name when the script is parsed.
  if (ch == '<' && word == bios_word_for_char(ch)) return "<lt>";
  // A bare character implies its layout's Shift state, so 0x1E41 without Shift cannot be written
  // as "A" and ends up as <#0x1E41>.
  if (ch >= 0x20 && ch < 0x7F && word == bios_word_for_char(ch) && char_key(ch).shifted == shifted) {
    return std::string(1, static_cast<char>(ch));
  }
  for (const Named& n : kNamed) {
    if (n.word == word && (n.shift != 0) == shifted) {
      return std::string("<") + n.name + ">";
    }
  }
  if (!shifted) {
    // F1 to F10 have consecutive scan codes: 0x3F - 0x3A gives <F5>.
    if (ch == 0 && scan >= 0x3B && scan <= 0x44) return "<F" + std::to_string(scan - 0x3A) + ">";
    for (char l = 'A'; l <= 'Z'; ++l) {
      const std::uint8_t letter_scan = char_key(static_cast<std::uint8_t>(l)).scan;
      if (scan != letter_scan) continue;
      // Control characters count from 1 at 'A': 0x2E03 has the scan code of C and character 3, so
      // it becomes <C-C>. With character 0 it would be <A-C>.
      if (ch == l - 'A' + 1) return std::string("<C-") + l + ">";
      if (ch == 0) return std::string("<A-") + l + ">";
    }
    if (ch >= 0x80 && scan == 0) return std::string(cp437_glyph(ch));
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "<#0x%04X>", word);
  return hex;
}

// Takes the name without its angle brackets and returns nullopt if no form fits. Exact table names
// come first, then function keys, Ctrl or Alt with a letter, and raw numbers.
std::optional<ScriptItem> named_key(std::string_view name) {
  for (const Named& n : kNamed) {
    if (iequals(name, n.name)) return ScriptItem{ScriptItem::Type::Key, n.word, n.shift};
  }
  if (name.size() >= 2 && name.size() <= 3 && (name[0] == 'f' || name[0] == 'F')) {
    int n = 0;
    auto [p, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), n);
    // Requiring p at the end rejects trailing characters, as in "F1x"; F0 and F11 fail the range.
    if (ec == std::errc() && p == name.data() + name.size() && n >= 1 && n <= 10) {
      return ScriptItem{ScriptItem::Type::Key, static_cast<std::uint16_t>((0x3A + n) << 8), 0};
    }
  }
  if (name.size() == 3 && name[1] == '-') {
    char m = name[0] >= 'a' ? static_cast<char>(name[0] - 32) : name[0];
    char l = name[2] >= 'a' ? static_cast<char>(name[2] - 32) : name[2];
    if (l >= 'A' && l <= 'Z') {
      std::uint8_t scan = char_key(static_cast<std::uint8_t>(l)).scan;
      if (m == 'C') return ScriptItem{ScriptItem::Type::Key, static_cast<std::uint16_t>((scan << 8) | (l - 'A' + 1)), 0};
      if (m == 'A') return ScriptItem{ScriptItem::Type::Key, static_cast<std::uint16_t>(scan << 8), 0};
    }
  }
  if (name.size() > 1 && name[0] == '#') {
    std::string_view num = name.substr(1);
    int base = 10;
    // from_chars does not accept a 0x prefix itself, so it is stripped here. "#0x1E61" and "#7777"
    // give the same word.
    if (num.size() > 2 && num[0] == '0' && (num[1] == 'x' || num[1] == 'X')) {
      num.remove_prefix(2);
      base = 16;
    }
    unsigned v = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v, base);
    // Larger values are refused instead of being cut to 16 bits.
    if (ec == std::errc() && p == num.data() + num.size() && v <= 0xFFFF) {
      return ScriptItem{ScriptItem::Type::Key, static_cast<std::uint16_t>(v), 0};
    }
  }
  return std::nullopt;
}

// Stops at the first mistake, sets error and discards the items gathered so far. Empty text gives
// an empty list, and error is left alone on success.
std::optional<std::vector<ScriptItem>> parse_key_script(std::string_view text, std::string& error) {
  std::vector<ScriptItem> items;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char c = text[pos];
    // Line breaks only lay out the script; the Enter key has to be written as <Enter>. Spaces, in
    // contrast, are typed.
    if (c == '\n' || c == '\r') {
      ++pos;
      continue;
    }
    if (c == '<') {
      std::size_t close = text.find('>', pos + 1);
      if (close == std::string_view::npos) {
        error = "key script: '<' without '>' at offset " + std::to_string(pos);
        return std::nullopt;
      }
      std::string_view name = text.substr(pos + 1, close - pos - 1);
      pos = close + 1;
      // These three names are no keys, so they are checked before the key lookup and yield items
      // without a key word.
      if (iequals(name, "ahead")) {
        items.push_back({ScriptItem::Type::Ahead});
      } else if (iequals(name, "snap")) {
        items.push_back({ScriptItem::Type::Snap});
      } else if (iequals(name, "scrolllock")) {
        items.push_back({ScriptItem::Type::ScrollLock});
      } else if (auto k = named_key(name)) {
        items.push_back(*k);
      } else {
        error = "key script: unknown key <" + std::string(name) + ">";
        return std::nullopt;
      }
      continue;
    }
    // Decoding also moves pos past the character; nothing else on this path advances the loop.
    char32_t cp = utf8_next(text, pos);
    std::uint8_t b = 0;
    if (cp < 0x80) {
      b = static_cast<std::uint8_t>(cp);
    } else if (auto m = cp437_from_codepoint(cp)) {
      b = *m;
    } else {
      error = "key script: character U+" + std::to_string(static_cast<unsigned>(cp)) + " has no code page 437 byte";
      return std::nullopt;
    }
    CharKey k = char_key(b);
    // Shift comes from the layout, so '!' yields word 0x0221 with the Shift bit and '1' yields
    // 0x0231 without it.
    items.push_back({ScriptItem::Type::Key, bios_word_for_char(b), static_cast<std::uint8_t>(k.shifted ? kShift : 0)});
  }
  return items;
}

}  // namespace zolt::host
