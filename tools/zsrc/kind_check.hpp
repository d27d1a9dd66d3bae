// The compile-time kind check of stored expressions: the evaluator's own
// operator-precedence loop (format/infix_walker.hpp) run over a token
// stream with a stack of value kinds instead of values, so that the order
// in which operators and built-ins meet their operands is exactly the
// runtime's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::zsrc {

enum class ValueKind { Number, Text, NumArray, TextArray };

struct KindIssue {
  std::size_t offset = 0;  // the token the problem belongs to
  std::string message;
};

struct KindResult {
  std::vector<ValueKind> values;  // what the evaluation leaves, first pushed first
  std::size_t stop = 0;           // offset of the end token or assignment marker
  std::optional<KindIssue> issue;
};

// The refusal of an expression that would fill the evaluator's operator
// stack (50 entries).
inline constexpr std::string_view kTooDeeplyNested = "expression too deeply nested: more than 50 operators pending";

// Runs from `start` until a 0 or 20 token or the end of `tokens`.
// `dimensions(slot)` gives the number of subscripts of an array variable.
KindResult check_kinds(std::span<const std::uint8_t> tokens, std::size_t start,
                       const std::function<int(std::uint16_t)>& dimensions);

std::string kind_name(ValueKind k);  // "a number", "a text", "a numeric array", "a text array"

}  // namespace zolt::zsrc
