// Interpreted versus compiled: every program here runs once under ZoltRT
// and once compiled by ZoltPC, with the same key script, and the two runs
// must show the same frames, log the same messages and end with the same
// status; their traces (ZOLT_TRACE) must agree line for line. The compiled
// program runs once more without a trace, which takes its untraced engine,
// and must show, log and end the same.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/test_process.hpp"
#include "tools/zsrc/assembler.hpp"

namespace zolt::compiler {
namespace {

using testing::ProcessResult;
using testing::read_file;
using testing::run_process;
using testing::TempDir;

const std::string kBin = ZOLT_BIN_DIR;

struct Outcome {
  int status = -1;
  std::string frames, log, trace;
};

struct Agreement : ::testing::Test {
  // Builds the application in two directories of its own, so that files it
  // writes in one run are not seen by the other.
  void build(std::string_view source, const std::string& compile_log = "") {
    zsrc::AssembleOutcome out = zsrc::assemble(source);
    ASSERT_TRUE(out.files.has_value()) << (out.errors.empty() ? "" : zsrc::format_error("app", out.errors[0]));
    for (const char* sub : {"rt", "pc", "plain"}) {
      std::filesystem::create_directory(dir / sub);
      std::string message;
      ASSERT_TRUE(zsrc::write_outputs(dir / sub + "/app", *out.files, message)) << message;
    }
    ProcessResult pc = run_process({kBin + "/ZoltPC", "app", "app"}, {{"ZOLT_KEYS", "<Enter>"}, {"ZOLT_LOG", dir / "compile.log"}},
                                   dir / "pc");
    ASSERT_EQ(pc.status, 0) << pc.out << pc.err;
    std::filesystem::copy_file(dir / "pc/app.exe", dir / "plain/app.exe", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(dir / "plain/app.exe", std::filesystem::perms::owner_all);
    // The programs here are sound: the compiler has nothing to report but
    // what a test expects.
    ASSERT_EQ(read_file(dir / "compile.log"), compile_log);
  }

  Outcome run(const std::vector<std::string>& argv, const std::string& sub, const std::string& keys,
              std::map<std::string, std::string> env, bool traced = true) {
    env["ZOLT_KEYS"] = keys;
    env["ZOLT_SCREEN"] = dir / (sub + ".frames");
    env["ZOLT_LOG"] = dir / (sub + ".log");
    if (traced) env["ZOLT_TRACE"] = dir / (sub + ".trace");
    ProcessResult r = run_process(argv, env, dir / sub);
    return {r.status, read_file(dir / (sub + ".frames")), read_file(dir / (sub + ".log")),
            read_file(dir / (sub + ".trace"))};
  }

  // Runs both forms with `keys` and checks that they agree; the outcome is
  // returned for checks of what the program did.
  Outcome agree(std::string_view source, const std::string& keys, std::map<std::string, std::string> env = {},
                const std::string& compile_log = "") {
    build(source, compile_log);
    if (HasFatalFailure()) return {};
    Outcome rt = run({kBin + "/ZoltRT", "app"}, "rt", keys, env);
    Outcome pc = run({dir / "pc/app.exe"}, "pc", keys, env);
    EXPECT_EQ(rt.status, pc.status);
    EXPECT_EQ(rt.log, pc.log);
    EXPECT_EQ(rt.frames, pc.frames);
    EXPECT_FALSE(rt.frames.empty());
    EXPECT_EQ(rt.trace, pc.trace);
    EXPECT_FALSE(rt.trace.empty());
    Outcome plain = run({dir / "plain/app.exe"}, "plain", keys, env, false);
    EXPECT_EQ(rt.status, plain.status);
    EXPECT_EQ(rt.log, plain.log);
    EXPECT_EQ(rt.frames, plain.frames);
    return rt;
  }

  // Row `row` (0-24) of frame `n` (0 first) of a run.
  static std::string row(const Outcome& o, int n, int row) {
    std::size_t at = 0;
    // A frame takes 26 lines, one more than its 25 rows, so row 10 of frame 1 starts after 1 * 26
    // + 10 = 36 line ends.
    for (int skip = 0; skip < n * 26 + row; ++skip) at = o.frames.find('\n', at) + 1;
    return o.frames.substr(at, o.frames.find('\n', at) - at);
  }

  TempDir dir;
};

// The printed values fix the precedence: 2 ^ 3 ^ 2 groups from the left, (2 ^ 3) ^ 2 = 64, and -2
// ^ 2 + 2 ^ -1 is -4 + 0.5 = -3.5, as ^ binds tighter than the minus in front. The third digit of
// 1110 says that 0.1 + 0.2 equals 0.3, which plain binary doubles would deny.
TEST_F(Agreement, ArithmeticAndPrecedence) {
  Outcome o = agree(R"(
number a, b, c, x
rule Main Program
  a := 2 + 3 * 4
  b := (2 + 3) * 4
  c := 2 ^ 3 ^ 2
  x := -2 ^ 2 + 2 ^ -1
  DISPLAY(STRING$(a, 0, 0) + ' ' + STRING$(b, 0, 0) + ' ' + STRING$(c, 0, 0) + ' ' + STRING$(x, 0, 0))
  DISPLAY(' ' + STRING$(10 - 4 - 3, 0, 0) + ' ' + STRING$(100 / 10 / 5, 0, 0) + ' ' + STRING$(7 - -2 * 3, 0, 0))
  DISPLAY(' ' + STRING$(1 < 2 & 3 > 2 | 0, 0, 0) + STRING$(!1 = 0, 0, 0) + STRING$(0.1 + 0.2 = 0.3, 0, 0) + STRING$(3 <> 3, 0, 0))
  DISPLAY(' ' + STRING$(MAX(1 + 2, 3 * 4), 0, 0) + ' ' + STRING$(ROUND(PI * 1000, 2), 0, 0) + ' ' + STRING$(MOD(17, 5), 0, 0))
  x := 1 / 0
  x := SQRT(-1)
  a > 13 | b = 20
  KBwait(0) = 0
end
)",
                    "<Snap><Enter><Enter>x");
  EXPECT_EQ(row(o, 0, 0).substr(0, 58), "14 20 64 -3.5 3 2 13 1110 12 3141.59 2                    ");
  EXPECT_EQ(o.log, "506 Divide by zero\n21 Math error : Parameter out of range in function SQRT\n");
}

// MID$ counts from 0: position 7 of Hello, World is the W. The 76 is 12 for the length, -1 from
// FIND and 65 for A. Comparison ignores letter case until EXACT(1): abc < ABD holds before it and
// abc > ABD after it. A false condition would end the block before the second DISPLAY, so its
// output shows that they all held.
TEST_F(Agreement, Strings) {
  Outcome o = agree(R"(
text s, t, u
number n
rule Main Program
  s := 'Hello' + ', ' + 'World'
  t := MID$(s, 7, 5) + LEFT$(s, 2) + RIGHT$(s, 3)
  u := UPPER$(t) + LOWER$('ABC') + TRIM$('  x  ', 0) + REPEAT$('-', 3)
  n := LENGTH(s) + FIND(s, 'World') + CODE('A')
  DISPLAY(s + '|' + t + '|' + u + '|' + STRING$(n, 0, 0))
  'abc' < 'ABD'
  EXACT(1)
  'abc' > 'ABD'
  s = 'hello, world' | s <> 'x'
  DISPLAY('|' + IIF$(s = 'Hello, World', 'same', 'differ') + '|' + CHAR$(65) + STRING$(3.14159, 8, 3))
  KBwait(0) = 0
end
)",
                    "<Snap>x");
  EXPECT_EQ(row(o, 0, 0).substr(0, 66), "Hello, World|WorldHerld|WORLDHERLDabcx---|76|same|A   3.142       ");
}

// Fill stores i * 10 + j. The 73 is 30 + 23 + 20: ARsum and ARmax over 0 to 2 see 0, 10 and 20,
// the elements whose second subscript is 0, and grid[2, 3] is 23. The first subscript ends at 2,
// so storing to grid[3, 0] and reading it back log one bounds error each, and the read gives 0.
// INIT resets the variables, hence the final 0 and the empty names[1].
TEST_F(Agreement, ArraysWholeAndByElement) {
  Outcome o = agree(R"(
number grid[3, 4], i, j, total, cube[2, 2, 2]
text names[3]
rule Main Program
  call Fill all
  total := ARsum(grid[], 0, 2) + grid[2, 3] + ARmax(grid[], 0, 2)
  names[0] := 'a'
  names[1] := names[0] + 'b'
  names[2] := names[1] + names[0]
  cube[1, 1, 1] := 8
  cube[0, 1, 1] := cube[1, 1, 1] / 2
  DISPLAY(STRING$(total, 0, 0) + ' ' + names[2] + ' ' + STRING$(cube[0, 1, 1] + cube[1, 0, 0], 0, 0))
  grid[3, 0] := 5
  DISPLAY(' ' + STRING$(grid[3, 0], 0, 0) + STRING$(ARsize(grid[], 1), 0, 0))
  INIT
  DISPLAY(' ' + STRING$(grid[2, 3], 0, 0) + names[1] + '.')
  KBwait(0) = 0
end
rule Fill all
  repeat Fill

  TRUE
end
rule Fill
  i < 3
  grid[i, j] := i * 10 + j
  j := j + 1
  call Next row
end
rule Next row
  j = 4
  i := i + 1
  j := 0

  TRUE
end
)",
                    "<Enter><Enter><Snap>x");
  EXPECT_EQ(row(o, 0, 0).substr(0, 30), "73 aba 4 03 0.                ");
  EXPECT_EQ(o.log, "500 Array bounds overflow\n500 Array bounds overflow\n");
}

// Step succeeds until n is 3, and its failure ends the repeat. Restarts runs again until m < 4
// fails at m = 4, then its second block succeeds. k ends at 2: the remembered Counted runs once
// for two calls, and once more after do-not-remember. In Two blocks n = 0 fails before the
// DISPLAY, so the second block takes over and first is not shown.
TEST_F(Agreement, CallsOfEveryForm) {
  Outcome o = agree(R"(
number n, m, k
rule Main Program
  call Count to three
  not Fails
  not Is five
  call Restarts
  forget Counted
  remember Counted
  call Counted
  call Counted
  do-not-remember Counted
  call Counted
  DISPLAY(STRING$(n, 0, 0) + ' ' + STRING$(m, 0, 0) + ' ' + STRING$(k, 0, 0))
  call Two blocks
  KBwait(0) = 0
end
rule Count to three
  repeat Step

  TRUE
end
rule Step
  n < 3
  n := n + 1
end
rule Fails
  FALSE
end
rule Is five
  n = 5
end
rule Restarts
  m := m + 1
  m < 4
  restart Restarts

  m >= 4
end
rule Counted
  k := k + 1
end
rule Two blocks
  n = 0
  DISPLAY(' first')

  n = 3
  DISPLAY(' second')
end
)",
                    "<Snap>x");
  EXPECT_EQ(row(o, 0, 0).substr(0, 20), "3 4 2 second        ");
}

TEST_F(Agreement, NumericLinesWithTheirErrorsAndRestartsFromADeeperRule) {
  // Numeric lines of every operand form, dividing by zero in the middle of
  // an assignment and of a condition; a restart of the calling rule from
  // the rule it called; a rule ending on a not-call.
  Outcome o = agree(R"(
number a, b, c, d, e, i
rule Main Program
  a := 7
  b := a / 0 + 1
  c := (a - 1) / (b - 1) * 2 - -a
  d := 2 ^ 0.5 * 0 + (a > 6 & b <> 1 | !c)
  a / 0 < 1
  call Outer
  not Ends false
  e := i * 10 + e
  DISPLAY(STRING$(a, 0, 0) + ' ' + STRING$(b, 0, 0) + ' ' + STRING$(c, 0, 0) + ' ' + STRING$(d, 0, 0) + ' ' + STRING$(e, 0, 0))
  KBread > 0
end
rule Outer
  i := i + 1
  call Inner
end
rule Inner
  i < 3
  restart Outer

  i >= 3
end
rule Ends false
  i = 3
  not Is three
end
rule Is three
  i = 3
end
)",
                    "<Enter><Enter><Enter><Snap>x");
  EXPECT_NE(o.frames.find("\n7 1 7 0 30 "), std::string::npos);
  EXPECT_EQ(o.log, "506 Divide by zero\n506 Divide by zero\n506 Divide by zero\n");
}

TEST_F(Agreement, TextFunctionsOnTheirEdgesInsideLargerExpressions) {
  // Parts past the ends, counts that saturate, the low byte of a code,
  // CHAR$(0), a joined text cut to what the stack holds and again to what a
  // variable holds, a text assigned from parts of itself, comparisons in
  // both case modes, and MOD by zero in the middle of a text.
  const std::string xs(200, 'x'), ys(100, 'y');
  Outcome o = agree(R"(
text s, t, u, long
number n, m
rule Main Program
  s := 'Hello' + ', ' + 'World'
  t := MID$(s, 7, 5) + LEFT$(s, 2) + RIGHT$(s, 3) + MID$(s, 40, 2) + LEFT$(s, -1)
  u := CHAR$(65 + MOD(17, 0)) + CHAR$(0) + CHAR$(321) + RIGHT$(s, 99)
  s := LEFT$(s, 4) + s
  long := ')" + xs + "' + '" + ys + R"('
  n := LENGTH(')" + xs + "' + '" + ys + R"(') * 1000 + LENGTH(long) + CODE('') + MAX(2, 3) * MIN(4, 5) + DIV(17, 5)
  m := 'abc' < 'ABD'
  EXACT(1)
  m := m * 10 + ('abc' < 'ABD') + (LENGTH(t) >= 12)
  LENGTH(s) > 3 & t <> u
  DISPLAY(s + '|' + t + '|' + u + '|' + STRING$(n, 0, 0) + '|' + STRING$(m, 0, 0))
  KBread > 0
end
)",
                    "<Enter><Snap>x");
  EXPECT_EQ(o.log, "506 Divide by zero\n");
  EXPECT_NE(o.frames.find("|256095|"), std::string::npos) << o.frames.substr(0, 400);
}

TEST_F(Agreement, RememberedResultsAndTheTrueFalseQuestion) {
  // A rule without lines is asked; in remember mode only once. The answers
  // are typed, chosen with the arrows and taken with Enter.
  Outcome o = agree(R"(
number asked
rule Main Program
  remember Is it raining
  call Is it raining
  call Is it raining
  not Take an umbrella
  call Check
  call Check
  CLS
  DISPLAY(STRING$(asked, 0, 0))
  KBread > 0
end
rule Check [remember]
  asked := asked + 1
end
)",
                    "<Snap>y<Snap><Down><Enter><Snap>x");
  EXPECT_NE(row(o, 0, 10).find("Is it raining"), std::string::npos);
  EXPECT_NE(row(o, 1, 10).find("Take an umbrella"), std::string::npos);
  // The counter is 1 after two calls, because Check is marked remember.
  EXPECT_EQ(row(o, 2, 0).substr(0, 2), "1 ");
}

TEST_F(Agreement, ARememberedResultPresetOnARuleWithoutLines) {
  // The listing gives Sunny a remembered true: the first call takes it
  // without asking; after forget the question is asked, with the name.
  Outcome o = agree(R"(
number a
rule Main Program
  call Sunny
  a := 1
  forget Sunny
  call Sunny
  a := a + 1
  CLS
  DISPLAY(STRING$(a, 0, 0))
  KBread > 0
end
rule Sunny [remember true]
end
)",
                    "<Snap>y<Snap>x");
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(row(o, 0, 10).find("Sunny"), std::string::npos);
  EXPECT_EQ(row(o, 1, 0).substr(0, 2), "2 ");
}

TEST_F(Agreement, FieldsStartingWithAParenthesisOrALayoutTokenStoreIntoTheirVariable) {
  Outcome o = agree(R"(
number x, y
text s
rule Main Program
  dialog Form
  CLS
  DISPLAY(STRING$(x, 0, 0) + '|' + STRING$(y, 0, 0) + '|' + s + '|')
  KBread > 0
end
screen Form
  at 0 5
  image
  |x:       |
  |y:       |
  |s:       |
  input at 3 5 size 6 1 : (x)
  input at 3 6 size 6 1 : %24 y
  input at 3 7 size 6 1 : %25 (s)
end
)",
                    "42<Tab>7<Tab>ab<Enter><Snap>x");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(row(o, 0, 0).substr(0, 10), "42|7|ab|  ");
}

TEST_F(Agreement, LoadscrInsideALargerExpressionKeepsTheValuesAroundIt) {
  // The screen's fields are evaluated while the line's own values and
  // operators wait: they are all there when LOADSCR returns.
  Outcome o = agree(R"(
number x, n
rule Main Program
  n := 5
  x := n * 10 + LOADSCR('Show', 2, 1) + 100
  DISPLAY(STRING$(x, 0, 0))
  KBread > 0
end
screen Show
  at 0 5
  image
  |n is      |
  output at 5 5 size 4 1 : STRING$(n + 1, 0, 0)
end
)",
                    "<Snap>x");
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.frames.find("n is 6"), std::string::npos) << o.frames.substr(0, 900);
  EXPECT_EQ(row(o, 0, 0).substr(0, 4), "151 ");
}

// A rule without lines is asked as a question, the entry rule included, so its name appears on the
// screen. The first Esc brings up the prompt in row 24 and the second ends the program with status
// 0.
TEST_F(Agreement, EmptyEntryRuleAndTheEscPrompt) {
  Outcome o = agree("rule Main Program\nend\n", "<Snap><Esc><Snap><Esc>");
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(row(o, 0, 10).find("Main Program"), std::string::npos);
  EXPECT_NE(row(o, 1, 24).find("Press <ESC> to terminate"), std::string::npos);
}

TEST_F(Agreement, QuitScriptEndAndRuleStackOverflow) {
  EXPECT_EQ(agree("rule Main Program\n  QUIT\nend\n", "").status, 1);
  // With an empty key script KBread has nothing to read, and the run ends with status 66.
  EXPECT_EQ(agree("rule Main Program\n  KBread > 0\nend\n", "").status, 66);
  Outcome o = agree("rule Main Program\n  call Main Program\nend\n", "<Enter>");
  EXPECT_EQ(o.log, "512 Rule stack overflow\n");
}

// Field positions count from the corner of the whole screen, not of the image: Order starts at row
// 4, so the Name input in its second line is at row 5. The rule goes on to LOADSCR only if the
// menu left choice at 1.
const char* const kOrderForm = R"(
text name, colour, sizes[3]
number amount, paid, size, choice, qty[3], i
rule Main Program
  help Keys
  sizes[0] := 'S'
  sizes[1] := 'M'
  sizes[2] := 'L'
  dialog Order
  show Summary
  menu Choose
  choice = 1
  LOADSCR('Summary', 2, 1)
end
screen Order
  at 10 4
  image
  |╔══════════════════════════════════════╗|
  |║ Name:                                ║|
  |║ Amount:                              ║|
  |║ Paid:                                ║|
  |║ Size:        Small                   ║|
  |║              Large                   ║|
  |║ Colour:                              ║|
  |║ Quantities:                          ║|
  |╚══════════════════════════════════════╝|
  colours white on blue
  input at 22 5 size 12 1 normal black on cyan required : name
  input at 22 6 size 8 1 decimals 2 right : amount
  check at 22 7 size 3 1 : paid
  radio at 22 8 size 3 2 : size
  toggle at 22 10 size 6 1 options 'Red' 'Green' 'Blue' : colour
  input at 22 11 size 3 1 right : qty[0]
  input at 26 11 size 3 1 right : qty[1]
  input at 30 11 size 3 1 right : qty[2]
end
screen Summary
  at 10 14
  image
  |┌──────────────────────────────────────┐|
  |│                                      │|
  |│                                      │|
  |└──────────────────────────────────────┘|
  output at 12 15 size 30 1 : UPPER$(name) + ' pays ' + STRING$(amount * (1 + paid), 0, 2)
  output at 12 16 size 30 1 : colour + '/' + sizes[size] + '/' + STRING$(ARsum(qty[], 0, 2), 0, 0)
end
screen Choose
  at 50 2
  image
  |┌────────┐|
  |│ First  │|
  |│ Second │|
  |└────────┘|
  menu at 50 2 : choice
  marea at 51 3 size 8 1 selected black on cyan
  marea at 51 4 size 8 1 selected black on cyan
end
screen Keys
  at 20 10
  image
  |┌──── Help ────┐|
  |│ Tab moves on │|
  |└──────────────┘|
  colours yellow on red
end
)";

TEST_F(Agreement, ScreensWithDialogsMenusAndHelp) {
  // Enter on the empty required name is refused; F1 shows the help screen
  // over the dialog; every kind of field is edited.
  Outcome o = agree(kOrderForm,
                    "<Enter><Enter><F1><Snap> Ann<Tab>7.5<Tab> <Tab><Down><Tab> <Tab>1<Tab>2<Tab>3<Enter>"
                    "<Snap>x<Down><Snap><Enter><Snap><Enter>");
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.frames.find("Tab moves on"), std::string::npos);
  // The checked paid box counts as 1, so the sum is 7.5 * (1 + 1) = 15.
  EXPECT_NE(row(o, 1, 15).find("ANN pays 15 "), std::string::npos) << row(o, 1, 15);
  // One press of the space bar moves the toggle from Red to Green, Down picks size 1, which is M,
  // and the quantities add up to 1 + 2 + 3 = 6.
  EXPECT_NE(row(o, 1, 16).find("Green/M/6 "), std::string::npos) << row(o, 1, 16);
}

TEST_F(Agreement, LoadChainsToAListing) {
  // A compiled program that loads a listing runs it as ZoltRT would.
  zsrc::AssembleOutcome next = zsrc::assemble(R"(
text t
rule Main Program
  t := 'second ' + STRING$(LENGTH('abc'), 0, 0)
  DISPLAY(t)
  KBread > 0
end
)");
  ASSERT_TRUE(next.files.has_value());
  std::string message;
  for (const char* sub : {"rt", "pc", "plain"}) {
    std::filesystem::create_directories(dir / sub);
    ASSERT_TRUE(zsrc::write_outputs(dir / sub + "/next", *next.files, message)) << message;
  }
  Outcome o = agree("rule Main Program\n  DISPLAY('first ')\n  LOAD('next')\nend\n", "<Snap>x");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(row(o, 0, 0).substr(0, 14), "first second 3");
}

// The key script follows the demo step by step, so a change to its menu or forms calls for new
// keys.
TEST_F(Agreement, TheDemoApplication) {
  // The bundled demo: the menu, a round of the number game, the loan form
  // with the help screen, and the way out through the Esc prompt.
  Outcome o = agree(read_file(std::string(ZOLT_SOURCE_DIR) + "/demo/demo.zsrc"),
                    "x<Enter>x<Down><Down><Enter><Snap>x<Down><Enter><Tab>4.5<Tab>15<F1><Snap>x<Enter><Snap>x<Esc><Esc>");
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.frames.find("Got it! Your number is  50"), std::string::npos);
  EXPECT_NE(o.frames.find("Monthly payment"), std::string::npos);
  EXPECT_NE(o.frames.find("Keys of the Zolt demo"), std::string::npos);
}

// An arrow with no handle means the selected database, and h-> names one by its handle. After
// DBusedbf('other') the bare ->CODE$ is in other while h->PRICE still reaches stock, 12.5 * 2 =
// 25. The dialog edits the selected record in place: price 7.25, then name JONES, so x is 7.25 + 1
// = 8.25.
TEST_F(Agreement, DatabaseFieldsInExpressionsAssignmentsAndDialogs) {
  Outcome o = agree(R"(
number h, h2, x
text t, names[3], types[3]
number widths[3], decs[3]
rule Main Program
  names[0] := 'NAME'
  types[0] := 'C'
  widths[0] := 10
  names[1] := 'PRICE'
  types[1] := 'N'
  widths[1] := 8
  decs[1] := 2
  DBmkdbf('stock', 2, names[], types[], widths[], decs[])
  h := DBusedbf('stock')
  DBappend
  ->NAME$ := 'SMITH'
  ->PRICE := 12.5
  names[0] := 'CODE'
  widths[0] := 4
  DBmkdbf('other', 1, names[], types[], widths[], decs[])
  h2 := DBusedbf('other')
  DBappend
  ->CODE$ := 'AB'
  h->PRICE := h->PRICE * 2
  DISPLAY(h->NAME$ + ' ' + ->CODE$ + ' ' + STRING$(h->PRICE, 0, 2) + ' ' + STRING$(DBrecno, 0, 0))
  DBseldbf(h)
  dialog Entry
  x := ->PRICE + 1
  DISPLAY(' ' + ->NAME$ + STRING$(x, 0, 2) + h2->CODE$ + DBrstr$('PRICE'))
  DBclosedbf
  ERwatch(0)
  t := '[' + h->NAME$ + ']'
  DISPLAY(t)
  KBread > 0
end
screen Entry
  at 0 5
  image
  |Name:             |
  |Price:            |
  input at 7 5 size 10 1 : ->NAME$
  input at 7 6 size 8 1 decimals 2 right : ->PRICE
end
)",
                    "<Tab>1<BS><BS><BS>7.25<S-Tab><BS><BS><BS><BS><BS>JONES<Enter><Enter><Snap>x");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(row(o, 0, 0).substr(0, 40), "SMITH AB 25 1 JONES8.25AB7.25[]         ");
  // Reading through h after DBclosedbf logs the bad handle and the unknown field, and gives an
  // empty text, which prints as [].
  EXPECT_EQ(o.log, "513 Invalid database file handle\n736 Error: Unknown field name : \" NAME \"\n");
}

TEST_F(Agreement, ScreenLinesWithoutAScreen) {
  // An unused block and a number past the last block show nothing and
  // still run their mode; the named screens keep their own.
  Outcome o = agree(R"(
rule Main Program
  show @2
  dialog @7
  help @2
  show @3
end
screen One
  image
  |one|
end
unused
  size 90
end
screen Three
  at 5 5
  image
  |three|
end
)",
                    "a<Snap>b");
  EXPECT_EQ(o.status, 0);
  // Blocks count from 1 and the unused one has its number, so @3 is Three.
  EXPECT_EQ(row(o, 1, 5).substr(5, 5), "three");
}

// The compiler logs the same message and still succeeds, so it is passed as the expected compile
// log. Both runs stop at the raw line, before the second DISPLAY.
TEST_F(Agreement, AnUnsupportedLineStopsBothAlike) {
  Outcome o = agree("rule Main Program\n  DISPLAY('before')\n  [0x0005] raw 01 02\n  DISPLAY('after')\nend\n",
                    "<Snap><Enter>", {}, "-1 Unsupported line type 5\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.log, "-1 Unsupported line type 5\n");
  EXPECT_EQ(row(o, 0, 0).substr(0, 11), "before     ");
}

TEST_F(Agreement, CountrySettingsComeFromTheEnvironment) {
  Outcome o = agree(R"(
number d
rule Main Program
  d := DTdatevalue('25.12.1992')
  DISPLAY(DTdate$(d) + ' ' + DTday$(d) + ' ' + DTtime$(0.75) + ' ' + STRING$(DTyearno(d + 7), 0, 0))
  KBread > 0
end
)",
                    "<Snap>x", {{"ZOLT_DATE", "DMY.-"}});
  // The comparison ends at the first letter of the weekday; the rest of the line is covered by the
  // agreement of the two runs.
  EXPECT_EQ(row(o, 0, 0).substr(0, 12), "25.12.1992 F");
}

}  // namespace
}  // namespace zolt::compiler
