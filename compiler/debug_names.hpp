// The names of a compiled program's rules and variables, which the image
// itself does not carry (its code names variables by slot and rules by
// number), kept for the trace (ZOLT_TRACE) so that a compiled program
// traces its lines as ZoltRT does. ZoltPC writes them between the stub and
// the image header, where a stub that does not know them never looks: the
// image's bytes and its tail are what they were. Layout, ending right where
// the header starts:
//   the rule names in rule-number order, then the variable names in slot
//   order, each with its NUL; rule count u16, variable count u16, the byte
//   count of the names u32; the 8-byte mark "ZNAMES" 1A 01
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zolt::compiler {

inline constexpr std::size_t kNamesTrailerSize = 16;

struct DebugNames {
  std::vector<std::string> rules;      // by rule number
  std::vector<std::string> variables;  // by slot
};

std::vector<std::uint8_t> names_block(const DebugNames& names);

// The names from the bytes that end just before an image's header (the
// whole file up to there, or its last part); none when they end without
// the mark, or when anything in them does not add up (a foreign or damaged
// file, or one written without names).
std::optional<DebugNames> read_names_block(std::span<const std::uint8_t> before_header);

}  // namespace zolt::compiler
