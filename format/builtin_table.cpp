/*
 * Turns the compile-time table into run-time lookups: an index leads to its entry, and a name
 * leads to its index by a binary search that relies on the table's name order.
 */
#include "format/builtin_table.hpp"

#include <algorithm>
#include <array>
#include <cassert>

namespace zolt::format {

std::span<const BuiltinInfo> builtin_table() { return kBuiltinTable; }

const BuiltinInfo& builtin_info(int index) {
  assert(index >= 0 && index < kBuiltinCount);
  return kBuiltinTable[static_cast<std::size_t>(index)];
}

std::optional<int> find_builtin(std::string_view name) {
  auto it = std::lower_bound(kBuiltinTable.begin(), kBuiltinTable.end(), name,
                             [](const BuiltinInfo& e, std::string_view n) {
                               return builtin_name_compare(e.name, n) < 0;
                             });
  // lower_bound stops at the first name not below the wanted one, so an unknown name lands on its
  // neighbour or on the end.
  if (it == kBuiltinTable.end() || builtin_name_compare(it->name, name) != 0) return std::nullopt;
  return static_cast<int>(it - kBuiltinTable.begin());
}

bool is_array_letter(char c) {
  return (c >= '0' && c <= '3') || (c >= 'a' && c <= 'd') || (c >= 'w' && c <= 'z');
}

}  // namespace zolt::format
