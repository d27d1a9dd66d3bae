/*
 * Draws into a text page of 80 by 25 cells, each a character byte followed by an attribute byte.
 * Drawing and reading go through output_, which starts as the console's own page and may point to
 * another buffer; cell_offset turns a position into a byte offset, and offsets outside the page
 * are skipped on writing and read as 0. Cursor position, blink and video mode belong to the
 * console and do not depend on output_.
 */
#include "common/video.hpp"

#include <algorithm>
#include <cstring>

namespace zolt::common {
namespace {

// In each set, entries 0 to 8 are the left, middle and right characters of a box's top, inside and
// bottom rows, in the order box() uses them.
constexpr std::array<FrameSet, 11> kFrameSets = {{
    {0xDA, 0xC4, 0xBF, 0xB3, 0x20, 0xB3, 0xC0, 0xC4, 0xD9, 0xC3, 0xC4, 0xB4, 0xC2, 0xB3, 0xC1},
    {0xD5, 0xCD, 0xB8, 0xB3, 0x20, 0xB3, 0xD4, 0xCD, 0xBE, 0xC6, 0xCD, 0xB5, 0xD1, 0xB3, 0xCF},
    {0xD6, 0xC4, 0xB7, 0xBA, 0x20, 0xBA, 0xD3, 0xC4, 0xBD, 0xC7, 0xC4, 0xB6, 0xD2, 0xBA, 0xD0},
    {0xC9, 0xCD, 0xBB, 0xBA, 0x20, 0xBA, 0xC8, 0xCD, 0xBC, 0xCC, 0xCD, 0xB9, 0xCB, 0xBA, 0xCA},
    {0xDB, 0xDF, 0xDB, 0xDB, 0x20, 0xDB, 0xDB, 0xDC, 0xDB, 0xDB, 0xDB, 0xDB, 0xDC, 0xDB, 0xDF},
    {0x2B, 0x2D, 0x2B, 0x7C, 0x20, 0x7C, 0x2B, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x7C, 0x2B},
    {0x2A, 0x2A, 0x2A, 0x2A, 0x20, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A},
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},
    {0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0},
    {0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1},
    {0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2},
}};

// x is not tested: x 80 on row 0 gives 160, the first cell of row 1, so text that runs past the
// right edge continues on the next row.
int cell_offset(int x, int y) { return (y * kColumns + x) * 2; }

}  // namespace

const FrameSet& frame_set(int index) {
  return kFrameSets[static_cast<std::size_t>(std::clamp(index, 0, 10))];
}

Video::Video(host::Console& console) : console_(console), output_(console.page()) {
  copy_page(back_.data(), console_.page());
}

void Video::write_cell(int offset, std::uint8_t ch, std::uint8_t attr) {
  if (offset < 0 || offset + 1 >= kPageSize) return;
  output_[offset] = ch;
  output_[offset + 1] = attr;
}

// w and h are distances to the far edges, so w 3 and h 2 cover four columns and three rows. An
// inside character of 0 leaves the area within the frame as it was.
void Video::box(int x, int y, int w, int h, std::uint8_t attr, const FrameSet& s) {
  auto row = [&](int yy, std::uint8_t left, std::uint8_t mid, std::uint8_t right, bool interior) {
    write_cell(cell_offset(x, yy), left, attr);
    for (int i = 1; i < w; ++i) {
      if (!(interior && mid == 0)) write_cell(cell_offset(x + i, yy), mid, attr);
    }
    write_cell(cell_offset(x + w, yy), right, attr);
  };
  row(y, s[0], s[1], s[2], false);
  for (int r = 1; r < h; ++r) row(y + r, s[3], s[4], s[5], true);
  row(y + h, s[6], s[7], s[8], false);
}

void Video::put_text(int x, int y, std::uint8_t attr, std::string_view text) {
  int off = cell_offset(x, y);
  for (char c : text) {
    write_cell(off, static_cast<std::uint8_t>(c), attr);
    off += 2;
  }
}

void Video::put_cell(int x, int y, std::uint8_t attr, std::uint8_t ch) {
  write_cell(cell_offset(x, y), ch, attr);
}

// Changes characters only, so the colours already on the page stay.
void Video::put_chars(int x, int y, std::string_view text) {
  int off = cell_offset(x, y);
  for (char c : text) {
    if (off >= 0 && off + 1 < kPageSize) output_[off] = static_cast<std::uint8_t>(c);
    off += 2;
  }
}

void Video::set_attrs(int x, int y, std::uint8_t attr, int n) {
  int off = cell_offset(x, y);
  for (int i = 0; i < n; ++i, off += 2) {
    if (off >= 0 && off + 1 < kPageSize) output_[off + 1] = attr;
  }
}

std::uint8_t Video::char_at(int x, int y) const {
  int off = cell_offset(x, y);
  return (off >= 0 && off < kPageSize) ? output_[off] : 0;
}

std::uint8_t Video::attr_at(int x, int y) const {
  int off = cell_offset(x, y);
  return (off >= 0 && off + 1 < kPageSize) ? output_[off + 1] : 0;
}

// Mode 7 is the PC's monochrome text mode.
bool Video::is_mono() const { return console_.memory().peek(host::kVideoModeAddr) == 7; }

std::uint16_t Video::cursor_pos() const {
  const host::Cursor& c = console_.cursor();
  // The row goes in the high byte and the column in the low one: row 5, column 10 gives 0x050A.
  return static_cast<std::uint16_t>(((c.row & 0xFF) << 8) | (c.col & 0xFF));
}

void Video::set_cursor_pos(int col, int row) {
  console_.cursor().col = col;
  console_.cursor().row = row;
}

// Returns 0 and changes nothing in monochrome mode, 1 once the setting is made.
int Video::set_blink(bool on) {
  if (is_mono()) return 0;
  console_.memory().set_blink(on);
  return 1;
}

bool Video::blink_state() const { return !is_mono() && console_.memory().blink(); }

void Video::cursor_push() { cursor_stack_[cursor_depth_++] = cursor_shape(); }

void Video::cursor_pop() { set_cursor_shape(cursor_stack_[--cursor_depth_]); }

void Video::cursor_show_mode() {
  set_cursor_shape(insert_mode ? host::kCursorHalfBlock : host::kCursorUnderline);
}

void Video::copy_page(std::uint8_t* dst, const std::uint8_t* src) {
  if (dst != src) std::memmove(dst, src, kPageSize);
}

// The two ranges must not overlap, as std::swap_ranges requires.
void Video::mem_swap(std::uint8_t* a, std::uint8_t* b, std::size_t n) {
  std::swap_ranges(a, a + n, b);
}

}  // namespace zolt::common
