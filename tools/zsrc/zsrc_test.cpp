/*
 * Checks assemble and disassemble in process, without running the programs. The SourceForm tests
 * assemble small sources and compare the result with bytes that the format writers make from a
 * description built by hand, or with the error text. The RoundTrip tests go from bytes to source
 * and back and demand the same bytes, for assembled files as well as for streams built to be odd;
 * the last of them checks refusals. Expected operands are built with ExprBuilder, which names
 * variables by slot and not by order of declaration.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "format/builtin_table.hpp"
#include "common/expr_builder.hpp"
#include "format/listing_writer.hpp"
#include "format/screen_file_writer.hpp"
#include "common/listing.hpp"
#include "common/machine.hpp"
#include "common/screen_file.hpp"
#include "tools/zsrc/assembler.hpp"

namespace zolt::zsrc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reports each error as a non-fatal failure and then hands back empty files, so a caller goes on
// to its comparisons instead of reading an empty optional.
AssembledFiles assembled(std::string_view source) {
  AssembleOutcome r = assemble(source);
  for (const SourceError& e : r.errors) ADD_FAILURE() << format_error("src", e);
  return r.files.value_or(AssembledFiles{});
}

// Joins all errors in the order reported, one to a line, under the file name f. An empty result
// means that the source has no error; warnings are not looked at.
std::string errors_of(std::string_view source) {
  std::string out;
  for (const SourceError& e : assemble(source).errors) out += format_error("f", e) + "\n";
  return out;
}

// The name must be in the built-in table, because the result of the lookup is dereferenced at
// once.
int builtin(std::string_view name) { return *format::find_builtin(name); }

// The rule "Main Program" holding these lines, after the declarations.
std::string program(std::string_view decls, std::string_view lines) {
  return std::string(decls) + "\nrule Main Program\n" + std::string(lines) + "\nend\n";
}

// One source with a line for most forms a rule may hold, compared as a whole listing. The raw
// string starts with a line break, which the assembler skips as an empty line.
TEST(SourceForm, RuleLinesAssembleToTheirTokens) {
  std::string src = R"(
strings 'first' 'second'
number i
text name$ slot 3
number grid[3, 4]
text words[5] carried 0x1234
listing reserved 0x0102

rule Main Program [remember true number 9]
  i := i + 1
  name$ := 'It''s ' + UPPER$(name$)
  grid[1, i] := -2 ^ 2 * 300 + 70000 + 4294967296 + 1.50
  MAX(ARsum(grid[], 0, 1), PI) > ->PRICE & i->NAME$ = words[0]

  not Helper
  repeat Helper
  restart Main Program
  forget Helper
  remember Helper
  do-not-remember Helper
  call Open question
  %24 i := %25 %lit8(5, 'five') + %litd(0.5, '.50')
end

rule Helper
  ? NOT(i)
end
)";
  AssembledFiles f = assembled(src);

  // The description states what the source leaves to the assembler: slots, rule numbers, array
  // kinds and block classes. An array adds 0x80 to the kind of its elements, so number 2 becomes
  // 0x82 and text 1 becomes 0x81.
  format::ListingDescription d;
  d.reserved = 0x0102;
  add_strings(d, {"first", "second"});
  // Slots: name$ takes 3, the others the lowest free ones in order.
  d.variables = {{"i", 2, {}, 0, 0}, {"name$", 1, {}, 0, 3}, {"grid", 0x82, {3, 4, 0}, 0, 1},
                 {"words", 0x81, {5, 0, 0}, 0x1234, 2}};
  // The 9 comes from "number 9" in the brackets. A rule without that word gets its position
  // counted from 0, as Helper gets 1. Calls use the position and not this number, which is why the
  // restart line below names rule 0.
  format::ListingRule main{"Main Program", 9, format::kRuleRemember | format::kRuleKnownTrue, {}};
  auto& L = main.lines;
  // The operands name slots: name$ is declared second but asked for slot 3, so it is text_var(3),
  // while grid and words move up to slots 1 and 2. The doubled quote in 'It''s ' is stored as a
  // single one.
  L.push_back(format::assignment_line(common::ExprBuilder().num_var(0).assign().num_var(0).op(format::Tok::Plus).number(1).finish()));
  L.push_back(format::assignment_line(common::ExprBuilder()
                                  .text_var(3)
                                  .assign()
                                  .text("It's ")
                                  .op(format::Tok::Plus)
                                  .call("UPPER$", {common::ExprBuilder().text_var(3)})
                                  .finish()));
  // A leading minus becomes a Negate token in front of its operand, not a negative literal. The
  // literals grow from 2 to 4294967296 to cover different sizes, and 1.50 keeps its written text
  // beside the value 1.5.
  L.push_back(format::assignment_line(common::ExprBuilder()
                                  .num_element(1, {common::ExprBuilder().number(1), common::ExprBuilder().num_var(0)})
                                  .assign()
                                  .op(format::Tok::Negate)
                                  .number(2)
                                  .op(format::Tok::Power)
                                  .number(2)
                                  .op(format::Tok::Multiply)
                                  .number(300)
                                  .op(format::Tok::Plus)
                                  .number(70000)
                                  .op(format::Tok::Plus)
                                  .number(4294967296.0)
                                  .op(format::Tok::Plus)
                                  .number(1.5, "1.50")
                                  .finish()));
  // An arrow without a file before it means the selected file, and i->NAME$ takes the file from
  // the variable in slot 0. The $ of a field is not part of the stored name; it only sets the text
  // flag. PI takes no arguments and is written as a bare call.
  L.push_back(format::condition_line(
      common::ExprBuilder()
          .call("MAX", {common::ExprBuilder().call("ARsum", {common::ExprBuilder().whole_array(1, false), common::ExprBuilder().number(0),
                                                     common::ExprBuilder().number(1)}),
                        common::ExprBuilder().bare_call(builtin("PI"))})
          .op(format::Tok::Greater)
          .field(format::kSelectedFile, "PRICE", false)
          .op(format::Tok::And)
          .field(0, "NAME", true)
          .op(format::Tok::Equal)
          .text_element(2, {common::ExprBuilder().number(0)})
          .finish()));
  // An empty source line inside a rule is kept as a blank line of the listing, so it counts in the
  // comparison.
  L.push_back(format::blank_line());
  for (format::CallForm form : {format::CallForm::Not, format::CallForm::Repeat}) L.push_back(call_line(form, 1));
  L.push_back(call_line(format::CallForm::Restart, 0));
  for (format::CallForm form : {format::CallForm::Forget, format::CallForm::Remember, format::CallForm::DoNotRemember}) L.push_back(call_line(form, 1));
  L.push_back(call_line(format::CallForm::Call, 2));  // only called: appended as an open question
  // %24 and %25 insert the two layout tokens. The %lit forms fix the storage of a number and give
  // its display text separately, so 5 may be shown as 'five'; a plain literal could not state that
  // pair.
  L.push_back(format::assignment_line(common::ExprBuilder()
                                  .op(format::Tok::Layout)
                                  .num_var(0)
                                  .assign()
                                  .op(format::Tok::Layout2)
                                  .number8(5, "five")
                                  .op(format::Tok::Plus)
                                  .number_double(0.5, ".50")
                                  .finish()));
  // Sets the class bits in the type words of the lines. It has to run after the last line is added
  // and before main is copied into d.rules, or the expected listing would lack them.
  assign_block_classes(L);
  // The ? before NOT(i) only marks the line as a condition and leaves no token in the operand.
  format::ListingRule helper{"Helper", 1, 0, {format::condition_line(common::ExprBuilder().call("NOT", {common::ExprBuilder().num_var(0)}).finish())}};
  assign_block_classes(helper.lines);
  d.rules = {main, helper, {"Open question", 2, 0, {}}};
  EXPECT_EQ(f.listing, write_listing(d));
  // A source without screen blocks yields no screen bytes at all, not an empty directory.
  EXPECT_TRUE(f.screens.empty());
}

// Source text is UTF-8 and is stored with one byte for each character. The byte order mark at the
// start is skipped and gives no byte in either file.
TEST(SourceForm, TextsAreCodePage437) {
  // Glyphs, the NUL glyph in an image, look-alike letters, a doubled quote, and a byte order mark.
  AssembledFiles f = assembled("\xEF\xBB\xBFtext t\nrule R\n  t := '\u2591\u263A\u03B2''\u00FF'\nend\n"
                               "screen S\n  image\n  |\u2400\u00A0|\nend\n");
  format::ListingDescription d;
  d.variables = {{"t", 1, {}, 0, 0}};
  // The Greek beta U+03B2 lands on 0xE1, the code page's sharp s, because the two glyphs look
  // alike. The other characters map to 0xB0, 0x01 and 0x98, and the doubled quote between them to
  // a single one.
  format::ListingRule r{"R", 0, 0, {format::assignment_line(common::ExprBuilder().text_var(0).assign().text("\xB0\x01\xE1'\x98").finish())}};
  assign_block_classes(r.lines);
  d.rules = {r};
  EXPECT_EQ(f.listing, write_listing(d));
  format::ScreenFileDescription s;
  format::ScreenBlock b;
  b.name = "S";
  b.image.width = 2;
  // U+2400 is the source's way to write a cell with byte 0, and the no-break space stands for
  // 0xFF, so neither is confused with an ordinary blank.
  b.image.chars = {0x00, 0xFF};
  // An image without a colours section gets attribute 0x07 in every cell.
  b.image.attrs = {0x07, 0x07};
  s.blocks = {b};
  EXPECT_EQ(f.screens, write_screen_file(s));
}

// A type word in brackets is stored as it stands, and raw operands mix hexadecimal bytes with
// quoted text: 01 02 'ab' gives four bytes.
TEST(SourceForm, TypeWordsAndRawOperandsAreTakenAsWritten) {
  AssembledFiles f = assembled(program("number x", "  [0x1C05] raw 01 02 'ab'\n  [0x0020]\n  raw := 1C 00 00\n  [0x0106] x > 1"));
  format::ListingRule r{"Main Program", 0, 0, {}};
  r.lines = {{0x1C05, 0, {1, 2, 'a', 'b'}}, {0x0020, 0, {}}, format::assignment_line({0x1C, 0, 0}),
             {0x0106, 0, common::ExprBuilder().num_var(0).op(format::Tok::Greater).number(1).finish()}};
  // Only the third line has no type word in the source, so only it receives a computed class, here
  // 3 << 13 = 0x6000. The class is added by hand because assign_block_classes works on all lines,
  // and the other three must keep the words they were given.
  r.lines[2].type |= 3 << 13;
  format::ListingDescription d;
  d.variables = {{"x", 2, {}, 0, 0}};
  d.rules = {r};
  EXPECT_EQ(f.listing, write_listing(d));
}

// The column points at what is wrong and not at the start of the line: the operator for operands
// that do not match (the + in column 11 of t = 'a' + 1), the function name for a bad argument, and
// the place after the last token when a value is missing.
TEST(SourceForm, ErrorsCarryLineAndColumn) {
  struct Case {
    // expected holds the complete output, line break included, so a case also fails when a second
    // error follows from the first.
    std::string decls, lines, expected;
  } cases[] = {
      {"number n", "  n := foo + 1", "f:3:8: unknown variable foo\n"},
      {"number n", "  n := bar(1)", "f:3:8: unknown function bar\n"},
      {"number n", "  n := ABS(1, 2)", "f:3:8: ABS takes 1 argument, not 2\n"},
      {"number n", "  n := MID$('abc', 1) ", "f:3:8: MID$ takes 3 arguments, not 2\n"},
      {"number n", "  n := PI(1)", "f:3:8: PI takes 0 arguments, not 1\n"},
      {"number n", "  n := ABS", "f:3:8: ABS takes 1 argument\n"},
      {"number n\ntext t", "  n := t", "f:4:8: a text cannot be assigned to a numeric target\n"},
      {"number n\ntext t", "  t := n * 2", "f:4:8: a number cannot be assigned to a text target\n"},
      {"text t", "  t = 'a' + 1", "f:3:11: '+' needs two numbers or two texts, not a text and a number\n"},
      {"number n", "  LEFT$(n, 2) = 'a'", "f:3:3: argument 1 of LEFT$ must be a text, not a number\n"},
      {"text t", "  ABS(t) > 0", "f:3:3: argument 1 of ABS must be a number, not a text\n"},
      {"number a[3]", "  ARsum(a, 0, 1) > 0", "f:3:9: a is an array: write a[...] for an element or a[] for all of it\n"},
      {"text w[3]", "  ARsum(w[], 0, 1) > 0", "f:3:3: argument 1 of ARsum must be a numeric array, not a text array\n"},
      {"number n", "  ARsum(1, 0, 1) > 0", "f:3:3: argument 1 of ARsum must be a whole array such as A[], not a number\n"},
      {"number a[3, 4]", "  a[1] > 0", "f:3:4: a has 2 dimensions, not 1 subscript\n"},
      {"number n", "  n[1] > 0", "f:3:3: n is not an array\n"},
      {"number a[3]", "  a[] > 0", "f:3:7: '>' cannot work on a whole array\n"},
      {"number a[3]", "  a[] := 1", "f:3:3: a whole array cannot be assigned; assign its elements\n"},
      {"text t", "  t", "f:3:3: a condition must be a number, not a text\n"},
      {"", "  ! 'a' = 'b'", "f:3:3: '!' needs a number, not a text\n"},
      {"number n", "  n := (1 + 2", "f:3:14: expected ')'\n"},
      {"number n", "  n := 1 +", "f:3:11: expected a value at the end of the expression\n"},
      {"number n", "  n := 1 2", "f:3:10: expected an operator\n"},
      {"number n", "  n := 1 := 2", "f:3:10: only one ':=' is allowed\n"},
      {"number n", "  n := 'abc", "f:3:8: text not closed: a quote is missing\n"},
      {"number n", "  n := %9", "f:3:8: %9 is not a skipped token: only layout and unused codes may be inserted\n"},
      {"number n", "  %25 n := 1", "f:3:3: only the layout token %24 may come before the target of an assignment\n"},
      {"number n", "  dialog Nowhere", "f:3:10: unknown screen 'Nowhere'\n"},
      {"number n\nnumber N", "", "f:2:8: variable N is declared twice\n"},
      {"number n slot 1", "", "f:1:8: slot 1 is out of range: with 1 variables the slots are 0 to 0\n"},
      {"number a[1, 2, 3, 4]", "", "f:1:18: an array has at most three dimensions\n"},
      {"number n", "  n := 1e999", "f:3:8: number out of range\n"},
      {"number n", "  n := 12ab", "f:3:8: malformed number\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(errors_of(program(c.decls, c.lines)), c.expected) << c.lines;
  // A missing end is reported at the rule that lacks it, not at the end of the file where it is
  // noticed.
  EXPECT_EQ(errors_of("rule A\n  1 > 0\n"), "f:1:1: rule 'A' has no 'end'\n");
  // Rule names are compared without regard to case. The error points at the name of the second
  // definition.
  EXPECT_EQ(errors_of("rule A\nend\nrule a\nend\n"), "f:3:6: rule 'a' is defined twice\n");
  EXPECT_EQ(errors_of("bogus 1\n"),
            "f:1:1: expected a declaration (number, text), strings, listing, rule, screen, unused or raw-block\n");
}

// Kinds are checked in the order in which operators run, not in the order in which they are read.
// In 'a' = t + 1 the + runs first and meets a text and a number, so the error names + although the
// = comes earlier.
TEST(SourceForm, KindsFollowTheEvaluatorsPrecedence) {
  // Each expression is sound only under the evaluator's order of operations.
  const char* sound[] = {
      "t + 'x' = 'ax'",           // + binds tighter than =
      "t = 'a' & n > 1 | t < 'b'",  // comparisons tighter than & and |
      "!n = 1",                    // ! binds tighter than =: (!n) = 1
      "-n ^ 2 > 0",                // unary minus is a multiplication by -1
      "2 ^ -n > 0",
      "LENGTH(t + 'x') * 2 > n",
      "MID$(t, 1 + 1, n) = 'a'",
      "IIF$(n > 1, 'a', t) <> t",
      "DBseek(t) & DBseek(n)",     // v takes either kind
  };
  // An empty error text is the whole check: the expression must pass as a condition with n a
  // number and t a text.
  for (const char* e : sound) EXPECT_EQ(errors_of(program("number n\ntext t", std::string("  ") + e)), "") << e;
  // Only the message is searched for, without its position. -t is reported under '*' because the
  // unary minus is checked as a multiplication.
  struct Bad {
    const char* expr;
    const char* message;
  } bad[] = {
      {"'a' = t + 1", "'+' needs two numbers or two texts, not a text and a number"},
      {"!t = 'a'", "'!' needs a number, not a text"},
      {"-t = 'a'", "'*' needs a number, not a text"},
      {"n & t", "'&' needs a number, not a text"},
      {"!!n", "'!' is missing an operand here"},  // the evaluator runs the first ! before its operand
  };
  for (const Bad& b : bad) {
    std::string errors = errors_of(program("number n\ntext t", std::string("  ") + b.expr));
    EXPECT_NE(errors.find(b.message), std::string::npos) << b.expr << ": " << errors;
  }
}

TEST(SourceForm, DeepExpressionsHitTheEvaluatorsLimits) {
  // Operators of equal rank are applied as soon as the next one arrives, so 60 additions never
  // pile up, whereas brackets stay pending until they close.
  std::string sum = "n";
  for (int i = 0; i < 60; ++i) sum += " + n";
  EXPECT_EQ(errors_of(program("number n", "  " + sum + " > 0")), "");  // reduced as it goes
  std::string nested = "n";
  for (int i = 0; i < 51; ++i) nested = "(" + nested + ")";
  EXPECT_NE(errors_of(program("number n", "  " + nested + " > 0")).find("more than 50 operators"), std::string::npos);
  // Fifty brackets open is the most the evaluator holds; any more is refused
  // at the 51st bracket, however deep the line goes and whatever the brackets
  // open (a group, arguments, subscripts).
  EXPECT_EQ(errors_of(program("number n", "  " + nested.substr(1, nested.size() - 2) + " > 0")), "");
  // The message is compared whole in the loop below, with its line break, so exactly one error may
  // come out of a line with 100000 openings.
  const std::string too_deep = "expression too deeply nested: more than 50 operators pending\n";
  struct Deep {
    std::string open, close;
    // The rule's line starts in column 3 and 50 openings precede the one at fault. ABS( is four
    // characters long with its bracket in the fourth, which gives 3 + 200 + 3 = 206; a[ gives 3 +
    // 100 + 1 = 104.
    int column;  // of the 51st bracket
  } deep[] = {{"(", ")", 3 + 50}, {"ABS(", ")", 3 + 50 * 4 + 3}, {"a[", "]", 3 + 50 * 2 + 1}};
  for (const Deep& d : deep) {
    std::string line;
    // The depth is far beyond the limit on purpose: a parser that went down the whole line before
    // checking could exhaust the stack.
    for (int i = 0; i < 100000; ++i) line += d.open;
    line += "1";
    for (int i = 0; i < 100000; ++i) line += d.close;
    EXPECT_EQ(errors_of(program("number a[9]", "  " + line + " > 0")), "f:3:" + std::to_string(d.column) + ": " + too_deep)
        << d.open;
  }
  // Operators and brackets count together. Each level leaves a +, a * and an open bracket waiting,
  // so 17 levels already make 51 pending, long before the 55 levels are open.
  std::string right = "n";
  for (int i = 0; i < 55; ++i) right += " + n * (n";
  for (int i = 0; i < 55; ++i) right += ")";
  EXPECT_NE(errors_of(program("number n", "  " + right + " > 0")).find("more than 50"), std::string::npos);
}

// One screen with a field of several kinds, preceded by an unused block so that block numbers and
// screen order differ. Both output files are compared.
TEST(SourceForm, ScreensAssembleToTheirBlocks) {
  std::string src = R"(
number choice
text colour

unused
  size 100
end

screen Pick
  at 2 1
  blink
  image
  |┌──┐|
  |│☺ │|
  colours
  |AAAA|
  |ABBA|
  A = white on blue
  B = 0x4E
  menu at 0 0 : choice
  marea at 3 2 size 2 1 normal black on cyan selected 0x1F
  toggle at 3 2 size 5 1 options 'Red' 'Blue' right noredraw : colour
  input at 3 3 size 4 1 decimals 2 date required reserved 01 02 03 : choice
  field 9 at 0 0
  slack 3
end

rule Main Program
  menu Pick
  show @2
  screen 7 Pick
end
)";
  AssembledFiles f = assembled(src);
  format::ScreenFileDescription d;
  format::ScreenBlock unused;
  unused.form = format::ScreenBlock::Form::Unused;
  // The size in the source is that of the whole block. A directory entry takes 87 bytes, so size
  // 100 leaves 100 - 87 = 13 bytes of slack.
  unused.slack.assign(13, 0);
  format::ScreenBlock s;
  s.name = "Pick";
  s.x = 2;
  s.y = 1;
  s.blink = 1;
  s.image.width = 4;
  s.image.height = 2;
  // The image is stored row by row without its bars: four cells of the top border, then the row
  // with the smiling face, which is byte 0x01.
  s.image.chars = {0xDA, 0xC4, 0xC4, 0xBF, 0xB3, 0x01, ' ', 0xB3};
  // Each letter in the colours rows is looked up in the keys below them, which may come after
  // their use. White on blue is 0x1F, with the background in the high four bits, so ABBA gives
  // 0x1F, 0x4E, 0x4E, 0x1F.
  s.image.attrs = {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x4E, 0x4E, 0x1F};
  format::ScreenFieldRecord menu;
  menu.kind = format::ScreenFieldRecord::kMenu;
  menu.expression = common::ExprBuilder().num_var(0).finish();
  format::ScreenFieldRecord area;
  area.kind = format::ScreenFieldRecord::kMArea;
  area.x = 3;
  area.y = 2;
  // Widths are stored less one: size 2 1 gives 1 here, and the toggle's 5 and the input's 4 give 4
  // and 3.
  area.width_m1 = 1;
  // Black on cyan is 0 on 3, hence 0x30. A colour may be given in words or as a number, as the
  // selected one is.
  area.normal_attr = 0x30;
  area.selected_attr = 0x1F;
  format::ScreenFieldRecord toggle;
  toggle.kind = format::ScreenFieldRecord::kToggle;
  toggle.x = 3;
  toggle.y = 2;
  toggle.width_m1 = 4;
  toggle.flags = format::ScreenFieldRecord::kRightAlign | format::ScreenFieldRecord::kNoRedraw;
  toggle.options = {"Red", "Blue"};
  toggle.expression = common::ExprBuilder().text_var(1).finish();
  format::ScreenFieldRecord input;
  input.kind = format::ScreenFieldRecord::kInput;
  input.x = 3;
  input.y = 3;
  input.width_m1 = 3;
  input.decimals = 2;
  // date is no flag of its own but the validation number 1, shifted into its place among the flag
  // bits.
  input.flags = format::ScreenFieldRecord::kRequired | (1 << format::ScreenFieldRecord::kValidationShift);
  input.reserved = {1, 2, 3};
  input.expression = common::ExprBuilder().num_var(0).finish();
  // A field kind without a keyword is written by its number, and everything not given in the
  // source stays at its default.
  format::ScreenFieldRecord odd;
  odd.kind = 9;
  s.fields = {menu, area, toggle, input, odd};
  // slack 3 appends three zero bytes after the fields.
  s.slack = {0, 0, 0};
  d.blocks = {unused, s};
  EXPECT_EQ(f.screens, write_screen_file(d));

  format::ListingDescription l;
  l.variables = {{"choice", 2, {}, 0, 0}, {"colour", 1, {}, 0, 1}};
  // Blocks are numbered from 1 and unused ones count, so Pick is screen 2 and show @2 names the
  // same block. A mode without a keyword is given by number, as 7 is here.
  format::ListingRule r{"Main Program", 0, 0, {screen_line(format::ScreenMode::Menu, 2), screen_line(format::ScreenMode::Show, 2), {format::make_type_word(1, 7), 2, {}}}};
  assign_block_classes(r.lines);
  l.rules = {r};
  EXPECT_EQ(f.listing, write_listing(l));
}

TEST(SourceForm, MalformedScreensAreRefused) {
  auto screen = [](std::string_view body) { return "number n\nscreen S\n" + std::string(body) + "\nend\n"; };
  // Column 4 is the first cell of the row, just after the bar.
  EXPECT_EQ(errors_of(screen("  image\n  |abc|\n  |ab|")), "f:5:4: image row has 2 cells; the first row has 3\n");
  // A field at column 79 with two cells would need column 80, but columns run from 0 to 79.
  EXPECT_EQ(errors_of(screen("  image\n  |ab|\n  output at 79 0 size 2 1 : n")),
            "f:5:9: field outside the screen: it must fit in 80 columns and 25 rows\n");
  // Column 70 plus 11 cells makes 81. The error stands at the image line, since no single row is
  // at fault.
  EXPECT_EQ(errors_of(screen("  at 70 0\n  image\n  |" + std::string(11, 'x') + "|")),
            "f:4:1: the image does not fit the screen: 11 x 1 at column 70, row 0\n");
  EXPECT_EQ(errors_of(screen("  image\n  |ab|\n  colours\n  |AC|\n  A = white")),
            "f:6:5: this colour key has no attribute: add 'key = attribute'\n");
  EXPECT_EQ(errors_of(screen("  image\n  |ab|\n  marea at 0 0 : n")), "f:5:16: this field has no expression\n");
  EXPECT_EQ(errors_of(screen("  image\n  |ab|\n  radio at 0 0 size 3 3 : 'a'")), "f:5:27: this field needs a number, not a text\n");
  // Columns count characters and not bytes: the e with an accent takes two bytes in UTF-8 but one
  // column, and it is in the code page, so the error falls on the third cell, column 6.
  EXPECT_EQ(errors_of(screen("  image\n  |a\u00e9\u4e00|")), "f:4:6: character not in code page 437\n");
  EXPECT_EQ(errors_of(screen("")), "f:2:1: the screen has no image: add 'image' and its rows\n");
  std::string many = "  image\n  |ab|\n";
  for (int i = 0; i < 129; ++i) many += "  output at 0 0 : n\n";
  EXPECT_EQ(errors_of(screen(many)), "f:133:1: more than 128 fields on one screen\n");
}

// Without a screen file the source must give back empty screen bytes, which value_or supplies. An
// ASSERT that fails ends only this helper; the calling test goes on with its next case.
// must_contain is searched anywhere in the source text.
void expect_round_trip(const Bytes& listing, const std::optional<Bytes>& screens, std::string_view must_contain = "") {
  std::optional<std::span<const std::uint8_t>> s;
  if (screens) s = std::span<const std::uint8_t>(*screens);
  DisassembleOutcome d = disassemble(listing, s, "test");
  ASSERT_EQ(d.error, "");
  if (!must_contain.empty()) {
    EXPECT_NE(d.text.find(must_contain), std::string::npos) << d.text;
  }
  AssembleOutcome a = assemble(d.text);
  ASSERT_TRUE(a.files.has_value()) << (a.errors.empty() ? "" : format_error("dis", a.errors[0])) << "\n" << d.text;
  EXPECT_EQ(a.files->listing, listing) << d.text;
  EXPECT_EQ(a.files->screens, screens.value_or(Bytes{})) << d.text;
}

TEST(RoundTrip, AssembledSourcesComeBackByteForByte) {
  // The names chosen need quoting or cannot identify their target: a variable called ABS like the
  // function, a rule name with a trailing blank, two screens both called A, and a number 9 that no
  // screen has.
  const char* sources[] = {
      "number n\nrule Main Program\n  n := 1\n\n  n > 2\nend\n",
      ("text `odd name`, t\nnumber `ABS`\nrule 'Main Program '\n  `odd name` := t + 'x'\n  `ABS` := ABS(-1)\nend\n"
       "rule 'Has # and [brackets]' [false]\nend\n"),
      "screen A\n  image\n  |x|\nend\nscreen A\n  image\n  |y|\nend\nrule R\n  show A\n  show @2\n  help @9\nend\n",
  };
  for (const char* src : sources) {
    AssembledFiles f = assembled(src);
    expect_round_trip(f.listing, f.screens);
  }
}

// Streams the assembler would not write itself: they must print in a form
// that gives them back exactly.
TEST(RoundTrip, ListingsTheAssemblerDidNotWrite) {
  format::ListingDescription d;
  d.version = 0x0B01;
  // The stated count of 7 does not fit these bytes either, so the source must carry both the bytes
  // and the count.
  d.strings = {'a', 0, 'b'};  // a tail without its NUL
  d.string_count = 7;
  d.trailer = {0xDE, 0xAD};
  // Four variables fill slots 0 to 3. n stores 0x8001, yet num_var(1) below is expected to print
  // as n, so bit 0x8000 is no part of the slot number but still has to come back.
  d.variables = {{"n", 2, {}, 0, 0x8001}, {"t", 1, {}, 0xBEEF, 0}, {"A", 0x02, {4, 0, 0}, 0, 2}, {"odd", 0x05, {}, 0, 3}};
  common::ExprBuilder deep;  // 30000 parentheses, far more than the evaluator can hold
  for (int i = 0; i < 30000; ++i) deep.op(format::Tok::Open);
  deep.number(1);
  for (int i = 0; i < 30000; ++i) deep.op(format::Tok::Close);
  struct Odd {
    std::vector<std::uint8_t> tokens;
    // Where this is only "raw" it may match another line of the same listing; the byte comparison
    // is what holds each line to its exact content.
    std::string_view shown;  // a piece of the expected source
  } odd[] = {
      {common::ExprBuilder().op(format::Tok::Layout).num_var(1).op(format::Tok::Layout).op(format::Tok::Greater).op(format::Tok::Layout2).number(1).finish(), "%24 n %24 > %25 1"},
      {common::ExprBuilder().num_var(1).op(format::Tok::Negate).number(1).finish(), "raw"},             // unary minus as an operator
      {common::ExprBuilder().op(format::Tok::Open).num_var(1).finish(), "raw"},                          // unbalanced
      {common::ExprBuilder().number8(5, "7").op(format::Tok::Greater).number16(3, "3").finish(), "%lit8(5, '7') > %lit16(3, '3')"},
      {common::ExprBuilder().number_double(std::bit_cast<double>(0x7FF8000000000001ull), "nan").finish(), "%litd(0x7FF8000000000001, 'nan')"},
      {common::ExprBuilder().number_double(-0.0, "-0").op(format::Tok::Equal).number(1).finish(), "%litd(-0, '-0')"},
      {common::ExprBuilder().byte(34).byte(200).num_var(1).finish(), "%34 %200 n"},
      {common::ExprBuilder().num_var(9).finish(), "raw"},                                         // no variable has slot 9
      {common::ExprBuilder().bare_call(200).finish(), "raw"},                                    // no such built-in
      {common::ExprBuilder().num_var(1).bytes(), "raw"},                                          // no end token
      {{0x1C, 1, 0, 0, 0x1C}, "raw"},                                                     // bytes after the end token
      {{}, "raw"},                                                                        // empty operand
      {common::ExprBuilder().num_element(2, {common::ExprBuilder().number(1)}).op(format::Tok::Greater).number(0).finish(), "A[1] > 0"},
      {common::ExprBuilder().call("ARsum", {common::ExprBuilder().whole_array(2, false), common::ExprBuilder().number(0), common::ExprBuilder().number(1)}).finish(), "ARsum(A[], 0, 1)"},
      {common::ExprBuilder().text_var(0).op(format::Tok::Equal).number(1).finish(), "raw"},              // kinds that do not fit
      {common::ExprBuilder().field(1, "", false).finish(), "raw"},                               // empty field name
      {common::ExprBuilder().field(format::kSelectedFile, "A B", true).op(format::Tok::Equal).text("x").finish(), "->`A B`$ = 'x'"},
      {deep.finish(), "raw"},
  };
  format::ListingRule r{"main program", 40, 0x1234, {}};
  // Every operand becomes a condition line, whatever it holds, so operands that are no sound
  // condition are tested in the same setting.
  for (const Odd& o : odd) r.lines.push_back(format::condition_line(o.tokens));
  r.lines.push_back({0x0005, 0, {9, 9}});                                  // kind 5
  r.lines.push_back({0x0007, 1, {}});                                      // call with subtype 0
  r.lines.push_back({format::make_type_word(1, 9), 3, {}});                        // screen mode 9, no such screen
  r.lines.push_back({format::make_type_word(7, 12, 5), 99, {}});                   // rule number past the rules
  r.lines.push_back({0xE000, 0, {}});                                      // blank line with class bits
  r.lines.push_back({format::make_type_word(6, 3), 0, common::ExprBuilder().num_var(1).op(format::Tok::Greater).number(0).finish()});
  r.lines.push_back({format::make_type_word(6, 8) | 0x1C00, 0, common::ExprBuilder().num_var(1).assign().number(0).finish()});
  r.lines.push_back(format::assignment_line(common::ExprBuilder().num_var(1).op(format::Tok::Plus).number(0).finish()));  // no marker
  assign_block_classes(r.lines);
  // Set after assign_block_classes, which would otherwise replace it. The line comes back only if
  // the source states its type word.
  r.lines[2].type = format::make_type_word(6, 6, 0);  // a class the loader would change
  d.rules = {r, {"open", 1, 0xFF00, {}}};
  Bytes listing = write_listing(d);
  // Each pass takes the same complete listing through the round trip; only the piece of text
  // searched for differs.
  for (const Odd& o : odd) expect_round_trip(listing, std::nullopt, o.shown);
}

// Fills reserved bytes, flags and sizes with values a plain source would not give, so each of them
// needs its own words in the source or the raw form.
TEST(RoundTrip, OddScreenFiles) {
  format::ScreenFileDescription d;
  format::ScreenBlock s;
  s.name = "Odd";
  s.entry_reserved = {1, 1, 0, 7};
  s.header_reserved = {0, 0, 0, 0, 0, 0, 0, 9};
  s.blink = 3;
  s.image.width = 3;
  s.image.height = 2;
  // The last cell is 0x7C, the bar that also delimits image rows, next to the cells 0 and 0xFF,
  // which have special characters in the source.
  s.image.chars = {'a', 'a', 'b', 0, 0xFF, 0x7C};
  s.image.attrs = {7, 7, 7, 7, 7, 7};
  s.min_run = 3;
  format::ScreenFieldRecord toggle;
  toggle.kind = format::ScreenFieldRecord::kToggle;  // no options, odd flags, no expression bytes
  // The validation number 5 is printed apart from the remaining bits, which gives the text
  // "validation 5 flags 0xFF80" expected at the end.
  toggle.flags = 0xFF80 | (5 << format::ScreenFieldRecord::kValidationShift);
  format::ScreenFieldRecord outside;
  outside.kind = format::ScreenFieldRecord::kOutput;
  outside.x = 200;  // outside the screen: only the raw form holds it
  outside.expression = {31, 1, '1', 0, 0};
  s.fields = {toggle};
  s.slack = {1, 2, 3};
  // Taken once the fields are set, since it depends on the encoded body: 87 bytes of entry, the
  // body and two of the three slack bytes.
  s.fsz = static_cast<std::uint16_t>(87 + encode_screen_body(s).size() + 2);  // inside the slack
  // A copy made after fsz is set, so the field has to be reset below; the size belongs to the
  // toggle's body and not to that of the field which replaces it.
  format::ScreenBlock gone = s;
  gone.fields = {outside};
  gone.fsz.reset();
  format::ScreenBlock unused;
  unused.form = format::ScreenBlock::Form::Unused;
  // A byte that is not zero in the slack of an unused block is still content of the file, so a
  // size alone would not bring the block back.
  unused.slack = {0, 5, 0};
  unused.ofs = 77;
  d.blocks = {s, unused, gone};
  Bytes screens = write_screen_file(d);
  // A block whose run crosses from one row into the next.
  Bytes crossing = {'V', 'X', 0xFF, 0xFF, 0xFF, 0xFF, 0, 107, 0, 0, 0, 0, 0, 107, 0, 'C'};
  // The entry is padded with zeros to its full 87 bytes before the body follows.
  crossing.resize(87, 0);
  // The block is appended to screens, so the present size is its offset. It goes into bytes 9 and
  // 10, low byte first, and must be taken before the insertion below.
  crossing[9] = static_cast<std::uint8_t>(screens.size());
  crossing[10] = static_cast<std::uint8_t>(screens.size() >> 8);
  // A header of 16 bytes and 4 bytes of image data: with the entry that makes 87 + 16 + 4 = 107,
  // the size written in the entry.
  Bytes body = {1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x84, 'x', 0x84, 7};
  crossing.insert(crossing.end(), body.begin(), body.end());
  screens.insert(screens.end(), crossing.begin(), crossing.end());
  format::ListingDescription l;
  // Screen 4 is the block appended by hand, after the three from the description.
  l.rules = {{"Main Program", 0, 0, {screen_line(format::ScreenMode::Show, 1), screen_line(format::ScreenMode::Show, 4)}}};
  expect_round_trip(write_listing(l), screens, "runs 3");
  DisassembleOutcome out = disassemble(write_listing(l), std::span<const std::uint8_t>(screens), "t");
  EXPECT_NE(out.text.find(" show C\n"), std::string::npos) << out.text;  // a raw block keeps its name
  EXPECT_NE(out.text.find("raw-block"), std::string::npos);
  EXPECT_NE(out.text.find("validation 5 flags 0xFF80"), std::string::npos);
}

bool loader_takes(const Bytes& listing) {
  // The machine is built once, at the first call, and shared by all later ones; only its messages
  // are used, with their display turned off. Each call loads into a new Listing, so no case sees
  // what another left behind.
  static auto machine = [] {
    auto m = common::Machine::headless("");
    m->messages.display = false;
    return m;
  }();
  common::Listing l;
  return load_listing_bytes(l, listing.data(), listing.size(), machine->messages) == common::LoadResult::Ok;
}

// Listings the loader takes although the editor would never write them:
// every one has a source form that gives it back.
TEST(RoundTrip, EveryListingTheLoaderTakes) {
  // A sound listing that each case copies and then changes in one respect. Ask and Other have no
  // lines, which the cases that cut the file rely on.
  format::ListingDescription base;
  base.variables = {{"n", 2, {}, 0, 0}, {"t", 1, {}, 0, 1}};
  format::ListingRule main{"Main Program", 0, 0, {call_line(format::CallForm::Call, 1), call_line(format::CallForm::Call, 2), format::blank_line(),
                                          format::condition_line(common::ExprBuilder().num_var(0).op(format::Tok::Greater).number(1).finish())}};
  assign_block_classes(main.lines);
  base.rules = {main, {"Ask", 1, 0, {}}, {"Other", 2, 0, {}}};
  struct Case {
    const char* what;
    format::ListingDescription d;
    std::size_t cut = 0;  // bytes cut off the end
    std::string_view shown = "";
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto change, std::size_t cut = 0, std::string_view shown = "") {
    // base is copied into the case and change works on the copy, so the cases stay independent of
    // each other and of their order.
    Case c{what, base, cut, shown};
    change(c.d);
    cases.push_back(std::move(c));
  };
  add("more variable names than records", [](format::ListingDescription& d) { d.variable_names_extra = {'s', 'p', 0}; }, 0,
      "listing variable-names 73 70 00");
  add("a last variable name without its NUL", [](format::ListingDescription& d) { d.variable_names_extra = {'x'}; });
  add("variable names without a count", [](format::ListingDescription& d) {
    d.variables.clear();
    d.variable_names_extra = {'a', 0, 'b', 0};
  });
  // With the names gone, nothing in the file implies the count, so the source must state it.
  add("a variable count without names", [](format::ListingDescription& d) {
    d.variables.clear();
    d.variable_count = 3;
  }, 0, "listing variable-count 3");
  add("more rule names than rules", [](format::ListingDescription& d) { d.rule_names_extra = {'Z', 0, 'q'}; });
  // n and N differ only in case, which a source refuses unless the later declaration says "again".
  // The added line uses slots 2 and 1, so that the repeated name and the empty one are both
  // referred to.
  add("variables named alike, and an empty name", [](format::ListingDescription& d) {
    d.variables = {{"n", 2, {}, 0, 0}, {"N", 2, {}, 0, 2}, {"", 1, {}, 0, 1}};
    d.rules[0].lines.push_back(format::condition_line(common::ExprBuilder().num_var(2).op(format::Tok::Equal).text_var(1).finish()));
  }, 0, "number N slot 2 again");
  // The second rule now matches Main Program without regard to case and the third has no name, so
  // a call cannot identify them by name and is written with a number.
  add("rules named alike, and an empty name", [](format::ListingDescription& d) {
    d.rules[1].name = "main PROGRAM";
    d.rules[2].name = "";
  }, 0, "call @2");
  // Rules without lines take 6 bytes each, so 12 bytes are the whole of Ask and Other and the file
  // ends exactly behind the lines of Main Program.
  add("the file ends after the first body", [](format::ListingDescription&) {}, 12, "listing length");
  add("the file ends inside a line", [](format::ListingDescription&) {}, 12 + 4, "listing length");
  add("the file ends inside a rule's head", [](format::ListingDescription&) {}, 12 + 3);
  add("bytes after the last rule", [](format::ListingDescription& d) { d.trailer = {1, 2, 3}; });
  for (const Case& c : cases) {
    Bytes listing = write_listing(c.d);
    // The cut is made on the finished bytes, because the writer produces only whole listings.
    listing.resize(listing.size() - c.cut);
    // Checks the premise first: a listing that the loader refuses would prove nothing about the
    // source form.
    ASSERT_TRUE(loader_takes(listing)) << c.what;
    SCOPED_TRACE(c.what);
    expect_round_trip(listing, std::nullopt, c.shown);
  }
}

// A screen file may end inside its last block's slack (its bsz reaches
// past the end): ZoltRT reads it and ZoltDis gives it back. Bytes after the
// last block that are no block are refused by both.
TEST(RoundTrip, ScreenFilesThatEndInsideOrAfterTheirLastBlock) {
  AssembledFiles f = assembled("screen A\n  image\n  |x|\nend\nscreen B\n  image\n  |y|\n  slack 10\nend\n");
  // Start of block B, found by going back from the end: its image is one cell, so the two planes
  // take one byte each, and the block is 87 + 16 + 2 + 10 = 115 bytes long.
  const std::size_t last = f.screens.size() - (87 + 16 + 2 + 10);  // entry, header, planes, slack
  Bytes longer = f.screens;
  // 115 + 40 = 155 still fits in the low byte of the size, so the high byte needs no change.
  longer[last + 13] = static_cast<std::uint8_t>(longer[last + 13] + 40);  // bsz past the end
  Bytes trailing = f.screens;
  trailing.insert(trailing.end(), {1, 2, 3});
  common::ScreenFile directory;
  ASSERT_EQ(directory.parse_directory(longer.data(), longer.size()), common::ScreenFileStatus::Ok);
  expect_round_trip(f.listing, longer, "raw-block");
  ASSERT_EQ(directory.parse_directory(trailing.data(), trailing.size()), common::ScreenFileStatus::Corrupt);
  EXPECT_EQ(disassemble(f.listing, std::span<const std::uint8_t>(trailing), "").error,
            "the screen file is corrupt: its blocks do not chain from start to end");
}

// The directives reproduce files whose counts and lengths do not follow from their contents; those
// that would contradict the rest of the source are refused at the directive's own line.
TEST(SourceForm, ListingDirectivesMustDescribeAReadableFile) {
  EXPECT_EQ(errors_of("number n\nlisting variable-count 2\n"),
            "f:2:1: a variable count is given only for a listing without variable names\n");
  // Names given as raw bytes count as variable names too, so they exclude a count just as a
  // declaration does.
  EXPECT_EQ(errors_of("listing variable-names 41 00\nlisting variable-count 2\n"),
            "f:2:1: a variable count is given only for a listing without variable names\n");
  // Rule bodies start at byte 30 of a listing with one rule named R.
  EXPECT_EQ(errors_of("listing length 29\nrule R\nend\n"),
            "f:1:1: the length must lie between the start of the rule bodies (30) and the whole listing (36)\n");
  // 29 and 37 each lie one byte outside the range, and both of its ends are named in the message.
  EXPECT_EQ(errors_of("listing length 37\nrule R\nend\n"),
            "f:1:1: the length must lie between the start of the rule bodies (30) and the whole listing (36)\n");
  // A length inside the range cuts the finished listing, here 2 bytes into the 6 of the rule's
  // head.
  EXPECT_EQ(assembled("listing length 32\nrule R\nend\n").listing.size(), 32u);
  // Variables and rules are both checked in one run, so the first duplicate does not hide the
  // second.
  EXPECT_EQ(errors_of("number a\nnumber A\nrule R\nend\nrule r\nend\n"),
            "f:2:8: variable A is declared twice\nf:5:6: rule 'r' is defined twice\n");
  // The word goes on the later of the two names only. A rule may also have an empty name.
  EXPECT_EQ(errors_of("number a\nnumber A again\nrule R\nend\nrule r [again]\nend\nrule ''\nend\n"), "");
}

TEST(RoundTrip, RefusesWhatTheSourceCannotHold) {
  format::ListingDescription d;
  // Both variables claim slot 0. An operand names a variable by slot alone, so the source could
  // not tell x from y.
  d.variables = {{"x", 2, {}, 0, 0}, {"y", 2, {}, 0, 0}};
  EXPECT_EQ(disassemble(write_listing(d), std::nullopt, "").error,
            "the listing has no source form: variable 'y' has slot 0, which is out of range or taken");
  // The rule count comes last in an empty listing, so losing a single byte cuts into it.
  Bytes cut = format::write_listing({});
  cut.resize(cut.size() - 1);
  EXPECT_EQ(disassemble(cut, std::nullopt, "").error, "the listing is cut short in its rule count");
  EXPECT_EQ(disassemble(Bytes{'V', 'Y'}, std::nullopt, "").error,
            "not a listing file: it does not begin with the VX signature");
  Bytes bad_screens = {'V', 'X', 0xFF, 0xFF, 0xFF, 0xFF, 0, 10, 0};
  // A lone entry whose block size, bytes 13 and 14, stays zero, so following the sizes does not
  // lead to the end of the file.
  bad_screens.resize(87, 0);
  EXPECT_EQ(disassemble(format::write_listing({}), std::span<const std::uint8_t>(bad_screens), "").error,
            "the screen file is corrupt: its blocks do not chain from start to end");
}

}  // namespace
}  // namespace zolt::zsrc
