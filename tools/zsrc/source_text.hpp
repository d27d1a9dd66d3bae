// Text conventions of the source form: code page 437 bytes written as UTF-8
// glyphs, quoted texts and names, identifiers, hexadecimal byte lists and
// colour phrases for attributes. Shared by the parser and the printer so
// that what one writes the other reads back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expr_text.hpp"

namespace zolt::zsrc {

// Glyphs, quoted texts and names are spelled by common/expr_text.hpp.
using zolt::common::backquote;
using zolt::common::glyph_of;
using zolt::common::glyphs_from_bytes;
using zolt::common::is_identifier;
using zolt::common::quote;

// One code point to its byte; none when code page 437 has no such glyph.
// Greek beta and mu, the ohm sign and the n-ary sum read as the code page's
// sharp s, micro sign, omega and sigma.
std::optional<std::uint8_t> byte_from_codepoint(char32_t cp);

// Case-insensitive comparison of names as the loader orders them: a-z as A-Z.
bool same_name(std::string_view a, std::string_view b);

// Bytes as "1C 00 00", 32 to a line when `per_line` is given (lines joined by
// "\n" + indent).
std::string hex_bytes(const std::vector<std::uint8_t>& bytes, std::size_t per_line = 0,
                      std::string_view indent = "");
std::string hex16(unsigned v);  // "0x0B02"
std::string hex8(unsigned v);   // "0x1F"

// Attributes as colour phrases: "white on blue", "yellow on black blink".
std::string attribute_phrase(std::uint8_t attr);
// The colour number of a name ("lightgray" and "lightgrey" are 7); none if unknown.
std::optional<int> colour_number(std::string_view word);

}  // namespace zolt::zsrc
