// Showing, menus, help screens and printing driven end to end through
// screen lines of a listing.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/screen_test_app.hpp"

namespace zolt::screens::testing {
namespace {

// The screen-test helpers: screens, fields, variables, frames, the app.
using namespace zolt::testing;

// The constants serve as variable slots, both in variables() and in the expressions built by
// num_var and text_var. A new name therefore needs an entry in each of the two lists.
enum Slot : std::uint16_t { T1, T2, N5, R, G, G3, PI, BIG, H, RT, N, G2, CHOICE, AFTER, NAME };

// Type 1 is text, with names ending in "$", and type 2 is a number. The last member of an entry is
// the slot, which ties the name used by the checks to the constant used by the fields.
format::ListingDescription variables() {
  format::ListingDescription d;
  d.variables = {{"T1$", 1, {}, 0, T1},  {"T2$", 1, {}, 0, T2},        {"N5", 2, {}, 0, N5},
                 {"R", 2, {}, 0, R},     {"G$", 1, {}, 0, G},          {"G3", 2, {}, 0, G3},
                 {"PI", 2, {}, 0, PI},   {"BIG", 2, {}, 0, BIG},       {"H$", 1, {}, 0, H},
                 {"RT$", 1, {}, 0, RT},  {"N", 2, {}, 0, N},           {"G2$", 1, {}, 0, G2},
                 {"CHOICE", 2, {}, 0, CHOICE}, {"AFTER", 2, {}, 0, AFTER}, {"NAME$", 1, {}, 0, NAME}};
  return d;
}

// The given lines become the body of a single rule, so a test reads as a sequence: set variables,
// run a screen, then set AFTER to show that the program went on.
format::ListingDescription program(std::vector<format::ListingLine> lines) {
  format::ListingDescription d = variables();
  d.rules = {{"Main Program", 0, 0, std::move(lines)}};
  return d;
}

// The three options count from 0, so a numeric variable holds 0 to 2 and a text variable the
// option's name.
format::ScreenFieldRecord toggle(int x, int y, int w, Bytes expr, std::uint16_t flags = 0) {
  format::ScreenFieldRecord f = field(3, x, y, w, std::move(expr), flags);
  f.options = {"Red", "Green", "Blue"};
  return f;
}

// One screen carries a field for each kind of value that drawing has to adjust. The variables are
// set before the Show line and read after it, so the checks cover both the cells drawn and the
// values stored back.
TEST(Show, DrawingNormalisesWhatItShows) {
  // The thirteenth string falls on row 12, under bad_radio. If the marks survive, that field was
  // not drawn.
  format::ScreenBlock b = screen("All", 0, 0, 80, 25, {"", "", "", "", "", "", "", "", "", "", "", "", "#####"});
  format::ScreenFieldRecord radio = field(5, 0, 3, 3, num_var(R));
  // A stored height is one less than the real one, so there are three buttons on rows 3 to 5. R
  // starts at 7, past them all, and comes back as 2 with the last button marked.
  radio.height_m1 = 2;
  format::ScreenFieldRecord bad_radio = field(5, 0, 12, 3, text_var(RT));
  format::ScreenFieldRecord pi = field(1, 0, 8, 6, num_var(PI), format::kFieldRightAlign);
  pi.decimals = 2;
  // Copied after the decimals are set, so this field too has 6 columns and 2 decimals. 12345.60
  // needs 8 columns and turns into asterisks.
  format::ScreenFieldRecord big = pi;
  big.y = 9;
  big.expression = num_var(BIG);
  format::ScreenFieldRecord area = field(6, 10, 0, 5);
  // Two rows of five columns, (10, 0) to (14, 1). The attribute checks below test its two outer
  // corners and the cell just right of it.
  area.height_m1 = 1;
  area.normal_attr = 0x4E;
  format::ScreenFieldRecord empty_toggle = field(3, 0, 14, 4, num_var(N));
  format::ScreenFieldRecord left_pi = field(1, 0, 16, 8, num_var(PI));
  left_pi.decimals = 1;
  b.fields = {field(4, 0, 0, 3, text_var(T1)),
              field(4, 0, 1, 3, text_var(T2)),
              field(4, 0, 2, 3, num_var(N5)),
              radio,
              toggle(0, 6, 6, text_var(G)),
              toggle(0, 7, 6, num_var(G3)),
              pi,
              big,
              field(2, 0, 10, 5, text_var(H)),
              bad_radio,
              area,
              empty_toggle,
              toggle(0, 15, 8, text_var(G2), format::kFieldRightAlign),
              left_pi,
              field(1, 0, 17, 4, common::ExprBuilder().number(1e308).op(format::Tok::Multiply).number(10).finish())};
  ScreenApp app("x");
  // The radio field given a text raises 508 while drawing; with display off the test finds it in
  // the log file.
  app.app->rt.messages.display = false;
  app.load(program({set_text(T1, "yes"), set_number(N5, 5), set_number(R, 7), set_text(G, "green"),
                    set_number(G3, 3), set_number(PI, 3.14159), set_number(BIG, 12345.6),
                    set_text(H, "Hello world"), set_text(RT, "x"), set_number(N, 1), set_text(G2, "blue"),
                    screen_line(format::ScreenMode::Show, 1), set_number(AFTER, 1)}),
           {{b}});
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.number("AFTER"), 1);  // any key continues

  EXPECT_EQ(app.row(0, 0, 3), "[\xFB]");
  EXPECT_EQ(app.text("T1$"), "Y");
  EXPECT_EQ(app.row(1, 0, 3), "[ ]");
  EXPECT_EQ(app.text("T2$"), "N");
  EXPECT_EQ(app.row(2, 0, 3), "[\xFB]");
  EXPECT_EQ(app.number("N5"), 1);
  EXPECT_EQ(app.row(3, 0, 3) + app.row(4, 0, 3) + app.row(5, 0, 3), "( )( )(\x07)");
  EXPECT_EQ(app.number("R"), 2);
  EXPECT_EQ(app.row(6, 0, 6), "Green ");
  EXPECT_EQ(app.text("G$"), "Green");
  // An index of 3 is past the last option, 2, and falls back to option 0, which is also stored.
  EXPECT_EQ(app.row(7, 0, 6), "Red   ");
  EXPECT_EQ(app.number("G3"), 0);
  EXPECT_EQ(app.row(8, 0, 6), "  3.14");
  EXPECT_EQ(app.number("PI"), 3.14159);  // numbers are shown, never rounded in place
  EXPECT_EQ(app.row(9, 0, 6), "******");
  EXPECT_EQ(app.row(10, 0, 6), "Hello ");
  // Text longer than its field is cut in the variable too: five columns keep "Hello" out of "Hello
  // world".
  EXPECT_EQ(app.text("H$"), "Hello");
  EXPECT_EQ(app.row(12, 0, 5), "#####");  // the radio given a text is not drawn
  EXPECT_EQ(app.file_text("log.txt"), "508 Can't have string for radio button parameter\n");
  EXPECT_EQ(app.attr(10, 0), 0x4E);
  EXPECT_EQ(app.attr(14, 1), 0x4E);
  EXPECT_EQ(app.attr(15, 1), 0x17);
  EXPECT_EQ(app.row(14, 0, 4), "    ");  // no options: blank, nothing stored
  EXPECT_EQ(app.number("N"), 1);
  EXPECT_EQ(app.row(15, 0, 8), "    Blue");
  // Right alignment pads the drawn cells only; the variable gets the bare option name.
  EXPECT_EQ(app.text("G2$"), "Blue");  // the option itself, found again next time
  EXPECT_EQ(app.row(16, 0, 8), "3.1     ");
  EXPECT_EQ(app.row(17, 0, 4), "****");  // infinity does not fit any field
}

// The stored image starts at (2, 3), so the text field at (8, 3) should turn up at (16, 5) and the
// output field at (16, 6).
TEST(Show, LoadscrRunsAScreenMovedWithItsFields) {
  format::ScreenBlock b = screen("Form", 2, 3, 20, 3, {"Name:"});
  b.fields = {field(2, 8, 3, 8, text_var(NAME)), field(1, 8, 4, 4, common::ExprBuilder().text("out").finish())};
  // LOADSCR stands in a condition line because its result decides whether the rest of its block
  // runs.
  auto loadscr = [](std::string_view name, double x, double y) {
    return format::condition_line(
        common::ExprBuilder().call("LOADSCR", {common::ExprBuilder().text(name), common::ExprBuilder().number(x), common::ExprBuilder().number(y)}).finish());
  };
  // The first call finds no screen and fails its block; the second block
  // places the screen at (10, 5): every field moves 8 right and 2 down.
  format::ListingDescription d = program({loadscr("Nothing", -1, -1), set_number(AFTER, 1), format::blank_line(),
                                  loadscr("form", 10, 5), set_number(AFTER, 2)});
  ScreenApp app("hi<Enter>");
  app.load(d, {{b}});
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.number("AFTER"), 2);
  EXPECT_EQ(app.text("NAME$"), "hi");
  // Sixteen cells from the new left edge: the label and a blank, the field's eight columns, and
  // two blanks of the image.
  EXPECT_EQ(app.row(5, 10, 16), "Name: hi        ");
  EXPECT_EQ(app.row(6, 16, 3), "out");
  // The stored place of the image has to stay empty.
  EXPECT_EQ(app.row(3, 2, 5), "     ");
}

TEST(Show, UnknownScreensDrawNothing) {
  format::ScreenBlock b = screen("Only", 0, 0, 10, 1, {"ONLY"});
  ScreenApp app("");
  // Screen 5 does not exist: it resolves to the null screen.
  app.load(program({screen_line(format::ScreenMode::Dialog, 5), set_number(AFTER, 1)}), {{b}});
  // The key script is empty, so a dialog over an empty field table has to return by itself.
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.number("AFTER"), 1);
  EXPECT_EQ(app.row(0, 0, 4), "    ");
}

// A menu of three items at rows 6-8; field 0 holds the selection.
format::ScreenBlock menu() {
  // The image starts at column 30 and the items at column 31, so each item begins with a blank and
  // its hot key letter stands at column 32. The items cover ten columns, 31 to 40.
  format::ScreenBlock b = screen("Menu", 30, 5, 20, 5, {"", "  Open", "  Save", "  Quit"});
  b.fields = {field(7, 0, 0, 1, num_var(CHOICE)), field(6, 31, 6, 10), field(6, 31, 7, 10), field(6, 31, 8, 10)};
  return b;
}

// `start` is put into CHOICE before the menu runs and `chosen` is expected there afterwards, both
// as item ordinals. `last_key` is the ending key's code, 13 for Enter and 700 for Ctrl-Enter.
struct MenuCase {
  const char* what;
  double start;
  const char* keys;
  double chosen;
  std::uint16_t last_key;
};

// From item 2, table field 3, the key O wraps to field 1, whose first letter matches, and CHOICE
// becomes 0. The key z matches no item and leaves the highlight where it was.
TEST(Menu, HotKeysAndMovementKeys) {
  const MenuCase cases[] = {
      {"a hot key moves the highlight, Enter ends", 0, "q<Enter>", 2, 13},
      {"hot keys ignore letter case and wrap", 2, "O<Enter>", 0, 13},
      {"a key no item starts with keeps the item", 1, "z9<Enter>", 1, 13},
      {"-1 starts on the last item", -1, "<Enter>", 2, 13},
      {"a selection past the items starts on the last", 7, "<Enter>", 2, 13},
      {"Up and Down by place", 0, "<Down><Down><Up><Enter>", 1, 13},
      {"Up from the first item steps back to the last", 0, "<Up><Enter>", 2, 13},
      {"Shift-Tab from the first item wraps to the end", 0, "<S-Tab><Enter>", 2, 13},
      {"Tab wraps past the end to the first item", 2, "<Tab><Enter>", 0, 13},
      {"Ctrl-Enter ends the menu", 0, "<Down><C-Enter>", 1, 700},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenApp app(c.keys);
    app.load(program({set_number(CHOICE, c.start), screen_line(format::ScreenMode::Menu, 1), set_number(AFTER, 1)}),
             {{menu()}});
    EXPECT_EQ(app.run(), 1);
    EXPECT_EQ(app.number("CHOICE"), c.chosen);
    EXPECT_EQ(app.number("AFTER"), 1);
    EXPECT_EQ(app.app->rt.last_key, c.last_key);
    // Item 0 is on row 6, so a choice of 2 is looked for on row 8.
    const int row = 6 + static_cast<int>(c.chosen);
    EXPECT_EQ(app.attr(31, row), 0x70);
    // Column 40 is the item's last, so the highlight is checked at both ends.
    EXPECT_EQ(app.attr(40, row), 0x70);
    // Some item that was not chosen must have its normal colour: row 6, or row 7 when row 6 is the
    // chosen one.
    EXPECT_EQ(app.attr(31, row == 6 ? 7 : 6), 0x1F);
    EXPECT_EQ(app.row(8, 30, 6), "  Quit");
  }
}

// Field 1 is now the title and the items are fields 2 to 4. Up from the first item lands on the
// title, settle repeats the key, and the last item becomes current. CHOICE is 2 and not 4, because
// only items are counted.
TEST(Menu, OnlyItemsBecomeCurrent) {
  // A title field right above the first item: Up passes over it.
  format::ScreenBlock b = menu();
  // Inserted after position 0, since the Menu field is recognised only as the first field of the
  // table.
  b.fields.insert(b.fields.begin() + 1, field(1, 31, 5, 10, common::ExprBuilder().text("Title").finish()));
  ScreenApp app("<Up><Enter>");
  app.load(program({screen_line(format::ScreenMode::Menu, 1)}), {{b}});
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.number("CHOICE"), 2);
  EXPECT_EQ(app.attr(31, 8), 0x70);
  EXPECT_EQ(app.row(5, 31, 5), "Title");
}

// The q highlights the last item, and the snapshot can only be taken if the menu is still reading
// keys after it. Enter then ends it with that item chosen.
TEST(Menu, AHotKeyDoesNotEndTheMenu) {
  ScreenApp app("q<Snap><Enter>");
  app.load(program({screen_line(format::ScreenMode::Menu, 1)}), {{menu()}});
  EXPECT_EQ(app.run(), 1);
  std::vector<Frame> frames = app.frames();
  ASSERT_EQ(frames.size(), 1u);  // taken while the menu still waits
  EXPECT_EQ(frames[0][8].substr(30, 6), "  Quit");
  EXPECT_EQ(app.number("CHOICE"), 2);
}

// scr_run_menu returns before it copies the back buffer, where the image was loaded, to the
// visible page. No key is scripted, so nothing may wait either.
TEST(Menu, AScreenWithoutItemsIsNotShown) {
  format::ScreenBlock b = screen("NoItems", 0, 0, 10, 1, {"NOITEMS"});
  b.fields = {field(7, 0, 0, 1, num_var(CHOICE))};
  ScreenApp app("");
  app.load(program({screen_line(format::ScreenMode::Menu, 1), set_number(AFTER, 1)}), {{b}});
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.number("AFTER"), 1);
  EXPECT_EQ(app.row(0, 0, 7), "       ");
}

// A form with one text field and a help screen over its middle.
format::ScreenFileDescription form_with_help() {
  // The long string is on row 11 and starts at column 6. The help screen covers rows 10 to 12 from
  // column 5 to 34, so part of that text disappears under it and has to come back.
  format::ScreenBlock f = screen("Form", 0, 0, 80, 25, {"FORM", "", "", "", "", "Name:", "", "", "", "", "",
                                                "      covered text under the help"});
  f.fields = {field(2, 10, 5, 8, text_var(NAME))};
  format::ScreenBlock h = screen("Help", 5, 10, 30, 3, {"+----------------------------+", "| HELP TEXT", "+"}, 0x4F);
  // The help screen's blink mode differs from the form's, so a mode that was not restored would
  // show.
  h.blink = 1;
  h.fields = {field(1, 18, 11, 6, common::ExprBuilder().text("fields").finish())};
  // The order counts: screen lines refer to the form as 1 and to the help screen as 2.
  return {{f, h}};
}

// The snapshots fall after a, inside the help screen and after z has closed it. That z is used up
// by the help screen, which is why NAME$ ends as "abc" although z was typed between b and c.
TEST(Help, F1PopsUpTheHelpScreenAndRestoresTheCoveredScreen) {
  ScreenApp app("a<Snap>b<F1><Snap>z<Snap>c<Enter>");
  // The Help line shows nothing by itself; it records the name that F1 needs later, so it has to
  // run before the dialog.
  app.load(program({screen_line(format::ScreenMode::Help, 2), screen_line(format::ScreenMode::Dialog, 1)}), form_with_help());
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.text("NAME$"), "abc");
  std::vector<Frame> frames = app.frames();
  ASSERT_EQ(frames.size(), 3u);
  // The frame's text fills columns 5 to 15 and the help screen's own output field starts at column
  // 18, which leaves two blanks between them.
  EXPECT_EQ(frames[1][11].substr(5, 19), "| HELP TEXT  fields");
  EXPECT_EQ(frames[1][10].substr(5, 5), "+----");
  for (std::size_t r = 0; r < 25; ++r) {
    // Row 5 holds the text field, and b was typed between the two snapshots. It is compared on its
    // own below.
    if (r != 5) {
      EXPECT_EQ(frames[2][r], frames[0][r]) << r;
    }
  }
  EXPECT_EQ(frames[0][5].substr(10, 8), "a       ");
  EXPECT_EQ(frames[2][5].substr(10, 8), "ab      ");
  EXPECT_FALSE(app.app->machine->video.blink_state());  // the form's blink mode came back
  EXPECT_FALSE(ScreenSystem::of(app.app->rt)->in_help);
}

// Three ways for F1 to leave the form in view: pressed a second time, switched off, or without a
// help screen. In each, row 11 must show its own text in columns that the help screen would cover.
TEST(Help, F1InsideHelpClosesItAndHelpCanBeSwitchedOff) {
  {
    ScreenApp app("<F1><F1><Snap>x<Enter>");
    app.load(program({screen_line(format::ScreenMode::Help, 2), screen_line(format::ScreenMode::Dialog, 1)}), form_with_help());
    EXPECT_EQ(app.run(), 1);
    std::vector<Frame> frames = app.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][11].substr(0, 20), "      covered text u");
    // The second F1 was taken by the help screen, so x is the first key to reach the field.
    EXPECT_EQ(app.text("NAME$"), "x");
  }
  {
    ScreenApp app("<F1><Snap>x<Enter>");
    app.system->help_enabled = false;
    app.load(program({screen_line(format::ScreenMode::Help, 2), screen_line(format::ScreenMode::Dialog, 1)}), form_with_help());
    EXPECT_EQ(app.run(), 1);
    EXPECT_EQ(app.frames()[0][11].substr(0, 20), "      covered text u");
  }
  {
    // Without a help line F1 shows nothing.
    ScreenApp app("<F1><Snap>x<Enter>");
    app.load(program({screen_line(format::ScreenMode::Dialog, 1)}), form_with_help());
    EXPECT_EQ(app.run(), 1);
    EXPECT_EQ(app.frames()[0][11].substr(0, 20), "      covered text u");
  }
}

// Tab on the empty required field raises a message, and waiting for its key goes through
// scr_get_key, where F1 opens help. The z closes only the help screen, the y acknowledges the
// message, and the 4 is then typed into the field.
TEST(Help, F1WhileAMessageWaitsShowsHelpToo) {
  format::ScreenBlock f = screen("Form", 0, 0, 80, 25);
  f.fields = {field(2, 10, 5, 8, num_var(N), format::kFieldRequired)};
  format::ScreenBlock h = screen("Help", 5, 10, 30, 1, {"HELP"});
  ScreenApp app("<Tab><F1><Snap>z<Snap>y4<Enter>");
  app.load(program({screen_line(format::ScreenMode::Help, 2), screen_line(format::ScreenMode::Dialog, 1)}), {{f, h}});
  EXPECT_EQ(app.run(), 1);
  std::vector<Frame> frames = app.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0][10].substr(5, 4), "HELP");
  // Row 24 is the bottom row, where the message still stands after the help screen has gone.
  EXPECT_NE(frames[1][24].find("Required field has not been filled"), std::string::npos);  // still waiting
  EXPECT_EQ(app.number("N"), 4);
}

// A report with text on rows 0, 3 and 10 and a number field on row 5.
format::ScreenFileDescription report() {
  // Strings not assigned stay empty and become blank rows. The screen is 12 rows high but has text
  // on 11, so the last row must not be printed.
  std::vector<std::string> rows(11);
  rows[0] = "Title";
  rows[3] = "Line with trailing   ";
  rows[10] = "Last";
  format::ScreenBlock b = screen("Report", 0, 0, 40, 12, rows);
  // The field covers columns 10 to 17 and is right aligned, so 42 follows 16 blanks on its line.
  b.fields = {field(1, 10, 5, 8, common::ExprBuilder().number(42).finish(), format::kFieldRightAlign)};
  return {{b}};
}

// Eleven lines for rows 0 to 10. Row 3 has lost its trailing blanks, and empty rows between filled
// ones still give a line end each.
const char* const kPrinted = "Title\r\n\r\n\r\nLine with trailing\r\n\r\n                42\r\n\r\n\r\n\r\n\r\nLast\r\n";

// Two Print lines go to the same file, which must hold the page twice: the second print appends
// and does not start the file again.
TEST(Print, AScreenIsAppendedToAFileAsText) {
  ScreenApp app("");
  app.system->output_device = app.path("out.txt");
  app.load(program({screen_line(format::ScreenMode::Print, 1), screen_line(format::ScreenMode::Print, 1)}), report());
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.file_text("out.txt"), std::string(kPrinted) + kPrinted);
  EXPECT_EQ(app.row(0, 0, 5), "     ");  // the visible page is not touched
}

// Printer names are accepted in either letter case, with or without the colon. All three are sent
// on to the target named in ZOLT_PRINTER.
TEST(Print, PrinterNamesGoWhereZoltPrinterSays) {
  for (const char* device : {"PRN", "lpt2:", "LPT1"}) {
    SCOPED_TRACE(device);
    host::Environment env;
    // A separate ScreenApp lends the path, since the environment has to be complete before `app`
    // is constructed with it.
    ScreenApp probe("");
    env.set("ZOLT_PRINTER", probe.path("printer.txt"));
    ScreenApp app("", env);
    app.system->output_device = device;
    app.load(program({screen_line(format::ScreenMode::Print, 1)}), report());
    EXPECT_EQ(app.run(), 1);
    EXPECT_EQ(probe.file_text("printer.txt"), kPrinted);
  }
  host::Environment env;
  ScreenApp probe("");
  // A value starting with "|" is run as a command that receives the page on its standard input.
  env.set("ZOLT_PRINTER", "|cat > '" + probe.path("piped.txt") + "'");
  ScreenApp app("", env);
  app.load(program({screen_line(format::ScreenMode::Print, 1)}), report());
  EXPECT_EQ(app.run(), 1);
  // The file can be read at once because closing the device waits for the command to finish.
  EXPECT_EQ(probe.file_text("piped.txt"), kPrinted);
  EXPECT_EQ(app.file_text("log.txt"), "");
}

TEST(Print, FailuresAreReported) {
  // `log` is the whole expected content of log.txt, so an extra message fails a case just as a
  // missing one does.
  struct Case {
    const char* what;
    const char* printer;  // ZOLT_PRINTER, or null to print to `device`
    std::string device;
    const char* log;
  };
  ScreenApp probe("");
  std::filesystem::create_directories(probe.path("dir"));
  // /dev/full can be opened but refuses what is written, so the write fault is logged first and
  // 503 after it. No 504 follows, because scr_print clears the flags before it closes. The command
  // ending with status 3 takes the whole page, and its failure is known only at the close.
  const Case cases[] = {
      {"a directory cannot be opened", nullptr, probe.path("dir"), "502 Cannot open printer for output\n"},
      {"a console device cannot be opened", nullptr, "COM1", "502 Cannot open printer for output\n"},
      {"a full device fails the write", "/dev/full", "PRN", "40 Write fault\n503 Cannot write to print device\n"},
      {"a command that fails fails the close", "|cat >/dev/null; exit 3", "PRN", "504 Cannot close print device\n"},
      {"a name set by the application is never a command", nullptr, probe.path("|touch x"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::Environment env;
    if (c.printer != nullptr) env.set("ZOLT_PRINTER", c.printer);
    ScreenApp app("", env);
    app.app->rt.messages.display = false;
    app.system->output_device = c.device;
    app.load(program({screen_line(format::ScreenMode::Print, 1), set_number(AFTER, 1)}), report());
    EXPECT_EQ(app.run(), 1);
    // A failed print does not stop the rule; the line after it still runs.
    EXPECT_EQ(app.number("AFTER"), 1);
    EXPECT_EQ(app.file_text("log.txt"), c.log);
    // scr_print clears the flag on its way out, so a failure is not carried over into the next
    // device operation.
    EXPECT_FALSE(app.app->rt.messages.device_error_flag);
  }
  // In a device name set by the program the bar is part of a file name, and the page is found in a
  // file called just that.
  EXPECT_EQ(probe.file_text("|touch x"), kPrinted);
}

}  // namespace
}  // namespace zolt::screens::testing
