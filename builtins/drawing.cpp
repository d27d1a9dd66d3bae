// The screen drawing functions: clearing the page, the cursor, the DISPLAY
// teletype with its escapes, boxes, filled, inverted and painted rectangles,
// reading cells back, and the ScreenStack of saved pages. Everything works
// on the OutputTarget; rectangles and boxes clip to the page in 32-bit
// arithmetic, so huge or "negative" (65535) extents still draw.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "builtins/drawing_state.hpp"
#include "builtins/families.hpp"
#include "runtime/runtime.hpp"

namespace zolt::builtins {
namespace {

// With ten pages saved, PUSHSCR gives 0 and leaves them as they are.
constexpr std::size_t kScreenStackDepth = 10;
constexpr std::uint8_t kAttrNormal = 0x07;

// A cell is two bytes, the character and then its attribute. With 80 columns, column 2 of row 1
// starts at byte (80 + 2) * 2 = 164. Nothing is checked here, so callers must pass a position on
// the page.
std::uint8_t* cell(runtime::Runtime& rt, int x, int y) { return rt.m.video.output() + (y * common::kColumns + x) * 2; }

// The TextCursor follows the hardware cursor once that has been placed.
void place_cursor(runtime::Runtime& rt, int col, int row) {
  // The position is read back rather than taken from the arguments, so the text cursor holds what
  // the video really has: the column in the low byte, the row in the high byte.
  rt.m.video.set_cursor_pos(col, row);
  std::uint16_t pos = rt.m.video.cursor_pos();
  DrawingState& d = drawing_state(rt);
  d.text_col = pos & 0xFF;
  d.text_row = pos >> 8;
}

// The clipped rectangle of FILL, INVERSE and PAINT: columns x..x+w and rows
// y..y+h, cut at the page's edges.
struct Rect {
  int x, y, w, h;
};
// Pops the last four arguments in reverse order, so a caller with arguments after the rectangle
// must pop those first. A start off the page is pulled to the last row or column, which leaves at
// least one cell.
Rect pop_rect(runtime::Runtime& rt) {
  std::uint32_t h = rt.stack.pop_word();
  std::uint32_t w = rt.stack.pop_word();
  std::uint32_t y = std::min<std::uint32_t>(rt.stack.pop_word(), common::kRows - 1);
  std::uint32_t x = std::min<std::uint32_t>(rt.stack.pop_word(), common::kColumns - 1);
  // The extents count the cells after the first, so 0 still covers one. At 32 bits 65535 + 1 does
  // not wrap to 0. With 80 columns, x = 70 and w = 20 ask for 21 columns and get 10.
  std::uint32_t cols = w + 1, rows = h + 1;
  if (x + cols > common::kColumns) cols = common::kColumns - x;
  if (y + rows > common::kRows) rows = common::kRows - y;
  return {static_cast<int>(x), static_cast<int>(y), static_cast<int>(cols), static_cast<int>(rows)};
}

// Hands f a pointer to each two-byte cell, row by row. It relies on the rectangle being clipped
// already.
template <typename F>
void for_each_cell(runtime::Runtime& rt, const Rect& r, F f) {
  for (int row = r.y; row < r.y + r.h; ++row) {
    for (int col = r.x; col < r.x + r.w; ++col) f(cell(rt, col, row));
  }
}

void cls(runtime::Runtime& rt) {
  for (int i = 0; i < common::kColumns * common::kRows; ++i) {
    rt.m.video.output()[i * 2] = ' ';
    rt.m.video.output()[i * 2 + 1] = kAttrNormal;
  }
  place_cursor(rt, 0, 0);
  rt.stack.push_number(1);
}

void gotoxy(runtime::Runtime& rt) {
  std::uint16_t y = rt.stack.pop_word();
  std::uint16_t x = rt.stack.pop_word();
  // Both are unsigned, so a negative argument arrives as a large number and fails the same test.
  // The cursor then stays where it was.
  if (x >= common::kColumns || y >= common::kRows) {
    rt.stack.push_number(0);
    return;
  }
  place_cursor(rt, x, y);
  rt.stack.push_number(1);
}

void attrxy(runtime::Runtime& rt) {
  std::uint16_t y = rt.stack.pop_word();
  std::uint16_t x = rt.stack.pop_word();
  rt.stack.push_word(x < common::kColumns && y < common::kRows ? cell(rt, x, y)[1] : 0);
}

void charxy(runtime::Runtime& rt) {
  std::uint16_t y = rt.stack.pop_word();
  std::uint16_t x = rt.stack.pop_word();
  // A cell that holds 0 reads like a place off the page: both give the empty text.
  char ch = x < common::kColumns && y < common::kRows ? static_cast<char>(cell(rt, x, y)[0]) : '\0';
  rt.stack.push_string(ch == '\0' ? std::string_view() : std::string_view(&ch, 1));
}

// Rows 1-24 move up one row; row 24 becomes blanks in the normal attribute.
void scroll_up(runtime::Runtime& rt) {
  std::uint8_t* page = rt.m.video.output();
  // memmove, because source and destination overlap by all but one row.
  std::memmove(page, page + common::kColumns * 2, (common::kRows - 1) * common::kColumns * 2);
  rt.m.video.put_text(0, common::kRows - 1, kAttrNormal, std::string(common::kColumns, ' '));
}

// The bell escape: BEEP(200, 200), whose result is dropped again.
void bell(runtime::Runtime& rt) {
  static const int beep = format::find_builtin("BEEP").value_or(0);
  rt.stack.push_number(200);
  rt.stack.push_number(200);
  rt.handlers[beep](rt);
  // Without this pop the bell would leave an extra number on the stack under DISPLAY's own result.
  rt.stack.pop_number();
}

// Writes characters only, so each cell keeps its attribute. Position is kept in col and row while
// the text is worked through and stored by place_cursor at the end, where the next DISPLAY picks
// it up.
void display(runtime::Runtime& rt) {
  std::string_view popped = rt.stack.pop_string();
  const std::string t(popped);  // BEEP pushes onto the stack that holds the text
  int col = drawing_state(rt).text_col;
  int row = drawing_state(rt).text_row;
  for (std::size_t i = 0; i < t.size(); ++i) {
    rt.m.video.set_cursor_pos(col, row);
    char ch = t[i];
    bool write = true;
    if (ch == '\\') {
      // A backslash at the very end takes the text's terminating 0 along.
      ch = ++i < t.size() ? t[i] : '\0';
      write = false;
      switch (ch) {
        case 'n':
          col = 0;
          ++row;
          break;
        case 't':
          // Stops are 8 columns apart: column 5 goes to 8 and column 71 to 72. From 72 on there is
          // no further stop in the row, so the tab starts the next one.
          if (col < 72) {
            col = (col / 8 + 1) * 8;
          } else {
            col = 0;
            ++row;
          }
          break;
        case 'r': col = 0; break;
        case 'a': bell(rt); break;
        // An unknown escape writes the character after the backslash, so a doubled backslash gives
        // a single one.
        default: write = true; break;
      }
    }
    if (write) {
      cell(rt, col, row)[0] = static_cast<std::uint8_t>(ch);
      if (++col == common::kColumns) {
        col = 0;
        ++row;
      }
    }
    // A step moves down one row at most, so one scroll is enough. Filling the last cell of the
    // page scrolls at once, not at the next character.
    if (row >= common::kRows) {
      scroll_up(rt);
      row = common::kRows - 1;
      col = 0;
    }
  }
  place_cursor(rt, col, row);
  rt.stack.push_number(1);
}

void box(runtime::Runtime& rt) {
  bool doubled = rt.stack.pop_word() != 0;
  auto attr = static_cast<std::uint8_t>(rt.stack.pop_word());
  std::uint32_t h = std::max<std::uint32_t>(rt.stack.pop_word(), 2);
  std::uint32_t w = std::max<std::uint32_t>(rt.stack.pop_word(), 2);
  // The start limits and the minimum size of 2 belong together: from 77 a width cut to 79 - 77 is
  // still 2, and from 22 a height cut to 24 - 22 is too. Raising a limit alone would allow a box
  // too small to draw.
  std::uint32_t y = std::min<std::uint32_t>(rt.stack.pop_word(), 22);
  std::uint32_t x = std::min<std::uint32_t>(rt.stack.pop_word(), 77);
  if (x + w > 79) w = 79 - x;
  if (y + h > 24) h = 24 - y;
  rt.m.video.box(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h), attr,
                 common::frame_set(doubled ? 3 : 0));
  rt.stack.push_number(1);
}

void fill(runtime::Runtime& rt) {
  std::string_view t = rt.stack.pop_string();
  bool has_char = !t.empty();
  // The character is taken out before the rectangle is popped. An empty text draws nothing, but
  // the four numbers are still popped to keep the stack balanced.
  auto ch = has_char ? static_cast<std::uint8_t>(t[0]) : std::uint8_t{0};
  Rect r = pop_rect(rt);
  if (has_char) for_each_cell(rt, r, [ch](std::uint8_t* c) { c[0] = ch; });
  rt.stack.push_number(1);
}

void inverse(runtime::Runtime& rt) {
  Rect r = pop_rect(rt);
  // Flips every attribute bit except the top one, so 0x07 becomes 0x78 and a second INVERSE
  // restores it.
  for_each_cell(rt, r, [](std::uint8_t* c) { c[1] ^= 0x7F; });
  rt.stack.push_number(1);
}

void paint(runtime::Runtime& rt) {
  auto mask = static_cast<std::uint8_t>(rt.stack.pop_word());
  auto colour = static_cast<std::uint8_t>(rt.stack.pop_word());
  Rect r = pop_rect(rt);
  // Bits set in mask keep the cell's old attribute, the others come from colour: mask 0xF0 and
  // colour 0x1E turn 0x07 into 0x0E.
  for_each_cell(rt, r, [=](std::uint8_t* c) { c[1] = static_cast<std::uint8_t>((c[1] & mask) | (colour & ~mask)); });
  rt.stack.push_number(1);
}

// Saves characters and attributes but not the cursor, so POPSCR leaves the cursor where it is.
void pushscr(runtime::Runtime& rt) {
  auto& screen_stack = drawing_state(rt).screen_stack;
  if (screen_stack.size() >= kScreenStackDepth) {
    rt.stack.push_number(0);
    return;
  }
  // Running out of memory is reported to the rule as 0, like a full stack, instead of ending the
  // program.
  try {
    screen_stack.emplace_back();
  } catch (const std::bad_alloc&) {
    rt.stack.push_number(0);
    return;
  }
  std::memcpy(screen_stack.back().data(), rt.m.video.output(), common::kPageSize);
  rt.stack.push_number(1);
}

void popscr(runtime::Runtime& rt) {
  auto& screen_stack = drawing_state(rt).screen_stack;
  if (screen_stack.empty()) {
    rt.stack.push_number(0);
    return;
  }
  std::memcpy(rt.m.video.output(), screen_stack.back().data(), common::kPageSize);
  screen_stack.pop_back();
  rt.stack.push_number(1);
}

}  // namespace

// Makes the state on first use, with the text cursor taken from the start position: column in the
// low byte, row in the high one. Later calls return the same object, so changes through the
// reference last.
DrawingState& drawing_state(runtime::Runtime& rt) {
  if (!rt.drawing) {
    auto made = std::make_unique<DrawingState>();
    made->text_col = rt.start_cursor & 0xFF;
    made->text_row = rt.start_cursor >> 8;
    rt.drawing = std::move(made);
  }
  // Only this function puts anything there.
  return static_cast<DrawingState&>(*rt.drawing);
}

void install_drawing(runtime::HandlerTable& t) {
  t.set("CLS", cls);
  t.set("GOTOXY", gotoxy);
  t.set("DISPLAY", display);
  t.set("ATTRXY", attrxy);
  t.set("CHARXY$", charxy);
  t.set("BOX", box);
  t.set("FILL", fill);
  t.set("INVERSE", inverse);
  t.set("PAINT", paint);
  t.set("PUSHSCR", pushscr);
  t.set("POPSCR", popscr);
}

}  // namespace zolt::builtins
