#include "host/key_decoder.hpp"

#include <array>

#include "host/cp437.hpp"
#include "host/key_script.hpp"
#include "host/real_memory.hpp"

namespace zolt::host {
namespace {

constexpr std::uint8_t kShiftBit = kFlagLeftShift;
// Longer sequences are no key press this decoder knows: they are dropped
// rather than buffered without end.
constexpr std::size_t kMaxSequence = 32;

KeyMatch complete(std::uint16_t word, std::uint8_t shift, std::size_t n) {
  return {KeyMatch::Kind::Complete, KeyPress{word, shift}, n};
}
KeyMatch partial() { return {KeyMatch::Kind::Partial, {}, 0}; }
KeyMatch not_mine(std::size_t n) { return {KeyMatch::Kind::NotMine, {}, n == 0 ? 1 : n}; }

// Modifiers as terminals report them: parameter value 1 + bit mask.
struct Mods {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
};

Mods mods_from_param(int p) {
  int bits = p > 1 ? p - 1 : 0;
  return {(bits & 1) != 0, (bits & (2 | 8)) != 0, (bits & 4) != 0};  // Meta counts as Alt
}

// Keys without a character of their own and the words a PC keyboard gives
// for them plain, with Shift, with Ctrl and with Alt (Alt wins over Ctrl,
// Ctrl over Shift, as on the keyboard).
enum class Special : std::uint8_t {
  Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Enter, Tab, Esc, Backspace,
};

struct SpecialWords {
  std::uint16_t plain, shift, ctrl, alt;
};

constexpr std::array<SpecialWords, 26> kSpecial = {{
    {0x4800, 0x4800, 0x8D00, 0x9800},  // Up
    {0x5000, 0x5000, 0x9100, 0xA000},  // Down
    {0x4B00, 0x4B00, 0x7300, 0x9B00},  // Left
    {0x4D00, 0x4D00, 0x7400, 0x9D00},  // Right
    {0x4700, 0x4700, 0x7700, 0x9700},  // Home
    {0x4F00, 0x4F00, 0x7500, 0x9F00},  // End
    {0x4900, 0x4900, 0x8400, 0x9900},  // PgUp
    {0x5100, 0x5100, 0x7600, 0xA100},  // PgDn
    {0x5200, 0x5200, 0x9200, 0xA200},  // Ins
    {0x5300, 0x5300, 0x9300, 0xA300},  // Del
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},  // F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},  // F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},  // F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},  // F5
    {0x4000, 0x5900, 0x6300, 0x6D00},  // F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},  // F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},  // F8
    {0x4300, 0x5C00, 0x6600, 0x7000},  // F9
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},  // Enter
    {0x0F09, 0x0F00, 0x9400, 0xA500},  // Tab
    {0x011B, 0x011B, 0x011B, 0x0100},  // Esc
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00},  // Backspace
}};

KeyMatch special(Special k, Mods m, std::size_t n) {
  const SpecialWords& w = kSpecial[static_cast<std::size_t>(k)];
  std::uint16_t word = m.alt ? w.alt : m.ctrl ? w.ctrl : m.shift ? w.shift : w.plain;
  return complete(word, m.shift ? kShiftBit : 0, n);
}

Special fkey(int index) { return static_cast<Special>(static_cast<int>(Special::F1) + index); }

std::uint8_t scan_of(std::uint8_t ch) { return static_cast<std::uint8_t>(bios_word_for_char(ch) >> 8); }

// Characters typed with Shift on a US keyboard; key scripts give them the
// Shift bit too.
bool shifted_char(std::uint8_t c) {
  static constexpr std::string_view kShifted = "!@#$%^&*()_+{}:\"~|<>?";
  return (c >= 'A' && c <= 'Z') || kShifted.find(static_cast<char>(c)) != std::string_view::npos;
}

// Alt with a printable ASCII character: the scan code alone; the number
// row has scan codes of its own (Alt-1 0x7800 … Alt-= 0x8300). 0 when the
// character has no key.
std::uint16_t alt_word(std::uint8_t c) {
  std::uint8_t scan = scan_of(c);
  if (scan >= 0x02 && scan <= 0x0D) return static_cast<std::uint16_t>((0x76 + scan) << 8);
  if (c == ' ') return 0;  // Alt-Space is the space bar as far as the BIOS buffer goes
  return static_cast<std::uint16_t>(scan << 8);
}

KeyMatch control_byte(std::uint8_t b, std::size_t n) {
  switch (b) {
    case 0x00: return complete(0x0300, 0, n);  // Ctrl-@ / Ctrl-Space
    case 0x08:
    case 0x7F: return complete(0x0E08, 0, n);  // Backspace (either convention)
    case 0x09: return complete(0x0F09, 0, n);
    // A terminal in raw mode sends CR for Enter; a lone LF comes from the
    // keys that terminals map to it, of which Ctrl-Enter is the one that
    // matters here.
    case 0x0A: return complete(0x1C0A, 0, n);
    case 0x0D: return complete(0x1C0D, 0, n);
    case 0x1B: return complete(0x011B, 0, n);
    case 0x1C: return complete(0x2B1C, 0, n);
    case 0x1D: return complete(0x1B1D, 0, n);
    case 0x1E: return complete(0x071E, 0, n);
    case 0x1F: return complete(0x0C1F, 0, n);
    default: break;
  }
  // Ctrl-A … Ctrl-Z: the letter's scan code with the control character.
  std::uint8_t scan = scan_of(static_cast<std::uint8_t>('a' + b - 1));
  return complete(static_cast<std::uint16_t>((scan << 8) | b), 0, n);
}

KeyMatch printable(std::uint8_t c, bool shift, std::size_t n) {
  return complete(bios_word_for_char(c), shift || shifted_char(c) ? kShiftBit : 0, n);
}

// A character reported with its modifiers (CSI code;mods u, or
// CSI 27;mods;code ~).
KeyMatch char_with_mods(long code, Mods m, std::size_t n) {
  switch (code) {
    case 13: return special(Special::Enter, m, n);
    case 9: return special(Special::Tab, m, n);
    case 27: return special(Special::Esc, m, n);
    case 8:
    case 127: return special(Special::Backspace, m, n);
    default: break;
  }
  if (code >= 0 && code < 0x20) return control_byte(static_cast<std::uint8_t>(code), n);
  if (code >= 0x20 && code < 0x7F) {
    auto c = static_cast<std::uint8_t>(code);
    if (m.shift && c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 32);
    std::uint8_t shift = m.shift ? kShiftBit : 0;
    if (m.alt) {
      if (std::uint16_t w = alt_word(c)) return complete(w, shift, n);
    }
    if (m.ctrl) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        // Reported this way, Ctrl-M, Ctrl-I and Ctrl-H are told from Enter,
        // Tab and Backspace, as the keyboard tells them.
        return complete(static_cast<std::uint16_t>((scan_of(c) << 8) | (c & 0x1F)), shift, n);
      }
      switch (c) {
        case '@': case '2': case ' ': return complete(0x0300, shift, n);
        case '[': return complete(0x011B, shift, n);
        case '\\': return complete(0x2B1C, shift, n);
        case ']': return complete(0x1B1D, shift, n);
        case '^': case '6': return complete(0x071E, shift, n);
        case '_': case '-': return complete(0x0C1F, shift, n);
        default: break;
      }
    }
    return printable(c, m.shift, n);
  }
  if (code >= 0x80 && code <= 0x10FFFF) {
    if (auto b = cp437_from_codepoint(static_cast<char32_t>(code))) return complete(bios_word_for_char(*b), 0, n);
  }
  return not_mine(n);
}

// The keys of CSI n ~ (and rxvt's ^ $ @ variants).
bool tilde_key(int code, Special& k) {
  switch (code) {
    case 1: case 7: k = Special::Home; return true;
    case 2: k = Special::Ins; return true;
    case 3: k = Special::Del; return true;
    case 4: case 8: k = Special::End; return true;
    case 5: k = Special::PgUp; return true;
    case 6: k = Special::PgDn; return true;
    case 23: k = Special::F11; return true;
    case 24: k = Special::F12; return true;
    default: break;
  }
  if (code >= 11 && code <= 15) {
    k = fkey(code - 11);
    return true;
  }
  if (code >= 17 && code <= 21) {
    k = fkey(code - 12);
    return true;
  }
  return false;
}

// The final letters shared by CSI and SS3: cursor keys, Home/End, F1-F4.
bool letter_key(char f, Special& k) {
  switch (f) {
    case 'A': k = Special::Up; return true;
    case 'B': k = Special::Down; return true;
    case 'C': k = Special::Right; return true;
    case 'D': k = Special::Left; return true;
    case 'H': k = Special::Home; return true;
    case 'F': k = Special::End; return true;
    case 'P': k = Special::F1; return true;
    case 'Q': k = Special::F2; return true;
    case 'R': k = Special::F3; return true;
    case 'S': k = Special::F4; return true;
    default: return false;
  }
}

struct Params {
  static constexpr std::size_t kMax = 4;
  std::array<long, kMax> v{-1, -1, -1, -1};  // -1: absent
  std::size_t count = 0;
  long get(std::size_t i, long dflt) const { return i < count && v[i] >= 0 ? v[i] : dflt; }
};

KeyMatch csi_key(char f, const Params& p, std::size_t n) {
  Mods m = mods_from_param(static_cast<int>(p.get(1, 1)));
  Special k{};
  switch (f) {
    case 'Z': {  // back tab
      m.shift = true;
      return special(Special::Tab, m, n);
    }
    case 'a': case 'b': case 'c': case 'd': {  // rxvt: Shift with a cursor key
      letter_key(static_cast<char>(f - 32), k);
      return special(k, Mods{true, false, false}, n);
    }
    case 'u': return char_with_mods(p.get(0, -1), m, n);
    case '~':
      if (p.get(0, -1) == 27) return char_with_mods(p.get(2, -1), m, n);  // modifyOtherKeys
      [[fallthrough]];
    case '^': case '$': case '@': {
      if (!tilde_key(static_cast<int>(p.get(0, -1)), k)) return not_mine(n);
      if (f == '^' || f == '@') m.ctrl = true;
      if (f == '$' || f == '@') m.shift = true;
      return special(k, m, n);
    }
    default: break;
  }
  if (letter_key(f, k)) return special(k, m, n);
  return not_mine(n);
}

// in starts with ESC '['.
KeyMatch match_csi(std::string_view in, bool final) {
  if (in.size() == 2) return final ? complete(0x1A00, 0, 2) : partial();  // Alt-[
  if (in[2] == '[') {  // the Linux console's F1-F5: ESC [ [ A … E
    if (in.size() < 4) return final ? not_mine(3) : partial();
    if (in[3] >= 'A' && in[3] <= 'E') return special(fkey(in[3] - 'A'), {}, 4);
    return not_mine(4);
  }
  Params p;
  long cur = -1;
  bool sub = false;        // inside a ':' sub-parameter, which is ignored
  bool odd = false;        // private marker or intermediate byte: not a key
  for (std::size_t i = 2; i < in.size(); ++i) {
    if (i >= kMaxSequence) return not_mine(i);
    auto b = static_cast<unsigned char>(in[i]);
    if (b >= '0' && b <= '9') {
      if (!sub) cur = cur < 0 ? b - '0' : (cur > 0x10FFFF ? cur : cur * 10 + (b - '0'));
    } else if (b == ';') {
      if (p.count < Params::kMax) p.v[p.count++] = cur;
      cur = -1;
      sub = false;
    } else if (b == ':') {
      sub = true;
    } else if (b >= 0x3C && b <= 0x3F) {
      odd = true;
    } else if (b == '$' && !odd && (cur >= 0 || p.count > 0)) {
      // rxvt ends Shift-modified editing keys with '$'.
      if (p.count < Params::kMax) p.v[p.count++] = cur;
      return csi_key('$', p, i + 1);
    } else if (b >= 0x20 && b <= 0x2F) {
      odd = true;
    } else if (b >= 0x40 && b <= 0x7E) {
      if (p.count < Params::kMax) p.v[p.count++] = cur;
      if (odd) return not_mine(i + 1);
      return csi_key(static_cast<char>(b), p, i + 1);
    } else {
      return not_mine(i);  // a control byte breaks the sequence off
    }
  }
  return final ? not_mine(in.size()) : partial();
}

// in starts with ESC 'O'.
KeyMatch match_ss3(std::string_view in, bool final) {
  if (in.size() == 2) return final ? complete(0x1800, kShiftBit, 2) : partial();  // Alt-O
  long mod = -1;
  for (std::size_t i = 2; i < in.size(); ++i) {
    if (i >= kMaxSequence) return not_mine(i);
    auto b = static_cast<unsigned char>(in[i]);
    if (b >= '0' && b <= '9') {
      mod = (mod < 0 ? 0 : mod % 1000 * 10) + (b - '0');
      continue;
    }
    if (b == ';') continue;
    Mods m = mods_from_param(static_cast<int>(mod < 0 ? 1 : mod));
    Special k{};
    if (letter_key(static_cast<char>(b), k)) return special(k, m, i + 1);
    if (b == 'M') return special(Special::Enter, m, i + 1);  // keypad Enter
    if (b >= 'a' && b <= 'd') {  // rxvt: Ctrl with a cursor key
      letter_key(static_cast<char>(b - 32), k);
      return special(k, Mods{false, false, true}, i + 1);
    }
    if (b >= 0x40 && b <= 0x7E) return not_mine(i + 1);
    return not_mine(i);
  }
  return final ? not_mine(in.size()) : partial();
}

KeyMatch match_escape(std::string_view in, bool final) {
  if (in.size() == 1) return final ? complete(0x011B, 0, 1) : partial();
  auto next = static_cast<unsigned char>(in[1]);
  if (next == '[') return match_csi(in, final);
  if (next == 'O') return match_ss3(in, final);
  switch (next) {
    case 0x0D: return complete(0x1C00, 0, 2);  // Alt-Enter
    case 0x08:
    case 0x7F: return complete(0x0E00, 0, 2);  // Alt-Backspace
    case 0x09: return complete(0xA500, 0, 2);  // Alt-Tab
    default: break;
  }
  if (next > 0x20 && next < 0x7F) {
    if (std::uint16_t w = alt_word(next)) return complete(w, shifted_char(next) ? kShiftBit : 0, 2);
  }
  // Esc followed by anything else (a second Esc among them: two quick Esc
  // presses stay two Esc keys) is the Esc key; the rest is read afresh.
  return complete(0x011B, 0, 1);
}

KeyMatch match_utf8(std::string_view in, bool final) {
  auto lead = static_cast<unsigned char>(in[0]);
  std::size_t need = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                     : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (need == 0) return not_mine(1);
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= in.size()) return final ? not_mine(i) : partial();
    if ((static_cast<unsigned char>(in[i]) & 0xC0) != 0x80) return not_mine(i);
  }
  char32_t cp = lead & (0x7F >> need);
  for (std::size_t i = 1; i < need; ++i) cp = (cp << 6) | (static_cast<unsigned char>(in[i]) & 0x3F);
  if (auto b = cp437_from_codepoint(cp)) return complete(bios_word_for_char(*b), 0, need);
  return not_mine(need);
}

}  // namespace

KeyMatch match_key(std::string_view in, bool final) {
  if (in.empty()) return {};
  auto b = static_cast<unsigned char>(in[0]);
  if (b == 0x1B) return match_escape(in, final);
  if (b < 0x20 || b == 0x7F) return control_byte(b, 1);
  if (b < 0x7F) return printable(b, false, 1);
  return match_utf8(in, final);
}

}  // namespace zolt::host
