// Dialogs driven end to end: a listing shows a screen in dialog mode, a key
// script fills it in, and the frames and the variables are checked.
#include <gtest/gtest.h>

#include "testing/screen_test_app.hpp"

namespace zolt::screens::testing {
namespace {

// The screen-test helpers: screens, fields, variables, frames, the app.
using namespace zolt::testing;

enum Slot : std::uint16_t { NAME, AMOUNT, COLOUR, PAID, SIZE, WHEN, QTY, AT, STAMP, A, B, C, D };

format::ListingDescription variables() {
  format::ListingDescription d;
  d.variables = {{"NAME$", 1, {}, 0, NAME},  {"AMOUNT", 2, {}, 0, AMOUNT}, {"COLOUR$", 1, {}, 0, COLOUR},
                 {"PAID", 2, {}, 0, PAID},   {"SIZE", 2, {}, 0, SIZE},     {"WHEN$", 1, {}, 0, WHEN},
                 {"QTY", 2, {}, 0, QTY},     {"AT$", 1, {}, 0, AT},        {"STAMP$", 1, {}, 0, STAMP},
                 {"A$", 1, {}, 0, A},        {"B$", 1, {}, 0, B},          {"C$", 1, {}, 0, C},
                 {"D$", 1, {}, 0, D}};
  return d;
}

format::ListingDescription showing(std::vector<format::ListingLine> before, format::ScreenMode mode = format::ScreenMode::Dialog) {
  format::ListingDescription d = variables();
  before.push_back(screen_line(mode, 1));
  d.rules = {{"Main Program", 0, 0, before}};
  return d;
}

format::ScreenBlock form() {
  std::vector<std::string> rows(25);
  rows[8] = "     Name:            ";
  rows[12] = "                        Small";
  rows[13] = "                        Medium";
  rows[14] = "                        Large";
  format::ScreenBlock b = screen("Form", 0, 0, 80, 25, rows);
  format::ScreenFieldRecord amount = field(2, 20, 9, 8, num_var(AMOUNT), format::kFieldRightAlign);
  amount.decimals = 2;
  format::ScreenFieldRecord colour = field(3, 20, 10, 6, text_var(COLOUR));
  colour.options = {"Red", "Green", "Blue"};
  format::ScreenFieldRecord size = field(5, 20, 12, 3, num_var(SIZE));
  size.height_m1 = 2;
  b.fields = {field(1, 5, 2, 20, common::ExprBuilder().text("Customer").finish()),
              field(2, 20, 8, 10, text_var(NAME)),
              amount,
              colour,
              field(4, 20, 11, 3, num_var(PAID)),
              size,
              field(2, 40, 8, 10, text_var(WHEN), 1 << 3),
              field(2, 40, 9, 5, num_var(QTY), format::kFieldRequired)};
  return b;
}

bool has(const Frame& f, int row, std::string_view text) { return f[static_cast<std::size_t>(row)].find(text) != std::string::npos; }

TEST(Dialog, FillsEveryKindOfFieldInTabOrder) {
  ScreenApp app("Bob<Tab>12.5<Tab><Right><Tab> <Tab>l<Tab>12/25/1992<Tab>3<Snap><Enter>");
  app.load(showing({}), {{form()}});
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.text("NAME$"), "Bob");
  EXPECT_EQ(app.number("AMOUNT"), 12.5);
  EXPECT_EQ(app.text("COLOUR$"), "Green");
  EXPECT_EQ(app.number("PAID"), 1);
  EXPECT_EQ(app.number("SIZE"), 2);
  EXPECT_EQ(app.text("WHEN$"), "12/25/1992");
  EXPECT_EQ(app.number("QTY"), 3);

  std::vector<Frame> frames = app.frames();
  ASSERT_GE(frames.size(), 1u);
  const Frame& f = frames[0];
  EXPECT_TRUE(has(f, 2, "     Customer")) << f[2];
  EXPECT_TRUE(has(f, 8, "     Name:          Bob       ")) << f[8];
  EXPECT_TRUE(has(f, 9, "   12.50")) << f[9];
  EXPECT_TRUE(has(f, 10, "Green ")) << f[10];
  EXPECT_TRUE(has(f, 11, "[\u221A]")) << f[11];
  EXPECT_TRUE(has(f, 12, "( ) Small")) << f[12];
  EXPECT_TRUE(has(f, 14, "(\u2022) Large")) << f[14];
  EXPECT_TRUE(has(f, 8, "12/25/1992")) << f[8];
  // The dialog ends with no field highlighted and the cursor hidden.
  EXPECT_EQ(app.attr(20, 8), 0x1F);
  EXPECT_EQ(app.attr(40, 9), 0x1F);
  EXPECT_EQ(app.row(9, 40, 5), "3    ");
  EXPECT_EQ(app.app->machine->video.cursor_shape(), host::kCursorHidden);
}

TEST(Dialog, TheCurrentFieldIsHighlightedAndEscKeepsTheValue) {
  // Esc in the editor drops the edit; the Esc prompt then asks, and any
  // other key goes back into the same field with the value unchanged.
  ScreenApp app("xyz<Esc><Snap>n<Snap>Q<Tab><Tab><Tab><Tab><Tab><Tab>1<Enter>");
  app.load(showing({set_text(NAME, "Al")}), {{form()}});
  EXPECT_EQ(app.run(), 1);
  std::vector<Frame> frames = app.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(has(frames[0], 24, "Press <ESC> to terminate, any other key to continue")) << frames[0][24];
  EXPECT_TRUE(has(frames[1], 8, "Al        ")) << frames[1][8];
  EXPECT_EQ(app.text("NAME$"), "AlQ");
}

// Fields placed in two columns: A (10,5) C (30,5) / B (10,6) D (30,6), in
// the table order A, C, B, D.
format::ScreenBlock grid() {
  format::ScreenBlock b = screen("Grid", 0, 0, 80, 25);
  b.fields = {field(2, 10, 5, 8, text_var(A)), field(2, 30, 5, 8, text_var(C)), field(2, 10, 6, 8, text_var(B)),
              field(2, 30, 6, 8, text_var(D))};
  return b;
}

TEST(Dialog, MovementKeysFollowTableOrderAndGeometry) {
  // A: 1, Down to B (the column is kept), Tab to D, Up to C (kept again),
  // Shift-Tab to A, Shift-Tab wraps to D, Ctrl-Enter ends.
  ScreenApp app("1<Down>2<Tab>3<Up>4<S-Tab>5<S-Tab>6<C-Enter>");
  app.load(showing({}), {{grid()}});
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.text("A$"), "15");
  EXPECT_EQ(app.text("B$"), " 2");
  EXPECT_EQ(app.text("C$"), " 4");
  EXPECT_EQ(app.text("D$"), "36");
}

TEST(Dialog, CtrlHomeCtrlEndAndEnterOnTheLastField) {
  // Ctrl-End to D, Ctrl-Home to A, Enter moves on in table order: C, B,
  // then D, the last field, where Enter ends the dialog.
  ScreenApp app("<C-End>d<C-Home>a<Enter>c<Enter>b<Enter>!<Enter>");
  app.load(showing({}), {{grid()}});
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.text("A$"), "a");
  EXPECT_EQ(app.text("B$"), "b");
  EXPECT_EQ(app.text("C$"), "c");
  EXPECT_EQ(app.text("D$"), "d!");
}

TEST(Dialog, FieldsThatCannotBeEditedArePassedOverWithTheSameKey) {
  format::ScreenBlock b = screen("Pass", 0, 0, 80, 25);
  b.fields = {field(2, 10, 5, 8, text_var(A)), field(1, 10, 6, 8, common::ExprBuilder().text("label").finish()),
              field(2, 10, 7, 8, text_var(B)), field(2, 10, 8, 8, common::ExprBuilder().text("fixed").finish()),
              field(2, 10, 9, 8, text_var(C))};
  // Down twice over the output and the unwritable input, Up back to B;
  // Enter on B passes the unwritable input on its way to C.
  ScreenApp app("a<Down>b<Down>c<Up>!<Enter><Enter>");
  app.load(showing({}), {{b}});
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.text("A$"), "a");
  EXPECT_EQ(app.text("B$"), " b !");
  EXPECT_EQ(app.text("C$"), "  c");
  EXPECT_EQ(app.row(8, 10, 8), "fixed   ");
}

TEST(Dialog, DownToANarrowerFieldPutsTheCursorOnItsLastColumn) {
  format::ScreenBlock b = screen("Two", 0, 0, 80, 25);
  b.fields = {field(2, 10, 5, 8, text_var(A)), field(2, 10, 6, 3, text_var(B))};
  ScreenApp app("<End><Down>Z<Enter>");
  app.load(showing({set_text(A, "abcdef"), set_text(B, "xyz")}), {{b}});
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.text("B$"), "xyZ");
}

TEST(Dialog, ARequiredFieldHoldsTabAndCtrlEnterTakesTheUserBack) {
  format::ScreenBlock b = screen("Req", 0, 0, 80, 25);
  b.fields = {field(2, 10, 5, 8, text_var(NAME)), field(2, 10, 6, 5, num_var(QTY), format::kFieldRequired)};
  // Ctrl-Enter on the name: the empty quantity is reported and made current;
  // Tab away from it is refused too; 5 and Ctrl-Enter end the dialog.
  ScreenApp app("a<C-Enter><Snap>x<Tab>y5<C-Enter>");
  app.load(showing({}), {{b}});
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.text("NAME$"), "a");
  EXPECT_EQ(app.number("QTY"), 5);
  std::vector<Frame> frames = app.frames();
  ASSERT_GE(frames.size(), 1u);
  EXPECT_EQ(frames[0][24], std::string(23, ' ') + "Required field has not been filled" + std::string(23, ' '));
  EXPECT_TRUE(has(frames[0], 6, "          XXXXX")) << frames[0][6];
  EXPECT_EQ(app.file_text("log.txt"),
            "-1 Required field has not been filled\n-1 Required field has not been filled\n");
}

TEST(Dialog, InvalidDatesAndTimesAreFieldErrors) {
  format::ScreenBlock b = screen("Dates", 0, 0, 80, 25);
  b.fields = {field(2, 10, 5, 10, text_var(WHEN), format::kValidationDate << 3),
              field(2, 10, 6, 8, text_var(AT), format::kValidationTime << 3),
              field(2, 10, 7, 10, text_var(STAMP), format::kValidationDate << 3)};
  // 13/45/1992 is refused and stays for correcting; midnight is no time;
  // an empty date field may be left.
  ScreenApp app("13/45/1992<Tab><Snap>x<Home>12/25<Tab>00:00:00<Tab>x<Home>08<Tab><Enter>");
  app.load(showing({}), {{b}});
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.text("WHEN$"), "12/25/1992");
  EXPECT_EQ(app.text("AT$"), "08:00:00");
  EXPECT_EQ(app.text("STAMP$"), "");
  std::vector<Frame> frames = app.frames();
  ASSERT_GE(frames.size(), 1u);
  EXPECT_TRUE(has(frames[0], 24, "Invalid date")) << frames[0][24];
  EXPECT_TRUE(has(frames[0], 5, "          XXXXXXXXXX")) << frames[0][5];
  EXPECT_EQ(app.file_text("log.txt"), "-1 Invalid date\n-1 Invalid time\n");
}

TEST(Dialog, ToggleCheckAndRadioKeys) {
  format::ScreenBlock b = screen("Kinds", 0, 0, 80, 25, {"", "", "", "", "", "", "", "", "", "", "", "", "",
                                               "", "", "", "", "", "", "", "    Alpha", "    Beta", "    Gamma"});
  format::ScreenFieldRecord toggle = field(3, 10, 5, 6, num_var(QTY));
  toggle.options = {"One", "Two", "Three"};
  format::ScreenFieldRecord radio = field(5, 0, 20, 3, num_var(SIZE));
  radio.height_m1 = 2;
  b.fields = {toggle, field(4, 10, 6, 3, text_var(NAME)), radio, field(2, 10, 8, 4, text_var(A))};
  // Toggle: Left wraps to Three, Space wraps to One, Backspace to Three.
  // Check: Space three times, Right moves on. Radio: a (already Alpha)
  // ends the interaction but stays; g selects Gamma; Down wraps to Alpha,
  // Up back; Left goes back to the check box, Tab twice to the last field.
  ScreenApp app("<Left> <BS><Snap><Tab>   <Right>ag<Down><Up><Snap><Left><Tab><Tab><Enter>");
  app.load(showing({}), {{b}});
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.number("QTY"), 2);
  EXPECT_EQ(app.text("NAME$"), "Y");
  EXPECT_EQ(app.number("SIZE"), 2);
  std::vector<Frame> frames = app.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(has(frames[0], 5, "          Three ")) << frames[0][5];
  EXPECT_TRUE(has(frames[1], 22, "(\u2022) Gamma")) << frames[1][22];
  EXPECT_TRUE(has(frames[1], 6, "[\u221A]")) << frames[1][6];
}

TEST(Dialog, AToggleWithoutOptionsEndsOnTheFirstKey) {
  format::ScreenBlock b = screen("Empty", 0, 0, 80, 25);
  b.fields = {field(3, 10, 5, 4, num_var(QTY)), field(2, 10, 6, 4, text_var(A))};
  ScreenApp app(" <Tab>z<Enter>");  // Space ends it like any other key and stays
  app.load(showing({set_number(QTY, 1)}), {{b}});
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.number("QTY"), 1);
  EXPECT_EQ(app.text("A$"), "z");
  EXPECT_EQ(app.row(5, 10, 4), "    ");
}

TEST(Dialog, AScreenOfOutputsIsOnlyShown) {
  format::ScreenBlock b = screen("Out", 0, 0, 20, 3, {"Total:"});
  b.fields = {field(1, 7, 0, 6, common::ExprBuilder().number(42).finish(), format::kFieldRightAlign)};
  ScreenApp app("");  // no key is read
  app.load(showing({}), {{b}});
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(app.row(0, 0, 13), "Total:     42");
}

// A database double that records what the screens store.
class FakeDatabase : public runtime::DatabaseService {
 public:
  bool select(double handle) override {
    selections.push_back(handle);
    current = static_cast<int>(handle);
    return handle >= 1 && handle <= 3;
  }
  int selected() const override { return current; }
  void restore_selection(int saved) override { current = saved; }
  double read_number(std::string_view) override { return price; }
  std::string read_text(std::string_view) override { return ""; }
  void replace(std::string_view name, double x) override { log += std::string(name) + "=" + common::number_text(x) + ";"; }
  void replace(std::string_view name, std::string_view s) override { log += std::string(name) + "='" + std::string(s) + "';"; }
  bool has_current_record() override { return true; }
  void close_all() override {}

  std::vector<double> selections;
  int current = 7;
  double price = 1.5;
  std::string log;
};

TEST(Dialog, DatabaseFieldsAreStoredThroughTheDatabase) {
  format::ScreenBlock b = screen("Db", 0, 0, 80, 25);
  format::ScreenFieldRecord price = field(2, 10, 5, 8, common::ExprBuilder().field(QTY, "PRICE", false).finish());
  price.decimals = 2;
  b.fields = {price, field(2, 10, 6, 8, common::ExprBuilder().field(0xFFFF, "NOTE", true).finish())};
  ScreenApp app("9.5<Tab>hi<Enter>");
  FakeDatabase db;
  app.app->rt.database = &db;
  app.load(showing({set_number(QTY, 2)}), {{b}});
  EXPECT_EQ(app.run(), 1);
  // Drawing never writes; each edit stores once with the handle's file
  // selected and the selection restored afterwards.
  EXPECT_EQ(db.log, "PRICE=9.5;NOTE='hi';");
  EXPECT_EQ(db.current, 7);
  app.app->rt.database = nullptr;
}

TEST(Dialog, ArrayElementsAreStoredThroughTheirReference) {
  format::ListingDescription d = variables();
  d.variables.push_back({"ARR$", 0x81, {3, 0, 0}, 0, 13});
  d.variables.push_back({"NUMS", 0x82, {3, 0, 0}, 0, 14});
  d.rules = {{"Main Program", 0, 0, {screen_line(format::ScreenMode::Dialog, 1)}}};
  format::ScreenBlock b = screen("Arr", 0, 0, 80, 25);
  b.fields = {field(2, 10, 5, 8, common::ExprBuilder().text_element(13, {common::ExprBuilder().number(2)}).finish()),
              field(2, 10, 6, 8, common::ExprBuilder().num_element(14, {common::ExprBuilder().number(1)}).finish())};
  ScreenApp app("abc<Tab>42<Enter>");
  app.load(d, {{b}});
  EXPECT_EQ(app.run(), 1);
  common::Variable* arr = app.app->rt.listing.find_variable("ARR$");
  common::Variable* nums = app.app->rt.listing.find_variable("NUMS");
  ASSERT_NE(arr, nullptr);
  ASSERT_NE(nums, nullptr);
  EXPECT_STREQ(app.app->rt.vars.text_element(*arr, 2), "abc");
  EXPECT_EQ(nums->numbers[1], 42);
  EXPECT_EQ(nums->numbers[0], 0);
}

}  // namespace
}  // namespace zolt::screens::testing
