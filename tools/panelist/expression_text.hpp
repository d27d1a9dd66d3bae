// The readable form of a stored expression, as PaneList prints it beside a
// field: every token turned into its text without blanks between tokens
// (operators, variable numbers "#3", built-in names, literals as written,
// database fields "@$#2.NAME"). The walk never leaves the L token bytes and
// the text stays within kRenderedCapacity characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zolt::panelist {

// A token is added only while the text holds at most this many characters.
inline constexpr std::size_t kRenderLimit = 67;
// The text is cut here when the token that crossed the limit was long.
inline constexpr std::size_t kRenderedCapacity = 160;

// The text of the token stream `tokens` (the L stored bytes): up to the end
// token 0, the end of the bytes, a token whose operands the bytes do not
// hold, or the first token met with more than kRenderLimit characters
// already written. Code page 437 characters, as stored.
std::string render_expression(std::span<const std::uint8_t> tokens);

}  // namespace zolt::panelist
