// Code page 437: the glyph of every byte as UTF-8, and back. Used for the
// terminal, the ZOLT_SCREEN frames, key scripts and file names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zolt::host {

// The UTF-8 spelling of the glyph of byte b; 0x00 is a blank.
std::string_view cp437_glyph(std::uint8_t b);

// The byte whose glyph is the code point cp (0x00 never; a blank is 0x20).
std::optional<std::uint8_t> cp437_from_codepoint(char32_t cp);

// Decodes one UTF-8 sequence at text[pos]; advances pos. Invalid bytes come
// back as themselves (as if Latin-1), so decoding never stops.
char32_t utf8_next(std::string_view text, std::size_t& pos);

// Whole-text conversions (file names, source files). Bytes 0x20-0x7E are
// identical in both; control bytes pass through unchanged.
std::string cp437_to_utf8(std::string_view bytes);
std::string utf8_to_cp437(std::string_view utf8);
// Every byte outside 0x20-0x7E as its glyph (control bytes too), for texts
// from files shown as a user sees them.
std::string cp437_glyphs(std::string_view bytes);

}  // namespace zolt::host
