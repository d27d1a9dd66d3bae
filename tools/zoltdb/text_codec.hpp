// Texts between the data files (code page 437) and the outside world
// (UTF-8). NUL, tab, line feed and carriage return stand for themselves, so
// a line break kept in a field stays a line break; every other byte is its
// glyph from the host's table (0x14 is "¶", 0x7F "⌂"). The way back takes
// a glyph or the control character itself, so every byte comes back as it
// was. It is strict: malformed UTF-8 and characters the code page lacks
// are refused, never replaced.
#pragma once

#include <string>
#include <string_view>

namespace zolt::zoltdb {

// Appends the UTF-8 form of code page 437 `bytes` to `out`.
void append_utf8(std::string& out, std::string_view bytes);

// Appends the code page 437 form of `utf8` to `out`: true, or false with
// `problem` saying what could not be converted (out is then partial).
bool append_cp437(std::string& out, std::string_view utf8, std::string& problem);

}  // namespace zolt::zoltdb
