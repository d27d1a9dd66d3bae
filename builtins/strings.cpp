// String functions: cutting, searching, converting and comparing texts of
// 8-bit characters (positions from 0), the Soundex code, and EXACT, which
// switches the text comparison of the whole run between byte order and
// order with a-z folded to A-Z. Case folding is ASCII only. Every handler
// works in fixed buffers: no text function allocates.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "builtins/families.hpp"
#include "builtins/typed.hpp"
#include "common/number_format.hpp"
#include "runtime/runtime.hpp"

namespace zolt::builtins {
namespace {

constexpr std::size_t kTextMax = 80;  // the longest text a function builds

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void char_(runtime::Runtime& rt) {
  char cell;
  rt.stack.push_string(char_text(rt.stack.pop_word(), cell));
}

void code_(runtime::Runtime& rt) { rt.stack.push_number(code_of(rt.stack.pop_string())); }

void length_(runtime::Runtime& rt) { rt.stack.push_number(length_of(rt.stack.pop_string())); }

void left_(runtime::Runtime& rt) {
  const std::size_t n = rt.stack.pop_word();
  rt.stack.push_string(left_text(rt.stack.pop_string(), n));
}

void right_(runtime::Runtime& rt) {
  const std::size_t n = rt.stack.pop_word();
  rt.stack.push_string(right_text(rt.stack.pop_string(), n));
}

void mid_(runtime::Runtime& rt) {
  const std::size_t n = rt.stack.pop_word();
  const std::size_t p = rt.stack.pop_word();
  const std::string_view t = rt.stack.pop_string();
  rt.stack.push_string(mid_text(t, p, n));
}

template <char (*F)(char)>
void fold(runtime::Runtime& rt) {
  std::size_t n = 0;
  char* t = rt.stack.pop_string_buffer(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = F(t[i]);
  rt.stack.push_string({t, n});
}

void trim_(runtime::Runtime& rt) {
  std::uint16_t mode = rt.stack.pop_word();
  std::string_view t = rt.stack.pop_string();
  switch (mode) {
    case 0: t = common::trim_blanks(t, true); break;
    case 1: t = common::trim_blanks(t, false); break;
    case 2: {
      std::size_t b = t.find_first_not_of(' ');
      t = b == std::string_view::npos ? std::string_view() : t.substr(b);
      break;
    }
    default: break;
  }
  rt.stack.push_string(t);
}

// Whole copies of t while the result stays below 80 characters.
void repeat_(runtime::Runtime& rt) {
  std::uint16_t n = rt.stack.pop_word();
  std::string_view t = rt.stack.pop_string();
  char out[kTextMax];
  std::size_t len = 0;
  if (!t.empty()) {
    for (unsigned k = 0; k < n && len + t.size() < kTextMax; ++k) {
      std::memcpy(out + len, t.data(), t.size());
      len += t.size();
    }
  }
  rt.stack.push_string({out, len});
}

// The n characters of t from p replaced by r; a position at or past the
// end leaves t as it is; the result is cut to 80 characters.
void replace_(runtime::Runtime& rt) {
  std::string_view r = rt.stack.pop_string();
  std::size_t n = rt.stack.pop_word();
  std::size_t p = rt.stack.pop_word();
  std::string_view t = rt.stack.pop_string();
  if (p >= t.size()) {
    rt.stack.push_string(t);
    return;
  }
  n = std::min(n, t.size() - p);
  char out[kTextMax];
  std::size_t len = 0;
  auto put = [&](std::string_view s) {
    std::size_t k = std::min(s.size(), kTextMax - len);
    std::memcpy(out + len, s.data(), k);
    len += k;
  };
  put(t.substr(0, p));
  put(r);
  put(t.substr(p + n));
  rt.stack.push_string({out, len});
}

// STRING$(x, w, d): "%g" for width 0, else "%*.*lf" with w signed. The
// field is at most 80 wide and the text is cut to its first 80 characters.
// Past 1100 decimals a double's expansion is exact, so more add only
// zeros beyond the cut.
void string_(runtime::Runtime& rt) {
  int d = rt.stack.pop_word();
  int w = static_cast<std::int16_t>(rt.stack.pop_word());
  double x = rt.stack.pop_number();
  w = std::max(-static_cast<int>(kTextMax), std::min(w, static_cast<int>(kTextMax)));
  if (!std::isfinite(x)) {
    char stars[kTextMax];
    std::size_t n = w == 0 ? 1 : static_cast<std::size_t>(std::abs(w));
    std::memset(stars, '*', n);
    rt.stack.push_string({stars, n});
    return;
  }
  char out[1500];
  int len = w == 0 ? std::snprintf(out, sizeof out, "%g", x)
                   : std::snprintf(out, sizeof out, "%*.*f", w, std::min(d, 1100), x);
  std::size_t n = len < 0 ? 0 : std::min(static_cast<std::size_t>(len), kTextMax);
  rt.stack.push_string({out, n});
}

void suffix_(runtime::Runtime& rt) {
  std::uint32_t n = rt.stack.pop_long();
  const char* ending = "th";
  if (n % 100 < 11 || n % 100 > 13) {
    switch (n % 10) {
      case 1: ending = "st"; break;
      case 2: ending = "nd"; break;
      case 3: ending = "rd"; break;
      default: break;
    }
  }
  char out[24];
  int len = std::snprintf(out, sizeof out, "%ld%s", static_cast<long>(static_cast<std::int32_t>(n)), ending);
  rt.stack.push_string({out, static_cast<std::size_t>(len)});
}

// The Soundex digit of a letter; 0 for characters that have no code.
char soundex_code(char c) {
  static constexpr char kCodes[] = "01230120022455012623010202";
  char u = upper(c);
  return u >= 'A' && u <= 'Z' ? kCodes[u - 'A'] : 0;
}

void soundex_(runtime::Runtime& rt) {
  std::string_view t = rt.stack.pop_string();
  if (t.empty()) {
    rt.stack.push_string("");
    return;
  }
  char out[4] = {upper(t[0]), '0', '0', '0'};
  char previous = soundex_code(t[0]);
  int placed = 0;
  for (std::size_t i = 1; i < t.size() && placed < 3; ++i) {
    char code = soundex_code(t[i]);
    if (code == 0) break;
    if (code != '0' && code != previous) out[1 + placed++] = code;
    previous = code;
  }
  rt.stack.push_string({out, 4});
}

void value_(runtime::Runtime& rt) { rt.stack.push_number(common::read_decimal(rt.stack.pop_string())); }

// FIND(s, t): where s first occurs in t, -1 when nowhere; letters compare
// without case unless the comparison is exact.
void find_(runtime::Runtime& rt) {
  std::size_t tn = 0, sn = 0;
  char* t = rt.stack.pop_string_buffer(tn);
  char* s = rt.stack.pop_string_buffer(sn);
  if (!rt.eval.exact) {
    for (std::size_t i = 0; i < tn; ++i) t[i] = upper(t[i]);
    for (std::size_t i = 0; i < sn; ++i) s[i] = upper(s[i]);
  }
  std::size_t at = std::string_view(t, tn).find(std::string_view(s, sn));
  rt.stack.push_number(at == std::string_view::npos ? -1.0 : static_cast<double>(at));
}

void exact_(runtime::Runtime& rt) {
  rt.eval.exact = rt.stack.pop_truth();
  rt.stack.push_number(1.0);
}

void iif_text(runtime::Runtime& rt) {
  std::string_view b = rt.stack.pop_string();
  std::string_view a = rt.stack.pop_string();
  bool c = rt.stack.pop_truth();
  rt.stack.push_string(c ? a : b);
}

}  // namespace

TypedBuiltin typed_string_builtin(runtime::Handler h) {
  if (h == char_) return TypedBuiltin::Char;
  if (h == code_) return TypedBuiltin::Code;
  if (h == length_) return TypedBuiltin::Length;
  if (h == left_) return TypedBuiltin::Left;
  if (h == right_) return TypedBuiltin::Right;
  if (h == mid_) return TypedBuiltin::Mid;
  return TypedBuiltin::None;
}

void install_strings(runtime::HandlerTable& t) {
  t.set("CHAR$", char_);
  t.set("CODE", code_);
  t.set("LENGTH", length_);
  t.set("LEFT$", left_);
  t.set("RIGHT$", right_);
  t.set("MID$", mid_);
  t.set("LOWER$", fold<lower>);
  t.set("UPPER$", fold<upper>);
  t.set("TRIM$", trim_);
  t.set("REPEAT$", repeat_);
  t.set("REPLACE$", replace_);
  t.set("STRING$", string_);
  t.set("SUFFIX$", suffix_);
  t.set("SOUNDEX$", soundex_);
  t.set("VALUE", value_);
  t.set("FIND", find_);
  t.set("EXACT", exact_);
  t.set("IIF$", iif_text);
}

}  // namespace zolt::builtins
