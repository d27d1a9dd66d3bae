/*
 * Appends snapshots of the 80 x 25 text page to a file, as glyphs or as raw bytes. Each append
 * opens and closes the file itself, and a path that cannot be opened is skipped without a report.
 */
#include "host/screen_dump.hpp"

#include <cstdio>

#include "host/cp437.hpp"
#include "host/real_memory.hpp"

namespace zolt::host {

std::string text_frame(const std::uint8_t* page) {
  std::string out;
  out.reserve(25 * 81 * 3 + 1);
  for (int row = 0; row < 25; ++row) {
    // Characters sit at even offsets: row 1, column 2 is cell 82, byte 164; its attribute at 165
    // is skipped.
    for (int col = 0; col < 80; ++col) out += cp437_glyph(page[(row * 80 + col) * 2]);
    out += '\n';
  }
  out += '\n';
  return out;
}

namespace {
void append(const std::string& path, const void* data, std::size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "abe");
  if (f == nullptr) return;
  std::fwrite(data, 1, n, f);
  std::fclose(f);
}
}  // namespace

void append_text_frame(const std::string& path, const std::uint8_t* page) {
  std::string frame = text_frame(page);
  append(path, frame.data(), frame.size());
}

void append_raw_frame(const std::string& path, const std::uint8_t* page) {
  append(path, page, kPageBytes);
}

}  // namespace zolt::host
