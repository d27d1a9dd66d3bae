// The drawing functions on the page, called directly and from a listing run
// by ZoltRT (checked in raw frames).
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "builtins/drawing_state.hpp"
#include "common/expr_builder.hpp"
#include "testing/test_process.hpp"
#include "testing/test_app.hpp"

namespace zolt::builtins {
namespace {

// An argument of a direct call: a number or a text.
struct Arg {
  Arg(double x) : v(x) {}
  // An exact match for integer literals such as 0x1E. Without it a literal 0 would convert equally
  // well to a double and to a null const char*, and the argument would be ambiguous.
  Arg(int x) : v(static_cast<double>(x)) {}
  Arg(std::string s) : v(std::move(s)) {}
  // Needed for plain literals: an element of a braced argument list may take only one user-defined
  // conversion, and going through std::string to Arg would take two.
  Arg(const char* s) : v(std::string(s)) {}
  std::variant<double, std::string> v;
};

// gtest makes a new fixture for each test, so the page, both cursors and the screen stack do not
// carry over from one test to the next.
struct Drawing : ::testing::Test {
  Drawing() { app.rt.messages.display = false; }

  // Calls one built-in with its arguments pushed in order; it must leave
  // exactly one value of its result kind.
  void call(std::string_view name, std::initializer_list<Arg> args) {
    // A value left over from an earlier call would otherwise be counted in the size check below.
    app.rt.stack.clear();
    for (const Arg& a : args) {
      if (const double* x = std::get_if<double>(&a.v)) {
        app.rt.stack.push_number(*x);
      } else {
        app.rt.stack.push_string(std::get<std::string>(a.v));
      }
    }
    const format::BuiltinInfo& info = format::builtin_info(*format::find_builtin(name));
    app.rt.handlers[*format::find_builtin(name)](app.rt);
    // ASSERT_EQ may stand only in a function that returns void, so call leaves the result on the
    // stack, and num or text pops it.
    ASSERT_EQ(app.rt.stack.size(), 1) << name;
    // The expected kind comes from the built-in's own table entry, so a handler that disagrees
    // with its declared result kind fails here, before the value is popped.
    EXPECT_EQ(app.rt.stack.peek_kind(), info.result == format::ResultKind::Text ? runtime::Kind::String : runtime::Kind::Number) << name;
  }
  double num(std::string_view name, std::initializer_list<Arg> args) {
    call(name, args);
    return app.rt.stack.pop_number();
  }
  std::string text(std::string_view name, std::initializer_list<Arg> args) {
    call(name, args);
    // Copied into a string of its own, so the result does not depend on a stack that the next call
    // clears.
    return std::string(app.rt.stack.pop_string());
  }

  // The visible page, even while output is directed elsewhere; EverythingGoesToTheOutputTarget
  // relies on that difference.
  std::uint8_t* page() { return app.machine->video.video_buffer(); }
  // A cell is two bytes, the character and then its attribute, in rows of 80. Cell (5, 24) is
  // number 24 * 80 + 5 = 1925, so its character is at byte 3850 and its attribute at 3851.
  char ch(int x, int y) { return static_cast<char>(page()[(y * 80 + x) * 2]); }
  std::uint8_t attr(int x, int y) { return page()[(y * 80 + x) * 2 + 1]; }
  std::string row(int y, int x = 0, int n = 80) {
    std::string s;
    for (int i = 0; i < n; ++i) s += ch(x + i, y);
    return s;
  }
  std::pair<int, int> cursor() { return {app.machine->console->cursor().col, app.machine->console->cursor().row}; }
  // Read apart from cursor() because the two positions are stored separately: this one in the
  // drawing state, the other in the console. After DISPLAY and GOTOXY the tests expect them to
  // agree.
  std::pair<int, int> text_cursor() { return {drawing_state(app.rt).text_col, drawing_state(app.rt).text_row}; }
  // Cells (character and attribute) that differ from a blank normal page.
  int changed_cells() {
    int n = 0;
    for (int i = 0; i < 2000; ++i) n += (page()[i * 2] != ' ' || page()[i * 2 + 1] != 7) ? 1 : 0;
    return n;
  }

  testing::TestApp app;
};

TEST_F(Drawing, ClsAndTheTeletype) {
  // Spoils characters and attributes alike, so a CLS that reset only one of the two would still
  // leave changed cells.
  for (int i = 0; i < 4000; ++i) page()[i] = 0x41;
  EXPECT_EQ(num("CLS", {}), 1);
  EXPECT_EQ(changed_cells(), 0);
  EXPECT_EQ(cursor(), (std::pair{0, 0}));
  // The doubled backslash hands DISPLAY a backslash and an n as two characters; the built-in
  // itself turns them into a new line.
  EXPECT_EQ(num("DISPLAY", {std::string("AB\\nC")}), 1);
  EXPECT_EQ(row(0, 0, 3), "AB ");
  EXPECT_EQ(row(1, 0, 2), "C ");
  EXPECT_EQ(cursor(), (std::pair{1, 1}));
  EXPECT_EQ(text_cursor(), (std::pair{1, 1}));
  // The next DISPLAY goes on where the last one stopped.
  num("DISPLAY", {std::string("D")});
  EXPECT_EQ(row(1, 0, 3), "CD ");
}

TEST_F(Drawing, TeletypeEscapes) {
  struct Case {
    int from_col;
    std::string text;
    std::string row0, row1;  // the first 12 columns of rows 0 and 1 afterwards
    std::pair<int, int> cursor;
  };
  // The tab case writes X in column 0, jumps from column 1 to column 8 and leaves the cursor at 9
  // after Y. A return goes back to column 0 without erasing, so D replaces only the A. An unknown
  // escape such as \q writes the letter itself, and two new lines leave row 1 blank with B on row
  // 2.
  const Case cases[] = {
      {0, "X\\tY", "X       Y   ", "            ", {9, 0}},
      {0, "ABC\\rD", "DBC         ", "            ", {1, 0}},
      {0, "\\\\", "\\           ", "            ", {1, 0}},
      {0, "\\q", "q           ", "            ", {1, 0}},
      {0, "A\\n\\nB", "A           ", "            ", {1, 2}},
  };
  for (const Case& c : cases) {
    num("CLS", {});
    num("GOTOXY", {static_cast<double>(c.from_col), 0.0});
    num("DISPLAY", {c.text});
    EXPECT_EQ(row(0, 0, 12), c.row0) << c.text;
    EXPECT_EQ(row(1, 0, 12), c.row1) << c.text;
    EXPECT_EQ(cursor(), c.cursor) << c.text;
  }
  // From column 75 a tab is a new line.
  num("CLS", {});
  num("GOTOXY", {75.0, 3.0});
  // X is written in column 75, so the tab is met at 76, where the next multiple of 8 is 80, just
  // off the row. Y therefore lands at column 0 of row 4.
  num("DISPLAY", {std::string("X\\tY")});
  EXPECT_EQ(ch(75, 3), 'X');
  EXPECT_EQ(ch(0, 4), 'Y');
  EXPECT_EQ(cursor(), (std::pair{1, 4}));
  // A backslash at the very end writes the terminating character 0.
  num("CLS", {});
  num("DISPLAY", {std::string("A\\")});
  EXPECT_EQ(ch(0, 0), 'A');
  EXPECT_EQ(ch(1, 0), '\0');
  EXPECT_EQ(cursor(), (std::pair{2, 0}));
}

TEST(DrawingBell, BellEscapeWaitsItsToneAndWritesNothing) {
  auto clock = std::make_unique<host::ManualClock>();
  // Kept because ownership of the clock moves into the machine; the pointer is good for as long as
  // the machine lives.
  host::ManualClock* c = clock.get();
  auto machine = common::Machine::headless("", {}, std::move(clock));
  runtime::Runtime rt(*machine, builtin_handlers());
  rt.stack.push_string("A\\aB");
  rt.handlers[*format::find_builtin("DISPLAY")](rt);
  ASSERT_EQ(rt.stack.size(), 1);
  EXPECT_EQ(rt.stack.pop_number(), 1);
  // The clock is a manual one, so the 200 ms are time the built-in spent on this clock, not real
  // time the test had to sit through.
  EXPECT_EQ(c->monotonic_ms(), 200);  // one BEEP(200, 200)
  const std::uint8_t* page = machine->video.video_buffer();
  EXPECT_EQ(page[0], 'A');
  // Byte 2 is the character of the second cell: the bell took up no column between A and B.
  EXPECT_EQ(page[2], 'B');
  EXPECT_EQ(drawing_state(rt).text_col, 2);
}

TEST_F(Drawing, WritingPastTheLastCellScrolls) {
  num("CLS", {});
  page()[0] = 'T';  // row 0 leaves the page
  page()[(1 * 80) * 2] = 'U';
  page()[(1 * 80) * 2 + 1] = 0x1E;
  // An attribute alone on the bottom row. It has to move up with its row, which the check of cell
  // (5, 24) below shows by finding 0x07 there.
  page()[(24 * 80 + 5) * 2 + 1] = 0x4F;
  num("GOTOXY", {79.0, 24.0});
  // X fills the last cell, (79, 24), and Y has no cell left. The page moves up one row, which
  // carries X to (79, 23), and Y goes to column 0 of the new bottom row.
  num("DISPLAY", {std::string("XY")});
  EXPECT_EQ(ch(0, 0), 'U');
  EXPECT_EQ(attr(0, 0), 0x1E);  // attributes move with the characters
  EXPECT_EQ(ch(79, 23), 'X');
  EXPECT_EQ(ch(0, 24), 'Y');
  EXPECT_EQ(attr(5, 24), 0x07);  // the new bottom row is blank in attribute 7
  EXPECT_EQ(cursor(), (std::pair{1, 24}));
  // A new line on the bottom row scrolls too, and the text goes on at column 0.
  num("DISPLAY", {std::string("\\nZ")});
  EXPECT_EQ(ch(0, 23), 'Y');
  EXPECT_EQ(ch(0, 24), 'Z');
}

TEST_F(Drawing, DisplayKeepsAttributes) {
  num("CLS", {});
  num("PAINT", {0.0, 0.0, 79.0, 0.0, 0x1E, 0.0});
  num("DISPLAY", {std::string("Hi")});
  EXPECT_EQ(attr(0, 0), 0x1E);
  EXPECT_EQ(attr(1, 0), 0x1E);
}

TEST_F(Drawing, CursorAndCellsOffThePage) {
  EXPECT_EQ(num("GOTOXY", {80.0, 0.0}), 0);
  EXPECT_EQ(num("GOTOXY", {0.0, 25.0}), 0);
  EXPECT_EQ(num("GOTOXY", {-1.0, 0.0}), 0);  // 65535
  // A refused GOTOXY leaves the cursor where it was.
  EXPECT_EQ(cursor(), (std::pair{0, 0}));
  EXPECT_EQ(num("GOTOXY", {79.0, 24.0}), 1);
  EXPECT_EQ(cursor(), (std::pair{79, 24}));
  EXPECT_EQ(text_cursor(), (std::pair{79, 24}));
  page()[(24 * 80 + 79) * 2] = 'Q';
  page()[(24 * 80 + 79) * 2 + 1] = 0x9F;
  EXPECT_EQ(num("ATTRXY", {79.0, 24.0}), 0x9F);
  EXPECT_EQ(text("CHARXY$", {79.0, 24.0}), "Q");
  EXPECT_EQ(num("ATTRXY", {80.0, 0.0}), 0);
  EXPECT_EQ(text("CHARXY$", {0.0, 25.0}), "");
  page()[0] = 0;
  // A cell holding character 0 reads as an empty text, the same answer as a position off the page,
  // so the result alone does not tell the two apart.
  EXPECT_EQ(text("CHARXY$", {0.0, 0.0}), "");
}

TEST_F(Drawing, RectanglesClipAtThePage) {
  num("CLS", {});
  // The third and fourth arguments are extents beyond the first cell, not counts: 79 and 24 cover
  // 80 by 25 cells, which is the 2000 expected below.
  EXPECT_EQ(num("FILL", {0.0, 0.0, 79.0, 24.0, std::string("*")}), 1);
  EXPECT_EQ(changed_cells(), 2000);
  EXPECT_EQ(attr(40, 12), 7);  // characters only

  num("CLS", {});
  // Columns 70 to 90 and rows 20 to 40 are asked for; 70 to 79 and 20 to 24 exist, giving 10 by 5
  // cells. Only the first character of the text is used.
  num("FILL", {70.0, 20.0, 20.0, 20.0, std::string("#x")});
  EXPECT_EQ(changed_cells(), 10 * 5);
  EXPECT_EQ(ch(70, 20), '#');
  EXPECT_EQ(ch(79, 24), '#');
  EXPECT_EQ(ch(69, 20), ' ');

  // Huge and "negative" extents are clipped, not wrapped around 16 bits.
  num("CLS", {});
  // In 16 bits 10 + 65530 would wrap to 4 and put the right edge left of the start. Clipping gives
  // columns 10 to 79, 70 cells.
  num("FILL", {10.0, 0.0, 65530.0, 0.0, std::string("*")});
  EXPECT_EQ(row(0), std::string(10, ' ') + std::string(70, '*'));
  EXPECT_EQ(changed_cells(), 70);
  num("CLS", {});
  num("FILL", {0.0, 0.0, -1.0, 0.0, std::string("*")});
  EXPECT_EQ(row(0), std::string(80, '*'));
  EXPECT_EQ(changed_cells(), 80);
  // Corners beyond the page are brought onto it.
  num("CLS", {});
  num("FILL", {200.0, 200.0, 0.0, 0.0, std::string("+")});
  EXPECT_EQ(ch(79, 24), '+');
  EXPECT_EQ(changed_cells(), 1);

  num("CLS", {});
  // An empty text still returns 1 but draws nothing, although the rectangle covers 36 cells.
  EXPECT_EQ(num("FILL", {0.0, 0.0, 5.0, 5.0, std::string()}), 1);
  EXPECT_EQ(changed_cells(), 0);
}

TEST_F(Drawing, InverseAndPaint) {
  num("CLS", {});
  page()[1] = 0x9E;  // blinking yellow on blue
  // The seven bits below the blink bit are flipped: 0x9E becomes 0xE1 and 0x07 becomes 0x78. A
  // second call flips them back, so afterwards only the attribute set by hand still counts as
  // changed.
  EXPECT_EQ(num("INVERSE", {0.0, 0.0, 1.0, 0.0}), 1);
  EXPECT_EQ(attr(0, 0), 0x9E ^ 0x7F);
  EXPECT_EQ(attr(0, 0) & 0x80, 0x80);  // the blink bit stays
  EXPECT_EQ(attr(1, 0), 0x78);
  EXPECT_EQ(attr(2, 0), 0x07);
  num("INVERSE", {0.0, 0.0, 1.0, 0.0});
  EXPECT_EQ(attr(0, 0), 0x9E);
  EXPECT_EQ(changed_cells(), 1);

  EXPECT_EQ(num("PAINT", {0.0, 0.0, 0.0, 0.0, 0x1E, 0.0}), 1);
  EXPECT_EQ(attr(0, 0), 0x1E);
  EXPECT_EQ(attr(1, 0), 0x07);
  page()[3] = 0x4F;
  // The last argument is a mask of the old bits to keep: 0x1E & 0xF0 is 0x10, and with 0x0A that
  // makes 0x1A; 0x4F becomes 0x4A the same way. A mask of 0, as above, replaces the whole
  // attribute.
  num("PAINT", {0.0, 0.0, 1.0, 0.0, 0x0A, 0xF0});  // new foreground, background kept
  EXPECT_EQ(attr(0, 0), 0x1A);
  EXPECT_EQ(attr(1, 0), 0x4A);
  num("PAINT", {0.0, 24.0, -1.0, -1.0, 0x70, 0.0});
  for (int x = 0; x < 80; ++x) EXPECT_EQ(attr(x, 24), 0x70);
}

TEST_F(Drawing, Boxes) {
  num("CLS", {});
  EXPECT_EQ(num("BOX", {78.0, 23.0, 10.0, 10.0, 0x1F, 1.0}), 1);
  // From (77, 22) with w = 2 and h = 2, in double lines.
  EXPECT_EQ(row(22, 77, 3), "\xC9\xCD\xBB");
  EXPECT_EQ(row(23, 77, 3), "\xBA \xBA");
  EXPECT_EQ(row(24, 77, 3), "\xC8\xCD\xBC");
  EXPECT_EQ(attr(78, 23), 0x1F);
  // The frame and its inside are 3 by 3 cells. The middle one holds a space and counts because its
  // attribute is now 0x1F.
  EXPECT_EQ(changed_cells(), 9);

  num("CLS", {});
  num("BOX", {0.0, 0.0, 0.0, 1.0, 0x07, 0.0});  // sizes below 2 become 2
  EXPECT_EQ(row(0, 0, 4), "\xDA\xC4\xBF ");
  EXPECT_EQ(row(1, 0, 4), "\xB3 \xB3 ");
  EXPECT_EQ(row(2, 0, 4), "\xC0\xC4\xD9 ");
  num("CLS", {});
  num("BOX", {10.0, 2.0, 65535.0, 65535.0, 0x07, 0.0});  // -1 extents reach the edges
  EXPECT_EQ(ch(10, 2), '\xDA');
  EXPECT_EQ(ch(79, 2), '\xBF');
  EXPECT_EQ(ch(79, 24), '\xD9');
}

TEST_F(Drawing, ScreenStack) {
  num("CLS", {});
  num("DISPLAY", {std::string("saved")});
  EXPECT_EQ(num("POPSCR", {}), 0);  // empty
  for (int i = 0; i < 10; ++i) EXPECT_EQ(num("PUSHSCR", {}), 1) << i;
  // The eleventh push is refused and the ten saved pages stay as they are.
  EXPECT_EQ(num("PUSHSCR", {}), 0);
  EXPECT_EQ(drawing_state(app.rt).screen_stack.size(), 10u);
  num("CLS", {});
  EXPECT_EQ(num("POPSCR", {}), 1);
  EXPECT_EQ(row(0, 0, 6), "saved ");
  EXPECT_EQ(drawing_state(app.rt).screen_stack.size(), 9u);
  while (drawing_state(app.rt).screen_stack.size() > 0) num("POPSCR", {});
  EXPECT_EQ(num("POPSCR", {}), 0);
  EXPECT_EQ(row(0, 0, 6), "saved ");
}

TEST_F(Drawing, EverythingGoesToTheOutputTarget) {
  common::Video& v = app.machine->video;
  num("CLS", {});
  v.set_output(v.back_buffer());
  // Clears the back buffer and puts the text cursor at (0, 0), so the later DISPLAY writes z over
  // the first b.
  num("CLS", {});
  num("FILL", {0.0, 0.0, 3.0, 0.0, std::string("b")});
  num("BOX", {10.0, 10.0, 2.0, 2.0, 0x07, 0.0});
  num("DISPLAY", {std::string("z")});
  EXPECT_EQ(text("CHARXY$", {1.0, 0.0}), "b");
  EXPECT_EQ(num("PUSHSCR", {}), 1);
  EXPECT_EQ(changed_cells(), 0);  // nothing on the visible page
  EXPECT_EQ(v.back_buffer()[0], 'z');
  v.set_output(v.video_buffer());
  // The page was pushed from the back buffer and is popped with output on the visible page, so the
  // row below shows that PUSHSCR reads the current target and POPSCR writes to it.
  num("POPSCR", {});
  EXPECT_EQ(row(0, 0, 5), "zbbb ");
}

// ZoltRT runs a listing that draws; the last frame (dumped at the end) is
// checked byte for byte in the raw file.
TEST(DrawingZoltRT, FramesShowWhatTheRulesDrew) {
  testing::TempDir dir;
  auto line = [](const char* name, std::initializer_list<common::ExprBuilder> args) {
    return format::condition_line(common::ExprBuilder().call(name, args).finish());
  };
  auto n = [](double v) { return common::ExprBuilder().number(v); };
  format::ListingDescription d;
  d.rules = {{"Main Program",
              0,
              0,
              {line("CLS", {}), line("BOX", {n(2), n(1), n(10), n(3), n(0x1E), n(0)}),
               line("GOTOXY", {n(4), n(2)}), line("DISPLAY", {common::ExprBuilder().text("Zolt\\n")}),
               line("DISPLAY", {common::ExprBuilder().text("next")}), line("INVERSE", {n(0), n(24), n(79), n(0)}),
               line("FILL", {n(70), n(24), n(2), n(0), common::ExprBuilder().text("#")})}}};
  assign_block_classes(d.rules[0].lines);
  testing::write_file(dir / "draw.zlt", write_listing(d));
  testing::ProcessResult r = testing::run_process({std::string(ZOLT_BIN_DIR) + "/ZoltRT", "draw"},
                                                  {{"ZOLT_SCREEN_RAW", dir / "raw.bin"}}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string raw = testing::read_file(dir / "raw.bin");
  ASSERT_EQ(raw.size(), 4000u);
  // The attribute is cast to an unsigned byte because char may be signed, and values above 0x7F
  // would then compare as negative.
  auto cell = [&](int x, int y) { return std::pair{raw[(y * 80 + x) * 2], static_cast<std::uint8_t>(raw[(y * 80 + x) * 2 + 1])}; };
  EXPECT_EQ(cell(2, 1), (std::pair{'\xDA', std::uint8_t{0x1E}}));
  // The box starts at (2, 1) with extents 10 and 3, so its far corner is (12, 4).
  EXPECT_EQ(cell(12, 4), (std::pair{'\xD9', std::uint8_t{0x1E}}));
  EXPECT_EQ(cell(4, 2), (std::pair{'Z', std::uint8_t{0x1E}}));  // written inside the box, its colours kept
  EXPECT_EQ(cell(7, 2), (std::pair{'t', std::uint8_t{0x1E}}));
  // After the new line the text starts at column 0, left of the box, so n has the plain attribute.
  // The t of the same word falls in column 3, inside the box, and takes on 0x1E.
  EXPECT_EQ(cell(0, 3), (std::pair{'n', std::uint8_t{0x07}}));
  EXPECT_EQ(cell(3, 3), (std::pair{'t', std::uint8_t{0x1E}}));
  // INVERSE turned the bottom row from 0x07 to 0x78 first; FILL then changed only the characters
  // of columns 70 to 72.
  EXPECT_EQ(cell(69, 24), (std::pair{' ', std::uint8_t{0x78}}));
  EXPECT_EQ(cell(70, 24), (std::pair{'#', std::uint8_t{0x78}}));
  EXPECT_EQ(cell(72, 24), (std::pair{'#', std::uint8_t{0x78}}));
  EXPECT_EQ(cell(73, 24), (std::pair{' ', std::uint8_t{0x78}}));
}

}  // namespace
}  // namespace zolt::builtins
