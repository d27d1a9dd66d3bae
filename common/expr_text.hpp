// How the pieces of an expression are spelled in the source form: texts in
// single quotes, names that are not identifiers in backquotes, code page 437
// bytes as their UTF-8 glyphs. ZoltDis's printer, the source parser's
// counterpart and the trace of rule lines all spell them from here, so what
// one writes the others read back the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zolt::common {

// Byte 0x00 is written as U+2400 (SYMBOL FOR NULL) so that it stays apart
// from the blank; 0x01-0x1F and 0x7F as their glyphs (a raw ASCII control
// character is read as its own byte too); 0x20-0x7E as themselves.
std::string glyphs_from_bytes(std::string_view bytes);
// The glyph of one byte.
std::string glyph_of(std::uint8_t b);
// A text in single quotes; a quote inside is doubled.
std::string quote(std::string_view bytes);
// A name in backquotes (variables whose names are not identifiers).
std::string backquote(std::string_view bytes);
// [A-Za-z_][A-Za-z0-9_$]*
bool is_identifier(std::string_view bytes);
// How a variable is named in expressions: as it is, or in backquotes.
std::string variable_reference(std::string_view name);
// A database field's name after "->": as it is when it is letters, digits
// and underscores, else in backquotes; empty for an empty name.
std::string field_reference(std::string_view name);

}  // namespace zolt::common
