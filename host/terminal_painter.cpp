/*
 * Compares the visible part of a page with a copy of the last one and builds the escape sequences
 * and glyphs that turn one picture into the next. set_size and invalidate only change remembered
 * state; paint does the drawing and calls move_to before a changed cell and for the final cursor.
 * The remembered position, attribute and style stand for what the returned bytes did to the
 * terminal, so the caller must send each string whole and in order.
 */
#include "host/terminal_painter.hpp"

#include <algorithm>
#include <cstring>

#include "host/cp437.hpp"

namespace zolt::host {
namespace {

constexpr int kPageRows = 25;
constexpr int kPageCols = 80;
// The PC's colour order (blue, green, cyan, red, …) in ANSI numbers.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// More changed cells than this and the cursor is hidden while they are
// drawn, so it does not run across the screen.
constexpr int kHideCursorCells = 40;

void append_int(std::string& out, int v) { out += std::to_string(v); }

}  // namespace

// The leading 0 resets everything, so blinking or colours from the previous attribute cannot carry
// over. Example: 0x4E has foreground 14, giving 90 + kAnsi[6] = 93, and background 4, giving 40 +
// kAnsi[4] = 41.
std::string sgr_for_attribute(std::uint8_t attr, bool blink) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  bool high = (attr & 0x80) != 0;
  std::string s = "\x1b[0;";
  append_int(s, (fg >= 8 ? 90 : 30) + kAnsi[fg & 7]);
  s += ';';
  append_int(s, (high && !blink ? 100 : 40) + kAnsi[bg]);
  if (high && blink) s += ";5";
  s += 'm';
  return s;
}

int cursor_style(std::uint16_t shape) {
  int start = (shape >> 8) & 0x3F;
  int end = shape & 0x1F;
  if ((start & 0x20) != 0 || start > end) return 0;
  // Both ends count: 0x0607 covers two lines and gives 3, 0x0007 covers eight and gives 1.
  return end - start + 1 <= 3 ? 3 : 1;
}

void TerminalPainter::set_size(int rows, int cols) {
  if (rows == rows_ && cols == cols_) return;
  rows_ = std::max(rows, 0);
  cols_ = std::max(cols, 0);
  invalidate();
}

void TerminalPainter::invalidate() {
  valid_ = false;
  sgr_ = -1;
  at_row_ = at_col_ = -1;
  shown_style_ = -1;
}

void TerminalPainter::move_to(std::string& out, int row, int col, const std::uint8_t* page) {
  if (at_row_ == row && at_col_ == col) return;
  if (at_row_ == row && at_col_ >= 0 && at_col_ < col) {
    // Forward on the same row: over one unchanged cell drawn with the
    // current colours, writing it again is shortest; else skip ahead.
    int gap = col - at_col_;
    if (gap == 1) {
      const std::uint8_t* cell = page + (row * kPageCols + at_col_) * 2;
      std::string_view glyph = cp437_glyph(cell[0]);
      // Only a one-byte glyph is clearly shorter than the three bytes of the forward sequence.
      if (cell[1] == sgr_ && glyph.size() == 1) {
        out += glyph;
        at_col_ = col;
        return;
      }
    }
    out += "\x1b[";
    if (gap > 1) append_int(out, gap);
    out += 'C';
  } else {
    out += "\x1b[";
    append_int(out, row + 1);
    out += ';';
    append_int(out, col + 1);
    out += 'H';
  }
  at_row_ = row;
  at_col_ = col;
}

std::string TerminalPainter::paint(const std::uint8_t* page, const Cursor& cursor, bool blink) {
  std::string out;
  const int rows = std::min(kPageRows, rows_);
  const int cols = std::min(kPageCols, cols_);
  const bool full = !valid_ || blink != blink_;

  int changed = 0;
  if (full) {
    changed = rows * cols;
  } else {
    // Counted before drawing because the hide sequence must come first. Cells are numbered by the
    // visible width but addressed by the page's: with 40 columns, i = 45 is row 1, column 5,
    // offset 170.
    for (int i = 0; i < rows * cols; ++i) {
      int off = (i / cols * kPageCols + i % cols) * 2;
      if (page[off] != shadow_[off] || page[off + 1] != shadow_[off + 1]) ++changed;
    }
  }
  if (changed > kHideCursorCells && shown_style_ != 0) {
    out += "\x1b[?25l";
    shown_style_ = 0;
  }
  if (full) {
    // Colours are reset before the clear, since many terminals fill cleared cells with the current
    // background.
    out += "\x1b[0m\x1b[2J";
    sgr_ = -1;
    at_row_ = at_col_ = -1;
  }
  if (changed > 0) {
    for (int row = 0; row < rows; ++row) {
      for (int col = 0; col < cols; ++col) {
        int off = (row * kPageCols + col) * 2;
        std::uint8_t ch = page[off];
        std::uint8_t attr = page[off + 1];
        if (!full && ch == shadow_[off] && attr == shadow_[off + 1]) continue;
        move_to(out, row, col, page);
        if (sgr_ != attr) {
          out += sgr_for_attribute(attr, blink);
          sgr_ = attr;
        }
        out += cp437_glyph(ch);
        if (++at_col_ >= cols_) at_row_ = at_col_ = -1;  // at the margin: where it stands is the terminal's affair
      }
    }
  }
  // Cells outside the terminal are copied too, though not drawn; a size change invalidates the
  // picture, so they appear once they fit.
  std::memcpy(shadow_.data(), page, kPageBytes);
  valid_ = true;
  blink_ = blink;

  int style = cursor_style(cursor.shape);
  bool inside = cursor.row >= 0 && cursor.row < rows && cursor.col >= 0 && cursor.col < cols;
  if (!inside) style = 0;
  if (style == 0) {
    if (shown_style_ != 0) out += "\x1b[?25l";
  } else {
    move_to(out, cursor.row, cursor.col, page);
    if (shown_style_ != style) {
      out += "\x1b[";
      append_int(out, style);
      out += " q";
      if (shown_style_ <= 0) out += "\x1b[?25h";
    }
  }
  shown_style_ = style;
  return out;
}

}  // namespace zolt::host
