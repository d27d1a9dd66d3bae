/*
 * Converts field text to numbers, numbers to fixed-width fields or message text, and file names to
 * their completed form. The functions share no state and work on their arguments alone. Text is
 * cut to its length limit before it is read. Decimal parsing, number formatting and date text come
 * from common and format.
 */
#include "database/conversions.hpp"

#include <cstring>

#include "common/number_format.hpp"
#include "format/dates.hpp"

namespace zolt::db {

std::int32_t text_to_long(std::string_view text) {
  text = text.substr(0, 127);
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Digits stop being added once v passes 2147483648, so v never exceeds 21474836489 and cannot
    // overflow 64 bits; the range checks below then saturate it.
    if (v <= std::int64_t{INT32_MAX} + 1) v = v * 10 + (text[i] - '0');
    ++i;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

double text_to_double(std::string_view text) { return common::read_decimal(text.substr(0, 49)); }

void long_to_text(std::int32_t value, char* target, int width) {
  const int w = width < 0 ? -width : width;
  if (w == 0) return;
  std::int64_t v = value < 0 ? -std::int64_t{value} : value;
  for (int i = w - 1; i >= 0; --i) {
    target[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  if (v != 0) {
    std::memset(target, '*', static_cast<std::size_t>(w));
    return;
  }
  if (width > 0) {
    // The loop stops before the last digit, so 0 in width 3 gives "  0" and not blanks.
    for (int i = 0; i < w - 1 && target[i] == '0'; ++i) target[i] = ' ';
  }
  if (value < 0) {
    // The sign needs a leading blank: -420 in width 3 has none, and a zero-filled field never has
    // one, so -5 in width -3 gives "***".
    if (target[0] != ' ') {
      std::memset(target, '*', static_cast<std::size_t>(w));
      return;
    }
    int first = 0;
    while (first < w && target[first] == ' ') ++first;
    target[first - 1] = '-';
  }
}

std::string value_to_text(std::string_view characters) {
  characters = characters.substr(0, 64);
  std::size_t nul = characters.find('\0');
  if (nul != std::string_view::npos) characters = characters.substr(0, nul);
  return std::string(characters);
}

std::string value_to_text(double value, char type) {
  if (type == 'D') {
    char date[8];
    format::julian_to_date(date, value);
    return std::string(date, 8);
  }
  common::NumberText t = common::format_number(value, 34, 16);
  std::string_view s = t.view();
  while (!s.empty() && s.back() == '0') s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return std::string(s);
}

std::string name_complete(std::string_view name, std::string_view extension) {
  std::size_t nul = name.find('\0');
  if (nul != std::string_view::npos) name = name.substr(0, nul);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Scanning backwards stops at a separator, so the point in "C:\DB.X\STOCK" does not count as an
  // extension.
  for (std::size_t i = out.size(); i > 0; --i) {
    char c = out[i - 1];
    if (c == '\\' || c == '/') break;
    if (c == '.') return out;
  }
  if (extension.empty() || extension.front() != '.') out += '.';
  out += extension;
  return out;
}

}  // namespace zolt::db
