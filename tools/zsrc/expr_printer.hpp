// Stored token streams back to the infix source form. The result is a
// candidate: streams the editor could never have written (a unary minus in
// an operator's place, unbalanced lists, unknown slots) may print to a text
// that reads back differently, so the disassembler parses every candidate
// again and falls back to the raw form when the bytes differ.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/expr_text.hpp"
#include "tools/zsrc/expr_parser.hpp"

namespace zolt::zsrc {

// None when the stream has no infix form at all (it does not end with its
// single end token, a token is cut short, a slot names no variable, ...).
std::optional<std::string> print_expression(std::span<const std::uint8_t> tokens, const Symbols& symbols);

using zolt::common::variable_reference;  // common/expr_text.hpp

}  // namespace zolt::zsrc
