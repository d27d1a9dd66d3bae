// Frames of the visible page for tests and users: ZOLT_SCREEN holds text
// frames (25 rows of exactly 80 glyphs in UTF-8, then an empty line),
// ZOLT_SCREEN_RAW the 4000 raw bytes of each frame.
#pragma once

#include <cstdint>
#include <string>

namespace zolt::host {

// The text frame of a page: 25 lines of 80 glyphs, each ended by '\n', then "\n".
std::string text_frame(const std::uint8_t* page);
void append_text_frame(const std::string& path, const std::uint8_t* page);
void append_raw_frame(const std::string& path, const std::uint8_t* page);

}  // namespace zolt::host
