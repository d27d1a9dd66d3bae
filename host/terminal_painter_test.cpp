/*
 * Tests the painter in two ways: random edits are played back through MiniTerminal and the visible
 * cells compared with the page, while small fixed edits are compared with the exact bytes
 * expected. MiniTerminal fails on sequences it does not know, so a new sequence in the painter
 * needs a branch in control as well. The exact strings depend on the order of the paint calls,
 * because each paint starts from the position, colours and cursor style the last one left.
 */
#include "host/terminal_painter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/cp437.hpp"

namespace zolt::host {
namespace {

// Just enough of a terminal to play the painter's output back: cursor
// addressing, forward moves, clearing, SGR, cursor visibility and style,
// no wrap at the right margin.
class MiniTerminal {
 public:
  MiniTerminal(int rows, int cols) { resize(rows, cols); }
  void resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    // No SGR text equals "?", so a cell neither cleared nor drawn fails the comparison even where
    // the page holds a question mark.
    glyphs_.assign(static_cast<std::size_t>(rows * cols), "?");
    sgrs_.assign(static_cast<std::size_t>(rows * cols), "?");
  }
  // Splits the output into control sequences, which run from ESC [ to the first byte in 0x40-0x7E,
  // and glyphs, which take one column each however many bytes they have. It returns void because
  // gtest's ASSERT macros leave the function with a plain return.
  void feed(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
      if (s[i] == '\x1b') {
        ASSERT_LT(i + 1, s.size());
        ASSERT_EQ(s[i + 1], '[');
        std::size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
        ASSERT_LT(j, s.size());
        control(s.substr(i + 2, j - i - 2), s[j], s.substr(i, j - i + 1));
        i = j + 1;
        continue;
      }
      // Page bytes below 0x20 have glyphs of their own and must arrive as those, since a raw
      // control byte would act on the terminal.
      ASSERT_GE(static_cast<unsigned char>(s[i]), 0x20) << "control byte written";
      std::size_t start = i;
      utf8_next(s, i);
      if (row_ >= 0 && row_ < rows_ && col_ >= 0 && col_ < cols_) {
        glyphs_[idx(row_, col_)] = std::string(s.substr(start, i - start));
        sgrs_[idx(row_, col_)] = sgr_;
      }
      if (col_ < cols_ - 1) ++col_;  // no wrap: the last column is written over
    }
  }
  std::string glyph(int r, int c) const { return glyphs_[idx(r, c)]; }
  std::string sgr(int r, int c) const { return sgrs_[idx(r, c)]; }
  int row_ = 0, col_ = 0;
  bool visible_ = true;
  int style_ = 0;

 private:
  std::size_t idx(int r, int c) const { return static_cast<std::size_t>(r * cols_ + c); }
  void control(std::string_view params, char f, std::string_view whole) {
    if (f == 'm') {
      // Colours are kept as the sequence's own text. "default" differs from whatever
      // sgr_for_attribute returns, so a cell that was cleared but never drawn is caught, even a
      // blank one.
      sgr_ = whole == "\x1b[0m" ? "default" : std::string(whole);
    } else if (f == 'H') {
      std::size_t semi = params.find(';');
      row_ = std::stoi(std::string(params.substr(0, semi))) - 1;
      col_ = std::stoi(std::string(params.substr(semi + 1))) - 1;
    } else if (f == 'C') {
      col_ = std::min(cols_ - 1, col_ + (params.empty() ? 1 : std::stoi(std::string(params))));
    } else if (f == 'J') {
      ASSERT_EQ(params, "2");
      std::fill(glyphs_.begin(), glyphs_.end(), " ");
      std::fill(sgrs_.begin(), sgrs_.end(), sgr_);
    } else if (params == "?25" && (f == 'h' || f == 'l')) {
      visible_ = f == 'h';
    } else if (f == 'q') {
      // The space before the q is part of params, as in "3 "; stoi stops there and yields 3.
      style_ = std::stoi(std::string(params));
    } else {
      ADD_FAILURE() << "unexpected sequence " << whole.substr(1);
    }
  }
  int rows_ = 0, cols_ = 0;
  std::string sgr_ = "default";
  std::vector<std::string> glyphs_, sgrs_;
};

struct Page {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kPageBytes);
  Page() {
    for (std::size_t i = 0; i < kPageBytes; i += 2) {
      bytes[i] = ' ';
      bytes[i + 1] = 0x07;
    }
  }
  void put(int col, int row, std::uint8_t ch, std::uint8_t attr) {
    bytes[static_cast<std::size_t>((row * 80 + col) * 2)] = ch;
    bytes[static_cast<std::size_t>((row * 80 + col) * 2 + 1)] = attr;
  }
  const std::uint8_t* data() const { return bytes.data(); }
};

// Compares only the part of the page that fits. The cursor's place and style are checked only
// while it is visible, as the painter may leave a hidden cursor anywhere.
void expect_shows(const MiniTerminal& t, const Page& p, const Cursor& cur, bool blink, int rows, int cols) {
  for (int r = 0; r < std::min(rows, 25); ++r) {
    for (int c = 0; c < std::min(cols, 80); ++c) {
      const std::uint8_t* cell = p.data() + (r * 80 + c) * 2;
      ASSERT_EQ(t.glyph(r, c), cp437_glyph(cell[0])) << "row " << r << " col " << c;
      ASSERT_EQ(t.sgr(r, c), sgr_for_attribute(cell[1], blink)) << "row " << r << " col " << c;
    }
  }
  int style = cursor_style(cur.shape);
  bool inside = cur.row < std::min(rows, 25) && cur.col < std::min(cols, 80);
  ASSERT_EQ(t.visible_, style != 0 && inside);
  if (t.visible_) {
    ASSERT_EQ(t.row_, cur.row);
    ASSERT_EQ(t.col_, cur.col);
    ASSERT_EQ(t.style_, style);
  }
}

TEST(TerminalPainter, TerminalShowsThePageAfterRandomEdits) {
  struct Size {
    int rows, cols;
  } sizes[] = {{25, 80}, {40, 120}, {10, 40}};
  // A fixed seed repeats the same edits on each run, so a failing step number can be reproduced.
  std::mt19937 rng(1234);
  for (Size size : sizes) {
    MiniTerminal term(size.rows, size.cols);
    TerminalPainter painter;
    painter.set_size(size.rows, size.cols);
    Page page;
    Cursor cur;
    bool blink = true;
    for (int step = 0; step < 300; ++step) {
      int what = static_cast<int>(rng() % 10);
      if (what < 5) {  // a few cells
        for (int n = static_cast<int>(rng() % 4); n >= 0; --n) {
          // Edits range over the whole page even for the 10 x 40 terminal, so changes out of view
          // are tested too.
          page.put(static_cast<int>(rng() % 80), static_cast<int>(rng() % 25), static_cast<std::uint8_t>(rng()),
                   static_cast<std::uint8_t>(rng()));
        }
      } else if (what < 7) {  // a run, as text output writes it, or every other cell of one
        // The start column is at most 59 and the last offset 19, so a run ends by column 78 and
        // stays in its row.
        int row = static_cast<int>(rng() % 25), col = static_cast<int>(rng() % 60);
        auto attr = static_cast<std::uint8_t>(rng());
        // A step of 2 leaves single untouched cells between changed ones, the gap of one that
        // move_to treats specially.
        int step_by = 1 + static_cast<int>(rng() % 2);
        for (int i = 0; i < 20; i += step_by) {
          page.put(col + i, row, static_cast<std::uint8_t>('A' + rng() % 26), step_by == 1 ? attr : static_cast<std::uint8_t>(rng()));
        }
      } else if (what == 7) {  // the cursor
        cur.col = static_cast<int>(rng() % 80);
        cur.row = static_cast<int>(rng() % 25);
        const std::uint16_t shapes[] = {kCursorUnderline, kCursorHalfBlock, kCursorHidden};
        cur.shape = shapes[rng() % 3];
      } else if (what == 8 && rng() % 8 == 0) {
        blink = !blink;
      } else if (what == 9 && rng() % 16 == 0) {  // a whole new screen
        for (std::size_t i = 0; i < kPageBytes; ++i) page.bytes[i] = static_cast<std::uint8_t>(rng());
      }
      term.feed(painter.paint(page.data(), cur, blink));
      // Checked after every step, because a wrongly remembered position or colour may do harm only
      // in a later paint.
      ASSERT_NO_FATAL_FAILURE(expect_shows(term, page, cur, blink, size.rows, size.cols)) << "step " << step;
    }
  }
}

TEST(TerminalPainter, TypingInAFieldSendsOnlyTheNewCell) {
  TerminalPainter painter;
  Page page;
  Cursor cur{10, 5, kCursorUnderline};
  std::string first = painter.paint(page.data(), cur, true);
  EXPECT_GT(first.size(), 2000u);  // the first picture is drawn whole
  EXPECT_EQ(painter.paint(page.data(), cur, true), "");

  // The user types "xy" into a field drawn in black on light grey.
  page.put(10, 5, 'x', 0x70);
  cur.col = 11;
  // The first paint left the cursor on this very cell, so no move is sent. Writing x carries it to
  // column 11, where it is wanted next.
  EXPECT_EQ(painter.paint(page.data(), cur, true), "\x1b[0;30;47mx");
  page.put(11, 5, 'y', 0x70);
  cur.col = 12;
  // Colours and position already fit, so the glyph alone is enough.
  EXPECT_EQ(painter.paint(page.data(), cur, true), "y");
  // A change elsewhere moves there and back.
  page.put(0, 24, 0xDB, 0x70);
  // Row 24 and column 0 are sent as 25;1 because the terminal counts from 1. The attribute is
  // still 0x70, so no SGR is sent before the block glyph, and the cursor then returns to row 5,
  // column 12 as 6;13.
  EXPECT_EQ(painter.paint(page.data(), cur, true), "\x1b[25;1H\xe2\x96\x88\x1b[6;13H");
}

TEST(TerminalPainter, AttributesFollowTheBlinkMode) {
  struct Case {
    std::uint8_t attr;
    bool blink;
    const char* sgr;
  } cases[] = {
      {0x07, true, "\x1b[0;37;40m"},   {0x1F, true, "\x1b[0;97;44m"},   {0x4E, true, "\x1b[0;93;41m"},
      {0x8F, true, "\x1b[0;97;40;5m"},  // blinking text
      {0x8F, false, "\x1b[0;97;100m"},  // bright background instead
      {0xC0, false, "\x1b[0;30;101m"},  {0x36, true, "\x1b[0;33;46m"},
  };
  // With blink off, 0xC0 has bit 7 set and background 4, giving 100 + 1 = 101, and foreground 0,
  // giving 30.
  for (const Case& c : cases) EXPECT_EQ(sgr_for_attribute(c.attr, c.blink), c.sgr) << std::hex << int{c.attr};

  // Switching the blink mode redraws the page in the other meaning.
  TerminalPainter painter;
  Page page;
  page.put(0, 0, 'B', 0x8F);
  Cursor cur;
  std::string blinking = painter.paint(page.data(), cur, true);
  EXPECT_NE(blinking.find("\x1b[0;97;40;5mB"), std::string::npos);
  // No page byte differs here; the changed flag alone must force the full redraw.
  std::string bright = painter.paint(page.data(), cur, false);
  EXPECT_NE(bright.find("\x1b[0;97;100mB"), std::string::npos);
}

TEST(TerminalPainter, CursorShapesAndSmallTerminals) {
  EXPECT_EQ(cursor_style(kCursorUnderline), 3);
  EXPECT_EQ(cursor_style(kCursorHalfBlock), 1);
  EXPECT_EQ(cursor_style(0x0007), 1);
  EXPECT_EQ(cursor_style(kCursorHidden), 0);
  EXPECT_EQ(cursor_style(0x0706), 0);

  TerminalPainter painter;
  Page page;
  Cursor cur{0, 0, kCursorUnderline};
  std::string first = painter.paint(page.data(), cur, true);
  EXPECT_NE(first.find("\x1b[3 q\x1b[?25h"), std::string::npos);
  cur.shape = kCursorHalfBlock;
  // The cursor is already visible, so only its style is sent; after the hidden shape below, both
  // style and visibility have to be sent again.
  EXPECT_EQ(painter.paint(page.data(), cur, true), "\x1b[1 q");
  cur.shape = kCursorHidden;
  EXPECT_EQ(painter.paint(page.data(), cur, true), "\x1b[?25l");
  cur.shape = kCursorUnderline;
  EXPECT_EQ(painter.paint(page.data(), cur, true), "\x1b[3 q\x1b[?25h");

  // In a 20 x 10 terminal, cells and a cursor beyond it are not drawn.
  painter.set_size(10, 20);
  // This output is dropped on purpose: the new size causes a full redraw, and the strings checked
  // afterwards should hold only what changes from there.
  painter.paint(page.data(), cur, true);
  page.put(50, 5, 'Z', 0x07);
  page.put(5, 15, 'Z', 0x07);
  cur.col = 50;
  // Column 50 and row 15 both lie outside, so neither Z is sent and the cursor is only hidden.
  EXPECT_EQ(painter.paint(page.data(), cur, true), "\x1b[?25l");
  cur.col = 3;
  // Hiding did not move the cursor from column 0, so it goes three columns forward before its
  // style and visibility are set.
  EXPECT_EQ(painter.paint(page.data(), cur, true), "\x1b[3C\x1b[3 q\x1b[?25h");
}

}  // namespace
}  // namespace zolt::host
