/*
 * Runs LineEditor on a headless Machine whose keyboard is a script string, with names such as
 * <Enter> for the special keys. Two tables hold the editing rules, one case a rule, and each case
 * gets a new Machine, so that keys, insert mode and screen start afresh. The table tests compare
 * the result, the painted cells and, for text, the cursor column left behind. The remaining tests
 * look at the ending keys, the cursor shape, the output target and fields that lack room.
 */
#include "screens/line_editor.hpp"

#include <gtest/gtest.h>

#include "common/machine.hpp"

namespace zolt::screens {
namespace {

// Each cell becomes one byte, blanks included, so the result has exactly n characters and an
// expected literal must be padded to the same length.
std::string row_text(common::Video& v, int x, int y, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(v.char_at(x + i, y));
  return s;
}

// `insert` is the mode before the first key, which an <Ins> among the keys can still switch.
// `shown` is compared with exactly `width` cells.
struct NumberCase {
  const char* what;
  int width, decimals;
  double value;
  bool insert;
  const char* keys;
  double expected;
  const char* shown;  // the field afterwards
};

// The fixed point explains the odd-looking results. With width 8 and 2 decimals, 12.5 stands as "
// 12.50"; <Home> and three <Right> put the cursor on the 1, and an inserted 9 pushes 1 and 2
// along, so the 2 becomes the first decimal, the last 0 drops out and 91.25 remains. Del works the
// other way: without its 2, 123.45 closes up to 134.5.
TEST(LineEditor, NumberEditing) {
  const NumberCase cases[] = {
      {"the first digit clears the field", 8, 2, 123.45, false, "7<Enter>", 7, "    7.00"},
      {"digits, point, decimal", 8, 2, 0, false, "12.5<Enter>", 12.5, "   12.50"},
      {"typing in insert mode", 8, 2, 0, true, "12<Enter>", 12, "   12.00"},
      {"insert moves digits across the point", 8, 2, 12.5, true, "<Home><Right><Right><Right>9<Enter>", 91.25,
       "   91.25"},
      {"Del lets the digits flow across the point", 8, 2, 123.45, false, "<Home><Right><Right><Right><Del><Enter>",
       134.5, "  134.50"},
      {"Backspace in the integer part keeps the decimals", 8, 2, 123.45, false,
       "<Home><Right><Right><Right><BS><Enter>", 23.45, "   23.45"},
      {"Backspace right after the point deletes the last integer digit", 8, 2, 123.45, false,
       "<Home><Right><Right><Right><Right><Right><BS><Enter>", 12.45, "   12.45"},
      {"Backspace among the decimals", 8, 2, 12.5, false, "<End><BS><BS><Enter>", 1, "    1.00"},
      {"point on the first decimal joins it to the integer part", 8, 2, 12.5, false, "<End><Left>.<Enter>", 125,
       "  125.00"},
      {"point further right only moves the cursor", 8, 2, 12.5, false, "<End>.9<Enter>", 12.9, "   12.90"},
      {"point without decimals is ignored and the first key still clears", 6, 0, 42, false, ".ab7<Enter>", 7,
       "     7"},
      {"minus sign", 6, 1, 0, false, "-3<Enter>", -3, "  -3.0"},
      {"an untouched value too wide for its field survives", 5, 0, 123456, false, "<Home><Tab>", 123456, "*****"},
      {"a too wide value changed by a key is read from the text", 5, 0, 123456, false, "<Del><Tab>", 0,
       "    0"},
      {"an untouched value is read back from the text shown", 8, 2, 3.14159, false, "<Home><Tab>", 3.14, "    3.14"},
      {"rounding to the field's decimals", 6, 1, -2.96, false, "<Enter>", -3, "  -3.0"},
      {"no integer column: the cursor never reaches the point", 3, 2, 0.5, false, "<Left><Home>9<Enter>", 0.9,
       ".90"},
      {"Ins switches the insert mode while waiting", 6, 0, 0, false, "1<Home><Ins>2<Enter>", 21, "    21"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = common::Machine::headless(c.keys);
    m->video.insert_mode = c.insert;
    std::uint16_t screen_key = 0;
    LineEditor ed(*m, screen_key);
    double v = ed.edit_number(10, 3, 0x70, c.width, c.decimals, c.value);
    // The number is parsed back from the field's text, so 3.14159 with two decimals returns as
    // 3.14; the comparison allows for the last bits of that conversion.
    EXPECT_DOUBLE_EQ(v, c.expected);
    EXPECT_EQ(row_text(m->video, 10, 3, c.width), c.shown);
    EXPECT_EQ(m->video.attr_at(10, 3), 0x70);
  }
}

// The typed 5 clears the old value 1 before the ending key arrives, so a result of 5 shows that
// the edit is kept whichever key ends it, <Esc> included.
TEST(LineEditor, NumberEditEndsOnMovementAndFunctionKeys) {
  for (const char* k : {"<Enter>", "<Tab>", "<S-Tab>", "<Up>", "<Down>", "<C-Home>", "<C-End>", "<Esc>", "<F2>",
                        "<PgDn>", "<C-Enter>", "<A-X>"}) {
    SCOPED_TRACE(k);
    auto m = common::Machine::headless(std::string("5") + k);
    std::uint16_t screen_key = 0;
    LineEditor ed(*m, screen_key);
    EXPECT_EQ(ed.edit_number(0, 0, 0x07, 4, 0, 1), 5);
    // 9 is the code of Tab, the lowest among these keys. As screen_key starts at 0, the check also
    // proves that the editor wrote it.
    EXPECT_GE(screen_key, 9);
    EXPECT_NE(screen_key, '5');
  }
  // The cursor shape is the insert mode's while editing and restored after.
  auto m = common::Machine::headless("<Enter>");
  // A hidden cursor differs from the shape used while editing, so the comparison after the edit
  // would notice a shape that was not put back.
  m->video.set_cursor_shape(host::kCursorHidden);
  std::uint16_t screen_key = 0;
  LineEditor ed(*m, screen_key);
  ed.edit_number(0, 0, 0x07, 4, 0, 1);
  EXPECT_EQ(screen_key, common::key::kEnter);
  EXPECT_EQ(m->video.cursor_shape(), host::kCursorHidden);
}

// `column` is the cursor column before the edit and `end_column` the one after it, both counted
// from the field's left edge, not from the screen's.
struct TextCase {
  const char* what;
  int width;
  const char* text;
  int column;
  bool insert;
  const char* keys;
  const char* expected;
  int end_column;
};

// Columns in the word cases come from "abc def  ghi", whose words start at 0, 4 and 9. In a full
// field the cursor stays on the last column: "ABC" in width 3 gives column 2 for <End>, while "AB"
// in width 5 gives 2 because that is the first free column.
TEST(LineEditor, TextEditing) {
  const TextCase cases[] = {
      {"insert before the last character", 6, "ABCDE", 4, true, "X<Enter>", "ABCDXE", 5},
      {"the last column overwrites", 6, "ABCDEF", 5, true, "X<Enter>", "ABCDEX", 5},
      {"overwrite mode", 6, "ABCDE", 1, false, "xy<Enter>", "AxyDE", 3},
      {"End on a single letter stays on it", 5, "A", 0, false, "<End><Enter>", "A", 0},
      {"End goes just after the last letter", 5, "AB", 0, false, "<End><Enter>", "AB", 2},
      {"End in a full field", 3, "ABC", 0, false, "<End><Enter>", "ABC", 2},
      {"Home, Left and Right stay inside", 4, "ab", 0, false, "<Left><End><Right><Right><Right><Enter>", "ab", 3},
      {"Ctrl-Right goes to the next word", 20, "abc def  ghi", 0, false, "<C-Right><Enter>", "abc def  ghi", 4},
      {"Ctrl-Right over blanks", 20, "abc def  ghi", 4, false, "<C-Right><Enter>", "abc def  ghi", 9},
      {"Ctrl-Left goes to the word start", 20, "abc def  ghi", 9, false, "<C-Left><Enter>", "abc def  ghi", 4},
      {"Ctrl-Left stops at column 0", 20, " abc", 3, false, "<C-Left><Enter>", " abc", 0},
      {"Del and Backspace", 6, "abcdef", 2, false, "<Del><BS><Enter>", "adef", 1},
      {"Ctrl-U starts over", 8, "hello", 5, false, "<BS><BS>zz<C-U>Q<Enter>", "Qello", 1},
      {"a long text is cut to the width", 4, "abcdefgh", 9, false, "<Tab>", "abcd", 3},
      {"keys typed ahead are discarded", 6, "", 0, false, "<Ahead>Xb<Enter>", "b", 1},
      {"a key typed ahead while the field waits stays", 6, "", 0, false, "a<Ahead>b<Ahead>c<Enter>", "abc", 3},
      {"Scroll Lock is switched off and the edit goes on", 6, "", 0, false, "q<ScrollLock>r<Enter>", "qr", 2},
      {"a character beyond ASCII is typed", 6, "", 0, false, "\xC3\xA9<Enter>", "\x82", 1},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = common::Machine::headless(c.keys);
    m->video.insert_mode = c.insert;
    std::uint16_t screen_key = 0;
    LineEditor ed(*m, screen_key);
    // Set before the edit, as the editor starts from the column left by the edit before it. One
    // case passes 9 for a field of width 4 and expects the cursor to end on column 3.
    ed.edit_column = static_cast<std::uint16_t>(c.column);
    std::string text = c.text;
    ed.edit_string(5, 2, c.width, 0x1F, text);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(ed.edit_column, c.end_column);
    // The last column is mostly blank padding here, so this shows that the attribute covers the
    // whole field and not just its text.
    EXPECT_EQ(m->video.attr_at(5 + c.width - 1, 2), 0x1F);
    EXPECT_EQ(m->mem->kbd_flags() & host::kFlagScrollLock, 0);
  }
}

// The output target is the back buffer when the edit starts; the typed letter must still reach the
// visible page, and the target must be the back buffer again afterwards.
TEST(LineEditor, TextEditDrawsOnTheVisiblePageAndRestoresTheTarget) {
  auto m = common::Machine::headless("a<Esc>");
  m->video.set_output(m->video.back_buffer());
  std::uint16_t screen_key = 0;
  LineEditor ed(*m, screen_key);
  std::string text = "xyz";
  ed.edit_string(0, 0, 5, 0x07, text);
  EXPECT_EQ(screen_key, common::key::kEsc);
  EXPECT_EQ(text, "ayz");  // the caller drops it on Esc
  EXPECT_EQ(m->video.output(), m->video.back_buffer());
  // Byte 0 of a page is the character of its top left cell; the cell's attribute follows it.
  EXPECT_EQ(m->video.video_buffer()[0], 'a');
}

// The key script is empty, so these calls must return without waiting for a key. Column 80 and row
// 25 are each one past the last on an 80 x 25 page, and a width of 0 leaves nothing to edit.
TEST(LineEditor, FieldsWithoutRoomReturnAtOnce) {
  auto m = common::Machine::headless("");
  std::uint16_t screen_key = 0;
  LineEditor ed(*m, screen_key);
  EXPECT_EQ(ed.edit_number(80, 0, 0x07, 5, 0, 4), 4);
  EXPECT_EQ(screen_key, common::key::kEnter);
  std::string t = "keep";
  ed.edit_string(0, 25, 5, 0x07, t);
  ed.edit_string(3, 3, 0, 0x07, t);
  EXPECT_EQ(t, "keep");
  // A field running past the row's end is edited in the columns it has.
  auto m2 = common::Machine::headless("abcdef<Enter>");
  // From column 77 only 77, 78 and 79 remain. The a and b fill the first two, then c, d, e and f
  // land one after another on the last column, which leaves "abf".
  LineEditor ed2(*m2, screen_key);
  std::string u;
  ed2.edit_string(77, 0, 10, 0x07, u);
  EXPECT_EQ(u, "abf");
  // The cell after column 79 in memory is column 0 of the next row, where a write past the row's
  // end would show.
  EXPECT_EQ(m2->video.char_at(0, 1), ' ');
}

}  // namespace
}  // namespace zolt::screens
