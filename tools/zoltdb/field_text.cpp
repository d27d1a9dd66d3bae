/*
 * Converts single field values between stored record bytes and text, in both directions. Outward,
 * field_text() classifies the bytes and leaves the choice of CSV or JSON spelling to its caller,
 * with json_number() mending numbers for JSON. Inward, store_field() first tries shortcuts that
 * write straight into the record; whatever they decline goes on to a general path that trims,
 * converts and explains refusals. Both paths share format_plain_number(), which works on digits
 * without going through a double.
 */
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

// Eight bytes at a time: no byte with its top bit set.
bool is_ascii(std::string_view s) {
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t v;
    std::memcpy(&v, s.data() + i, 8);
    seen |= v;
  }
  // The leftover bytes land in the lowest byte of seen, whose top bit the mask covers as well.
  for (; i < s.size(); ++i) seen |= static_cast<unsigned char>(s[i]);
  return (seen & 0x8080808080808080u) == 0;
}

bool all_digits(std::string_view s) {
  // An empty string passes, so callers test the length too.
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number and nothing else.
bool whole_number(std::string_view s, double& value) {
  if (s.empty()) return false;
  std::size_t used = 0;
  value = common::read_decimal(s, &used);
  // The whole text must have been consumed, and a leading blank or tab is refused separately.
  // value may be set even when the result is false.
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
  // "5." and ".5" pass, while "." and "-" have no digit and fail. This is tested before zeros are
  // stripped, so "000" passes with digits left empty.
  if (i != t.size() || (p.digits.empty() && p.fraction.empty())) return false;
  while (!p.digits.empty() && p.digits.front() == '0') p.digits.remove_prefix(1);
  return true;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Just a is folded, so b must be given in lower case.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == y;
         });
}

}  // namespace

bool format_plain_number(std::string_view t, int w, int decimals, std::uint8_t* out) {
  if (w < 1 || w > common::kFormatMax || decimals > 15 || (decimals > 0 && decimals > w - 1)) return false;
  // One walk over [-+]digits[.digits].
  const char* p = t.data();
  const char* const e = p + t.size();
  bool negative = false;
  if (p < e && (*p == '-' || *p == '+')) negative = *p++ == '-';
  const char* digits_at = p;
  while (p < e && static_cast<unsigned char>(*p - '0') < 10) ++p;
  const char* digits_end = p;
  const char* fraction_at = p;
  bool zero_fraction = true;
  if (p < e && *p == '.') {
    fraction_at = ++p;
    while (p < e && static_cast<unsigned char>(*p - '0') < 10) zero_fraction &= *p++ == '0';
  }
  const char* fraction_end = p;
  if (p != e || (digits_at == digits_end && fraction_at == fraction_end)) return false;
  while (digits_at < digits_end && *digits_at == '0') ++digits_at;
  const int digits = static_cast<int>(digits_end - digits_at), fraction = static_cast<int>(fraction_end - fraction_at);
  const int d = decimals;
  // Up to 15 significant digits survive a trip through a double, so larger numbers are left to the
  // general path. A fraction longer than d is declined even if its tail is zeros, such as "1.50"
  // for one decimal.
  if (fraction > d || digits + d > 15) return false;
  negative = negative && !(digits == 0 && zero_fraction);
  // n is the number of places before the point. With w = 8 and d = 2 it is 5; "-12.5" then has its
  // sign at 2, three blanks and a padded zero, giving "  -12.50".
  const int n = d > 0 ? w - d - 1 : w;
  // Without integer digits a zero is shown, with the sign before it. If n is 1 the sign replaces
  // that zero: "-.5" in width 3 with one decimal stays "-.5", in width 4 it becomes "-0.5".
  const int sign_at = digits > 0 ? n - digits - 1 : (n == 1 ? 0 : n - 2);
  // The last refusal comes before the first write to out; store_field() relies on this to keep its
  // blanks when it goes on to the general path.
  if (digits > n || (negative && sign_at < 0)) return false;
  const int blanks = digits > 0 ? n - digits : std::max(n - 1, 0);
  std::memset(out, ' ', static_cast<std::size_t>(blanks));
  if (digits > 0) {
    std::memcpy(out + blanks, digits_at, static_cast<std::size_t>(digits));
  } else if (n > 0) {
    out[n - 1] = '0';
  }
  if (negative) out[sign_at] = '-';
  if (d > 0) {
    out[n] = '.';
    std::memcpy(out + n + 1, fraction_at, static_cast<std::size_t>(fraction));
    std::memset(out + n + 1 + fraction, '0', static_cast<std::size_t>(d - fraction));
  }
  return true;
}

Shown field_text(const db::FieldDescriptor& f, const std::uint8_t* bytes, std::string& text) {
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
      // plain_decimal() settles the usual spellings; whole_number() is the wider test for the
      // rest, such as those with an exponent. text holds the trimmed value whichever way it goes.
      return plain_decimal(t, p) || whole_number(t, v) ? Shown::Number : Shown::Text;
    }
    case 'D': {
      std::string_view t = trim(raw);
      if (t.empty()) return Shown::Empty;
      // The untrimmed bytes are tested, so a date with blanks in it shows as Text.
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

bool store_field(const db::FieldDescriptor& f, std::string_view utf8, std::uint8_t* target, std::string& problem,
                 std::string& scratch) {
  const std::size_t w = f.width;
  // The common forms first, straight into the field.
  switch (f.type) {
    case 'N':
    case 'F':
      if (!utf8.empty() && utf8.front() != ' ' && utf8.back() != ' ' && w <= static_cast<std::size_t>(common::kFormatMax) &&
          format_plain_number(utf8, static_cast<int>(w), f.decimals, target))
        return true;
      break;
    case 'D':
      if (utf8.size() == 10 && w >= 8 && utf8[4] == '-' && utf8[7] == '-') {
        const char* p = utf8.data();
        auto digit = [p](int i) { return static_cast<unsigned>(static_cast<unsigned char>(p[i]) - '0'); };
        bool all = true;
        for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) all &= digit(i) < 10;
        // The digit test comes first, so day_of_year() gets real numbers. A day such as 2023-02-30
        // falls through to the general path, which reports it.
        if (all && format::day_of_year(digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3),
                               static_cast<int>(digit(5) * 10 + digit(6)), static_cast<int>(digit(8) * 10 + digit(9))) >= 1) {
          std::memcpy(target, p, 4);
          std::memcpy(target + 4, p + 5, 2);
          std::memcpy(target + 6, p + 8, 2);
          std::memset(target + 8, ' ', w - 8);
          return true;
        }
      }
      break;
    case 'L':
      break;
    default:
      if (utf8.size() <= w && is_ascii(utf8)) {
        std::memcpy(target, utf8.data(), utf8.size());  // ASCII is the same in both
        std::memset(target + utf8.size(), ' ', w - utf8.size());
        return true;
      }
      break;
  }
  // Blanks first: an empty number, date or logical is then already stored, and shorter values are
  // padded.
  std::memset(target, ' ', w);
  auto quoted = [&] { return "\"" + std::string(utf8.substr(0, 40)) + (utf8.size() > 40 ? "...\"" : "\""); };
  switch (f.type) {
    case 'N':
    case 'F': {
      std::string_view t = trim(utf8);
      if (t.empty()) return true;
      // A field wider than kFormatMax gets its number in the last inner bytes; those before stay
      // blank.
      int inner = std::min<int>(static_cast<int>(w), common::kFormatMax);
      if (format_plain_number(t, inner, f.decimals, target + (w - static_cast<std::size_t>(inner)))) return true;
      double value = 0;
      if (!whole_number(t, value)) {
        problem = quoted() + " is not a number";
        return false;
      }
      common::NumberText n = common::format_number(value, inner, f.decimals);
      if (n.chars[0] == '*') {
        problem = quoted() + " does not fit a number of width " + std::to_string(w) + " with " +
                  std::to_string(f.decimals) + " decimals";
        return false;
      }
      // Reading the formatted text back must give the same double. With one decimal "1.50" is
      // stored as 1.5, but "1.25" is refused because rounding would change it.
      if (common::read_decimal(n.view()) != value) {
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
      // Eight digits without dashes are accepted too. Other lengths leave scratch empty, which the
      // size test below refuses.
      if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
        scratch.append(t.substr(0, 4)).append(t.substr(5, 2)).append(t.substr(8, 2));
      } else if (t.size() == 8) {
        scratch.assign(t);
      }
      // Called after the length and digit tests in the condition below, so it stays within
      // scratch.
      auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (scratch[i] - '0');
        return v;
      };
      // The dates date_to_julian takes: any day of the calendar from year 0.
      if (scratch.size() != 8 || !all_digits(scratch) || w < 8 ||
          format::day_of_year(number(0, 4), number(4, 2), number(6, 2)) < 1) {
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
      scratch.clear();
      std::string why;
      if (!append_cp437(scratch, utf8, why)) {
        problem = why;
        return false;
      }
      // The length is measured after conversion: "é" is two bytes in UTF-8 but one in the field.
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
  // The result is a view of scratch, good until scratch changes, and s must not itself point into
  // scratch.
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
