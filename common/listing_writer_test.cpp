/*
 * Checks how listings and expressions become bytes by comparing the results with literal byte
 * sequences. A description is filled with strings, variables and rules, assign_block_classes marks
 * the lines of a rule, and write_listing turns the whole into one byte vector. Expressions come
 * from ExprBuilder: bytes() gives the tokens alone, while finish() adds a closing zero. Values
 * wider than a byte stand low byte first in the expected data.
 */
#include "format/listing_writer.hpp"

#include <gtest/gtest.h>

#include "common/expr_builder.hpp"

namespace zolt::common {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Adds no terminator, so expected data puts a {0} after each name or string itself.
Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(ListingWriter, SmallListingByteForByte) {
  format::ListingDescription d;
  d.reserved = 0x1234;
  add_strings(d, {"ab"});
  d.variables.push_back({"i", 2, {0, 0, 0}, 0xBEEF, 1});
  d.variables.push_back({"A$", 0x81, {5, 2, 0}, 0, 0x8000});
  format::ListingRule main{"Main Program", 7, 0x0812, {}};
  main.lines.push_back(format::assignment_line(ExprBuilder().num_var(1).assign().number(3).finish()));
  main.lines.push_back(format::blank_line());
  main.lines.push_back(call_line(format::CallForm::Not, 1));
  main.lines.push_back(screen_line(format::ScreenMode::Show, 2));
  // Has to run before the rule is pushed: push_back copies main, and classes set later would not
  // reach d.
  assign_block_classes(main.lines);
  d.rules.push_back(main);
  d.rules.push_back({"B", 1, 0, {}});

  // Each text section is a 4-byte length that counts the terminators, the texts, then a 2-byte
  // count: "i" and "A$" take 2 + 3 = 5 bytes, count 2. A variable record is 11 bytes: the type,
  // three 16-bit dimensions and two more 16-bit values. The assignment's type word is 0x2106,
  // whose top three bits hold class 1; its 9 expression bytes follow a 16-bit length, while the
  // call and screen lines carry just a 16-bit number.
  Bytes expected = cat({
      {'V', 'X', 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x0B, 0x34, 0x12},
      {3, 0, 0, 0}, str("ab"), {0}, {1, 0},                   // strings
      {5, 0, 0, 0}, str("i"), {0}, str("A$"), {0}, {2, 0},    // variable names
      {2, 0, 0, 0, 0, 0, 0, 0xEF, 0xBE, 1, 0},                // i
      {0x81, 5, 0, 2, 0, 0, 0, 0, 0, 0x00, 0x80},             // A$
      {15, 0, 0, 0}, str("Main Program"), {0}, str("B"), {0}, {2, 0},
      {7, 0, 0x12, 0x08, 4, 0},                               // Main Program: number, attributes, 4 lines
      {0x06, 0x21, 9, 0, 0x1C, 1, 0, 0x14, 0x1F, 3, '3', 0, 0},  // assignment, class 1
      {0x00, 0x00},                                           // blank line
      {0x87, 0x61, 1, 0},                                     // not-call of rule 1, class 3
      {0xA1, 0x40, 2, 0},                                     // show screen 2, class 2
      {1, 0, 0, 0, 0, 0},                                     // B: no lines
  });
  EXPECT_EQ(write_listing(d), expected);
}

TEST(ListingWriter, EmptyListingHasEmptySections) {
  // 28 bytes: a 10-byte header, then three sections of 6 zeros, each an empty length and a zero
  // count.
  Bytes expected = {'V', 'X', 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0,
                    0, 0, 0, 0, 0, 0, 0,    0,    0,    0,    0,    0};
  EXPECT_EQ(format::write_listing({}), expected);
}

TEST(ListingWriter, TypeWordsAndOddOperandsAreWrittenAsGiven) {
  format::ListingDescription d;
  d.version = 0x0B01;
  format::ListingRule r{"R", 0, 0, {}};
  r.lines.push_back({0xFFE0, 0, {}});       // blank line with every other bit set
  r.lines.push_back({0x1C05, 0, {1, 2}});   // kind 5: length and bytes
  r.lines.push_back({0x0007, 0xFFFF, {}});  // call with class 0 and a number past the rules
  d.rules.push_back(r);
  d.trailer = {0xAA};
  Bytes out = write_listing(d);
  // The last 19 bytes are the rule's number, attributes and line count (6), the blank line (2),
  // the kind 5 line (6), the call (4) and the trailer (1), which follows the last rule directly.
  Bytes tail(out.end() - 19, out.end());
  EXPECT_EQ(tail, (Bytes{0, 0, 0, 0, 3, 0, 0xE0, 0xFF, 0x05, 0x1C, 2, 0, 1, 2, 0x07, 0, 0xFF, 0xFF, 0xAA}));
  EXPECT_EQ(out[6], 0x01);
}

// The first line that is not blank gets class 1 even after a leading blank; a line that follows a
// blank later on gets 3, and one that follows another filled line gets 2.
TEST(ListingWriter, BlockClassesFollowTheLoader) {
  // A, blank, B, C, blank, D with a leading blank: classes -, 1, -, 3, 2, -, 3.
  std::vector<format::ListingLine> lines = {format::blank_line(),     format::condition_line({0}), format::blank_line(), format::condition_line({0}),
                                    format::condition_line({0}), format::blank_line(),     format::condition_line({0})};
  lines[0].type = 0x4000;  // a blank line keeps whatever class it had
  assign_block_classes(lines);
  std::vector<unsigned> classes;
  for (const format::ListingLine& l : lines) classes.push_back(format::type_class(l.type));
  EXPECT_EQ(classes, (std::vector<unsigned>{2, 1, 0, 3, 2, 0, 3}));
}

// Whole values from 0 up go into 1, 2 or 4 bytes (tokens 31, 32, 33). A fraction, a negative
// number or a value past 32 bits, such as 4294967296, takes the 8-byte double of token 35. The
// number's text and a zero follow the value.
TEST(ExprBuilder, LiteralsTakeTheSmallestTokenThatFits) {
  struct Case {
    double v;
    Bytes expected;
  } cases[] = {
      {0, {31, 0, '0', 0}},
      {255, {31, 255, '2', '5', '5', 0}},
      {256, {32, 0, 1, '2', '5', '6', 0}},
      {65536, {33, 0, 0, 1, 0, '6', '5', '5', '3', '6', 0}},
      {0.5, {35, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F, '0', '.', '5', 0}},
      {-1, {35, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF, '-', '1', 0}},
      {4294967296.0, {35, 0, 0, 0, 0, 0, 0, 0xF0, 0x41, '4', '2', '9', '4', '9', '6', '7', '2', '9', '6', 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExprBuilder().number(c.v).bytes(), c.expected) << c.v;
  // A given text replaces the generated one but leaves the token choice to the value: 3 still fits
  // one byte.
  EXPECT_EQ(ExprBuilder().number(3, "3.0").bytes(), (Bytes{31, 3, '3', '.', '0', 0}));
}

TEST(ExprBuilder, CallsElementsFieldsAndOperators) {
  // MAX(A[1, 2], -x) > 'z' & h->PRICE + ->NAME$ ... as separate pieces
  Bytes call = ExprBuilder()
                   .call("max", {ExprBuilder().num_element(3, {ExprBuilder().number(1), ExprBuilder().number(2)}),
                                 ExprBuilder().op(format::Tok::Negate).num_var(4)})
                   .op(format::Tok::Greater)
                   .text("z")
                   .finish();
  // call() finds 127 from the lower-case name and adds the brackets (21, 22) and the separator
  // (16) between arguments itself; num_element does the same for its indexes.
  EXPECT_EQ(call, (Bytes{26, 127, 0, 21, 156, 3, 0, 21, 31, 1, '1', 0, 16, 31, 2, '2', 0, 22, 16, 23, 28, 4, 0, 22,
                         3, 27, 'z', 0, 0}));
  EXPECT_EQ(ExprBuilder().call(5, {ExprBuilder().whole_array(2, true)}).bytes(),  // ARinit(A$[])
            (Bytes{26, 5, 0, 21, 157, 2, 0, 21, 30, 22, 22}));
  EXPECT_EQ(ExprBuilder().bare_call(152).bytes(), (Bytes{26, 152, 0}));
  EXPECT_EQ(ExprBuilder().field(format::kSelectedFile, "NAME", true).field(5, "P", false).bytes(),
            (Bytes{37, 0xFF, 0xFF, 'N', 'A', 'M', 'E', 0, 36, 5, 0, 'P', 0}));
}

}  // namespace
}  // namespace zolt::common
