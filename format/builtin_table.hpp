// The BuiltinTable: names, argument signatures and result kinds of the 184
// built-in functions, in their fixed order. Entry i has token number 25 + i;
// stored expressions call entry i with ExprToken 26 followed by the 16-bit i.
// The runtime pairs each entry with a handler; the compiler, the source
// assembler and PaneList use the names and signatures alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zolt {

enum class ResultKind : std::uint8_t { Text = 1, Number = 2 };

struct BuiltinInfo {
  std::string_view name;       // spelled as the language writes it: "DBusedbf", "ERmsg$"
  std::string_view signature;  // one letter per argument: n t v a b 1 x
  ResultKind result;
};

inline constexpr int kBuiltinCount = 184;
inline constexpr int kFirstBuiltinToken = 25;  // token of entry 0 (ABS)

std::span<const BuiltinInfo> builtin_table();
const BuiltinInfo& builtin_info(int index);  // 0 <= index < kBuiltinCount

// Index of the function named `name`, letter case ignored; none when unknown.
std::optional<int> find_builtin(std::string_view name);

// True for the signature letters that take an array reference (0-3 a-d w-z).
bool is_array_letter(char letter);

}  // namespace zolt
