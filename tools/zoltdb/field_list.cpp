/*
 * Turns a comma-separated field list into checked definitions, stopping at the first fault with a
 * message that gives the item's number and, once read, its name. Items are cut into words that are
 * views into the input, so the input must stay alive during the parse. Names and type letters are
 * folded to upper case, and the record length and field count are tested after each item against
 * the limits of a data file.
 */
#include "tools/zoltdb/field_list.hpp"

#include <charconv>
#include <set>

namespace zolt::zoltdb {
namespace {

constexpr int kMaxRecordLength = 32767;
// 32 x 1023 + 2 is 32738; one more field would make 32770.
constexpr std::size_t kMaxFields = 1022;  // 32 x (fields + 1) + 2 within 32767

std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

std::optional<int> number_of(std::string_view w) {
  int v = 0;
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  // "20x" stops short of the end, "-5" parses but is refused, and a value too large for an int
  // sets ec.
  if (ec != std::errc() || end != w.data() + w.size() || v < 0) return std::nullopt;
  return v;
}

bool name_ok(std::string_view name) {
  if (name.empty() || name.size() > 10) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<db::FieldDefinition>> parse_field_list(std::string_view fields, std::string& error) {
  std::vector<db::FieldDefinition> defs;
  std::set<std::string> names;
  // Starts at 1 for the deletion mark that stands before the first field.
  int record_length = 1;
  std::size_t start = 0;
  // The loop ends at the break after the last item, so a trailing comma or an empty list yields an
  // item without words and is refused.
  for (int item = 1;; ++item) {
    std::size_t comma = fields.find(',', start);
    std::string_view text = fields.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::vector<std::string_view> w = words_of(text);
    std::string where = "field " + std::to_string(item);
    // where is captured by reference, so messages made after the name is added to it carry the
    // name too.
    auto fail = [&](const std::string& why) {
      error = where + ": " + why;
      return std::nullopt;
    };
    if (w.empty()) return fail("nothing between the commas (expected NAME TYPE [WIDTH [DECIMALS]])");
    where += " (" + std::string(w[0]) + ")";
    if (!name_ok(w[0])) return fail("a name is 1 to 10 letters, digits or _, beginning with a letter");
    db::FieldDefinition d;
    for (char c : w[0]) d.name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    // d.name is in upper case by now, so "Name" and "NAME" clash.
    if (!names.insert(d.name).second) return fail("the name is given twice");
    if (w.size() < 2 || w[1].size() != 1) return fail("a type letter C, N, F, D, L or M must follow the name");
    d.type = w[1][0] >= 'a' && w[1][0] <= 'z' ? static_cast<char>(w[1][0] - 32) : w[1][0];
    if (w.size() > 4) return fail("too many words (expected NAME TYPE [WIDTH [DECIMALS]])");
    std::optional<int> width, decimals;
    if (w.size() >= 3 && !(width = number_of(w[2]))) return fail("the width \"" + std::string(w[2]) + "\" is not a number");
    if (w.size() == 4 && !(decimals = number_of(w[3])))
      return fail("the decimals \"" + std::string(w[3]) + "\" are not a number");
    switch (d.type) {
      case 'C':
        if (!width) return fail("type C needs a width");
        if (decimals) return fail("type C has no decimals");
        if (*width < 1 || *width > kMaxRecordLength - 1) return fail("the width of a C field is 1 to 32766");
        d.width = *width;
        break;
      case 'N':
      case 'F':
        if (!width) return fail("type " + std::string(1, d.type) + " needs a width");
        if (*width < 1 || *width > 19) return fail("the width of a number is 1 to 19");
        d.width = *width;
        d.decimals = decimals.value_or(0);
        // The point and a digit before it take two places: width 10 allows 8 decimals, width 2
        // none.
        if (d.decimals > 0 && (d.width <= 2 || d.decimals > d.width - 2))
          return fail("with width " + std::to_string(d.width) + " a number has at most " +
                      std::to_string(d.width <= 2 ? 0 : d.width - 2) + " decimals");
        break;
      case 'D':
      case 'L':
      case 'M': {
        int fixed = d.type == 'D' ? 8 : d.type == 'L' ? 1 : 10;
        // Repeating the fixed width is accepted; decimals are refused even when they are 0.
        if (decimals || (width && *width != fixed))
          return fail("type " + std::string(1, d.type) + " is always " + std::to_string(fixed) + " wide");
        d.width = fixed;
        break;
      }
      default: return fail("unknown type \"" + std::string(w[1]) + "\" (C, N, F, D, L or M)");
    }
    record_length += d.width;
    if (record_length > kMaxRecordLength) return fail("the record would be longer than 32767 bytes");
    defs.push_back(d);
    // Tested after the push, so 1022 fields pass and the 1023rd is refused.
    if (defs.size() > kMaxFields) return fail("a file holds at most 1022 fields");
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return defs;
}

}  // namespace zolt::zoltdb
