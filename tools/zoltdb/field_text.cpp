#include "tools/zoltdb/field_text.hpp"

#include <algorithm>
#include <cstring>

#include "common/number_format.hpp"
#include "format/dates.hpp"
#include "tools/zoltdb/text_codec.hpp"

namespace zolt::zoltdb {
namespace {

std::string_view view_of(const std::uint8_t* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number and nothing else.
bool whole_number(std::string_view s, double& value) {
  if (s.empty()) return false;
  std::size_t used = 0;
  value = read_decimal(s, &used);
  return used == s.size() && s.front() != ' ' && s.front() != '\t';
}

struct PlainDecimal {
  bool negative = false;
  std::string_view digits, fraction;  // integer digits without leading zeros
};

// [-+]digits[.digits] and nothing else (at least one digit).
bool plain_decimal(std::string_view t, PlainDecimal& p) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) p.negative = t[i++] == '-';
  std::size_t start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  p.digits = t.substr(start, i - start);
  if (i < t.size() && t[i] == '.') {
    start = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    p.fraction = t.substr(start, i - start);
  }
  if (i != t.size() || (p.digits.empty() && p.fraction.empty())) return false;
  while (!p.digits.empty() && p.digits.front() == '0') p.digits.remove_prefix(1);
  return true;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == y;
         });
}

}  // namespace

bool format_plain_number(std::string_view t, int w, int decimals, std::uint8_t* out) {
  PlainDecimal p;
  if (!plain_decimal(t, p) || w < 1 || w > kFormatMax || decimals > 15 || (decimals > 0 && decimals > w - 1))
    return false;
  const int d = decimals;
  if (p.fraction.size() > static_cast<std::size_t>(d) || p.digits.size() + static_cast<std::size_t>(d) > 15) return false;
  bool zero = p.digits.empty() && std::all_of(p.fraction.begin(), p.fraction.end(), [](char c) { return c == '0'; });
  bool negative = p.negative && !zero;
  const int n = d > 0 ? w - d - 1 : w;
  const int digits = static_cast<int>(p.digits.size());
  const int sign_at = digits > 0 ? n - digits - 1 : (n == 1 ? 0 : n - 2);
  if (digits > n || (negative && sign_at < 0)) return false;
  std::memset(out, '0', static_cast<std::size_t>(w));
  if (d > 0) out[n] = '.';
  if (digits > 0) {
    std::memset(out, ' ', static_cast<std::size_t>(n - digits));
    std::memcpy(out + (n - digits), p.digits.data(), p.digits.size());
  } else if (n > 1) {
    std::memset(out, ' ', static_cast<std::size_t>(n - 1));
  }
  if (negative) out[sign_at] = '-';
  if (!p.fraction.empty()) std::memcpy(out + n + 1, p.fraction.data(), p.fraction.size());
  return true;
}

Shown field_text(const FieldDescriptor& f, const std::uint8_t* bytes, std::string& text) {
  text.clear();
  std::string_view raw = view_of(bytes, f.width);
  switch (f.type) {
    case 'N':
    case 'F': {
      std::string_view t = trim(raw);
      if (t.empty()) return Shown::Empty;
      double v = 0;
      append_utf8(text, t);
      PlainDecimal p;
      return plain_decimal(t, p) || whole_number(t, v) ? Shown::Number : Shown::Text;
    }
    case 'D': {
      std::string_view t = trim(raw);
      if (t.empty()) return Shown::Empty;
      if (raw.size() == 8 && all_digits(raw)) {
        text.append(raw.substr(0, 4)).append("-").append(raw.substr(4, 2)).append("-").append(raw.substr(6, 2));
        return Shown::Date;
      }
      append_utf8(text, t);
      return Shown::Text;
    }
    case 'L': {
      if (raw.empty() || raw[0] == ' ') return Shown::Empty;
      char c = raw[0];
      return c == 'Y' || c == 'y' || c == 'T' || c == 't' || c == '1' ? Shown::True : Shown::False;
    }
    default: {
      std::size_t n = raw.size();
      while (n > 0 && raw[n - 1] == ' ') --n;
      append_utf8(text, raw.substr(0, n));
      return Shown::Text;
    }
  }
}

bool store_field(const FieldDescriptor& f, std::string_view utf8, std::uint8_t* target, std::string& problem,
                 std::string& scratch) {
  const std::size_t w = f.width;
  std::memset(target, ' ', w);
  auto quoted = [&] { return "\"" + std::string(utf8.substr(0, 40)) + (utf8.size() > 40 ? "...\"" : "\""); };
  switch (f.type) {
    case 'N':
    case 'F': {
      std::string_view t = trim(utf8);
      if (t.empty()) return true;
      int inner = std::min<int>(static_cast<int>(w), kFormatMax);
      if (format_plain_number(t, inner, f.decimals, target + (w - static_cast<std::size_t>(inner)))) return true;
      double value = 0;
      if (!whole_number(t, value)) {
        problem = quoted() + " is not a number";
        return false;
      }
      NumberText n = format_number(value, inner, f.decimals);
      if (n.chars[0] == '*') {
        problem = quoted() + " does not fit a number of width " + std::to_string(w) + " with " +
                  std::to_string(f.decimals) + " decimals";
        return false;
      }
      if (read_decimal(n.view()) != value) {
        problem = quoted() + " has more decimals than the field's " + std::to_string(f.decimals);
        return false;
      }
      std::memcpy(target + (w - static_cast<std::size_t>(inner)), n.chars.data(), static_cast<std::size_t>(inner));
      return true;
    }
    case 'D': {
      std::string_view t = trim(utf8);
      if (t.empty()) return true;
      scratch.clear();
      if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
        scratch.append(t.substr(0, 4)).append(t.substr(5, 2)).append(t.substr(8, 2));
      } else if (t.size() == 8) {
        scratch.assign(t);
      }
      auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (scratch[i] - '0');
        return v;
      };
      // The dates date_to_julian takes: any day of the calendar from year 0.
      if (scratch.size() != 8 || !all_digits(scratch) || w < 8 ||
          day_of_year(number(0, 4), number(4, 2), number(6, 2)) < 1) {
        problem = quoted() + " is not a date (YYYY-MM-DD)";
        return false;
      }
      std::memcpy(target, scratch.data(), 8);
      return true;
    }
    case 'L': {
      std::string_view t = trim(utf8);
      if (t.empty() || w == 0) return true;
      using namespace std::string_view_literals;
      for (std::string_view yes : {"true"sv, "t"sv, "yes"sv, "y"sv, "1"sv}) {
        if (equals_ignoring_case(t, yes)) return *target = 'Y', true;
      }
      for (std::string_view no : {"false"sv, "f"sv, "no"sv, "n"sv, "0"sv}) {
        if (equals_ignoring_case(t, no)) return *target = 'N', true;
      }
      problem = quoted() + " is not a logical (true or false)";
      return false;
    }
    default: {
      if (utf8.size() <= w && std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::memcpy(target, utf8.data(), utf8.size());  // ASCII is the same in both
        return true;
      }
      scratch.clear();
      std::string why;
      if (!append_cp437(scratch, utf8, why)) {
        problem = why;
        return false;
      }
      if (scratch.size() > w) {
        problem = "the text has " + std::to_string(scratch.size()) + " characters, the field holds " + std::to_string(w);
        return false;
      }
      std::memcpy(target, scratch.data(), scratch.size());
      return true;
    }
  }
}

std::string_view json_number(std::string_view s, std::string& scratch) {
  // s is a whole decimal number: [sign] digits [. digits] [e [sign] digits].
  std::size_t i = 0;
  scratch.clear();
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    if (s[i] == '-') scratch += '-';
    ++i;
  }
  std::size_t int_start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  std::string_view digits = s.substr(int_start, i - int_start);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  scratch.append(digits.empty() ? std::string_view("0") : digits);
  if (i < s.size() && s[i] == '.') {
    std::size_t frac = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i > frac) scratch.append(".").append(s.substr(frac, i - frac));
  }
  scratch.append(s.substr(i));  // the exponent, valid JSON as it stands
  return scratch;
}

}  // namespace zolt::zoltdb
