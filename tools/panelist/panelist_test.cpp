// PaneList: the readable form of expressions, and the program run on
// sound and damaged screen files, its output compared exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_process.hpp"
#include "tools/panelist/expression_text.hpp"
#include "tools/panelist/screen_lister.hpp"
#include "tools/zsrc/assembler.hpp"

namespace zolt::panelist {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ProcessResult;
using testing::run_process;
using testing::TempDir;
using testing::write_file;

// The built program is run as a process, so that stdout, stderr and the exit status can each be
// compared.
const std::string kPaneList = std::string(ZOLT_BIN_DIR) + "/PaneList";

// Adds the NUL that ends a stored text; without it the walk would read the tokens that follow as
// part of the text.
Bytes text_bytes(std::string_view s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A token with its 16-bit operand, low byte first: word(28, 3) gives 28, 3, 0.
Bytes word(std::uint8_t code, std::uint16_t w) { return {code, static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)}; }
// Token 31 holds a one-byte value and then the number as it was written. The renderer skips the
// value and prints the text, so lit8(5, "05") comes out as "05" and not as "5".
Bytes lit8(std::uint8_t v, std::string_view text) { return cat({{31, v}, text_bytes(text)}); }

// Texts join without blanks, so the four number literals "05", "1", "65536" and ".50" read
// "05165536.50". Their values take 1, 2, 4 and 8 bytes, and a wrong width would show as stray or
// missing characters. The field with operand 0xFFFF prints no file number.
TEST(PaneListExpression, EveryTokenHasItsText) {
  struct Case {
    Bytes tokens;
    std::string text;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0}, "<<=>>==<>&|!()*/+-,^"},
      {{18, 19, 20, 21, 22, 23, 24, 25, 30, 34, 0}, "##$:=[]- #"},
      {cat({word(28, 3), word(29, 65535), word(156, 7), word(157, 0), {0}}), "#3#65535#7#0"},
      {cat({word(26, 0), {21}, word(28, 1), {22, 0}}), "ABS[#1]"},
      {cat({word(26, 183), word(26, 184), {0}}), "XOR?"},  // past the table: "?"
      {cat({{27}, text_bytes("It's"), {14, 27, 0, 0}}), "\"It's\"+\"\""},
      {cat({lit8(5, "05"), {32, 1, 0}, text_bytes("1"), {33, 0, 0, 1, 0}, text_bytes("65536"), {35},
            Bytes(8, 0), text_bytes(".50"), {0}}),
       "05165536.50"},
      {cat({word(37, 2), text_bytes("NAME"), word(36, 0xFFFF), text_bytes("QTY"), {0}}), "@$#2.NAME@QTY"},
      {{40, 99, 200, 255, 28}, ""},  // unknown codes print nothing; an operand cut off ends the walk
      {{14, 0, 15}, "+"},            // the end token ends it
      {cat({{27}, {'a', 'b'}}), "\"ab"},  // a literal running to the end of the bytes
  };
  for (const Case& c : cases) EXPECT_EQ(panelist::render_expression(c.tokens), c.text) << c.text;
}

// The limit is tested before a token is taken, not after, so a text of exactly 67 characters still
// gets one more token.
TEST(PaneListExpression, CutAfterTheTokenThatCrossesTheLimit) {
  Bytes tokens;
  // Each round adds two tokens of one character. Forty rounds would give 80 characters, so it is
  // the limit that stops the walk and not the end token.
  for (int i = 0; i < 40; ++i) tokens = cat({tokens, lit8(1, "1"), {14}});
  tokens.push_back(0);
  std::string text = panelist::render_expression(tokens);
  EXPECT_EQ(text.size(), 68u);  // 67 characters, then one token more
  EXPECT_EQ(text.substr(0, 6), "1+1+1+");

  // 66 characters, then a name that takes the text to 74.
  Bytes names = cat({{27}, text_bytes(std::string(64, 'x')), word(26, 0), word(26, 1), {0}});
  // The quotes bring the 64 letters to 66 characters, so ABS is still added. That makes 69, above
  // 67, and the second name is left out.
  EXPECT_EQ(panelist::render_expression(names), "\"" + std::string(64, 'x') + "\"ABS");
  // A literal of any length stays within the capacity.
  Bytes huge = cat({{27}, text_bytes(std::string(5000, 'y')), {0}});
  // The literal is one token, so it is added whole, 5002 characters with its quotes, and cut to
  // 160 afterwards.
  EXPECT_EQ(panelist::render_expression(huge).size(), panelist::kRenderedCapacity);
}

// A source that does not assemble fails the test with the first error's message, and the empty
// result lets the test run on.
Bytes assemble_screens(const std::string& source) {
  zsrc::AssembleOutcome a = zsrc::assemble(source);
  EXPECT_TRUE(a.files.has_value()) << (a.errors.empty() ? "" : a.errors[0].message);
  return a.files ? a.files->screens : Bytes{};
}

// Three blocks: one with each kind of field, an unused one whose 200 bytes exceed its 87-byte
// entry, and one with an image but no fields. The two long literals differ by one character, to
// fall on either side of the 80-column wrap. StopsAtTheFirstInconsistency damages this file at
// fixed offsets, so a change here moves them.
const char* const kOrderSource = R"(
text name
number qty, price, h

screen Order Form
  at 10 4
  image
  |╔══════════╗|
  |║ Item:    ║|
  |╚══════════╝|
  colours white on blue
  input  at 18 5 size 12 1 : name
  output at 27 5 size 3 1 decimals 0 right : ABS(qty) * price - 1.5
  toggle at 1 1 size 5 1 options 'Red' 'Green' : qty
  marea  at 2 2 size 3 1
  check  at 3 3 : h->NAME$
  radio  at 4 4 size 1 3 : ->QTY
  menu   at 0 0 : qty
  output at 18 6 size 12 1 : 'Forty-six characters fill this line to eighty.'
  output at 18 7 size 12 1 : 'Forty-seven characters make this line too long.'
end

unused
  size 200
end

screen Empty
  image
  |x|
end
)";

// The image is 12 by 3 cells at (10, 4), so its far corner is (21, 6). Each ofs is the one before
// plus its bsz: 0, 427, then 427 + 200 = 627. Variables are numbered as declared, name #0 to h #3,
// which makes h->NAME$ read @$#3.NAME.
const char* const kOrderListing =
    "1  :\"Order Form\"\n"
    "    [10, 4]->[21, 6] -   9 fields\t (fsz:  427, ofs:     0, bsz:  427)\n"
    "    Input : (18, 5) [12x 1] : [#0]\n"
    "    Ouput : (27, 5) [ 3x 1] : [ABS[#1]*#2-1.5]\n"
    "    Toggle: ( 1, 1) [ 5x 1] : [#1]\n"
    "\t[Red]\n"
    "\t[Green]\n"
    "    MArea : ( 2, 2) [ 3x 1] \n"
    "    Check : ( 3, 3) [ 1x 1] : [@$#3.NAME]\n"
    "    Radio : ( 4, 4) [ 1x 3] : [@QTY]\n"
    "    Menu  : ( 0, 0) [ 1x 1] : [#1]\n"
    // exactly 80 characters: the console's wrap ends the line
    "    Ouput : (18, 6) [12x 1] : [\"Forty-six characters fill this line to eighty.\"]"
    "    Ouput : (18, 7) [12x 1] \n\t  [\"Forty-seven characters make this line too long.\"]\n"
    "\n"
    "2  :(Block is not used)\n"
    "    [ 0, 0]->[ 0, 0] -   0 fields\t (fsz:   87, ofs:   427, bsz:  200)\n"
    "\n"
    "3  :\"Empty\"\n"
    "    [ 0, 0]->[ 0, 0] -   0 fields\t (fsz:  105, ofs:   627, bsz:  105)\n"
    "\n";

TEST(PaneList, ListsEveryBlockAndField) {
  TempDir dir;
  write_file(dir / "order.scr", assemble_screens(kOrderSource));
  // The name is given without its extension, so this run also checks that .scr is added.
  ProcessResult r = run_process({kPaneList, dir / "order"});
  EXPECT_EQ(r.out, kOrderListing);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);  // the end of the file was reached

  // Names and texts from the file come out in their glyphs.
  write_file(dir / "glyphs.scr", assemble_screens("screen Caf\xC3\xA9 \xE2\x98\xBA\n  image\n  |x|\n  output at 0 0 : "
                                                  "'\xC2\xBD'\nend\n"));
  r = run_process({kPaneList, dir / "glyphs.scr"});
  // The source is UTF-8 and the file holds code page 437, so the same characters must survive both
  // conversions.
  EXPECT_EQ(r.out,
            "1  :\"Café ☺\"\n    [ 0, 0]->[ 0, 0] -   1 fields\t (fsz:  124, ofs:     0, bsz:  124)\n"
            "    Ouput : ( 0, 0) [ 1x 1] : [\"½\"]\n\n");
}

// Low byte first, as the block entries store their sizes. Both at and at + 1 must lie inside b.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Damage to the file of kOrderSource: blocks at 0 (fsz 427), 427 (unused,
// bsz 200) and 627 (fsz 105); the first header at 87, its image at 103, its
// first field record at 133.
TEST(PaneList, StopsAtTheFirstInconsistency) {
  const Bytes good = assemble_screens(kOrderSource);
  // The two heading lines alone, without fields: a wrong version skips the fields of its block,
  // yet the listing goes on with the second and third.
  const std::string first = "1  :\"Order Form\"\n    [10, 4]->[21, 6] -   9 fields\t (fsz:  427, ofs:     0, bsz:  427)\n";
  const std::string second =
      "2  :(Block is not used)\n    [ 0, 0]->[ 0, 0] -   0 fields\t (fsz:   87, ofs:   427, bsz:  200)\n\n";
  const std::string third = "3  :\"Empty\"\n    [ 0, 0]->[ 0, 0] -   0 fields\t (fsz:  105, ofs:   627, bsz:  105)\n\n";
  const std::string listing = kOrderListing;
  // What is printed before the second block is reached, for damage that shows only there.
  const std::string up_to_second = listing.substr(0, listing.find("2  :"));
  // `out` is the whole listing, or with `tail` set only its end.
  struct Case {
    const char* what;
    // Changes a fresh copy of the good file, so the damage of one case does not reach the next.
    std::function<void(Bytes&)> damage;
    std::string out;
    // 1 except in the last case: a file cut 40 bytes into the third entry gives 40, the number of
    // entry bytes that were left.
    int status;
    bool tail = false;
  } cases[] = {
      {"bad magic", [](Bytes& b) { b[2] = 0; }, "1  :Corrupted screen file\n", 1},
      {"bad magic of an unused block is not looked at", [](Bytes& b) { b[427 + 3] = 0; }, listing, 1},
      {"wrong version", [](Bytes& b) { b[87] = 2; }, first + "Wrong screen file version" + second + third, 1},
      {"broken kind", [](Bytes& b) { b[133 + 5] = 9; },
       "    BROKEN: (18, 5) [12x 1] \nCorrupted screen file!", 1, true},
      {"fsz below the header", [](Bytes& b) { put16(b, 7, 100); }, "1  :Corrupted screen file\n", 1},
      {"bsz below fsz", [](Bytes& b) { put16(b, 13, 426); }, "1  :Corrupted screen file\n", 1},
      {"unused bsz 0 would loop", [](Bytes& b) { put16(b, 427 + 13, 0); }, up_to_second + "2  :Corrupted screen file\n",
       1},
      {"more than 128 fields", [](Bytes& b) { put16(b, 87 + 5, 129); },
       "1  :\"Order Form\"\n    [10, 4]->[21, 6] - 129 fields\t (fsz:  427, ofs:     0, bsz:  427)\nCorrupted screen "
       "file\n",
       1},
      {"image runs past the data",
       [](Bytes& b) {
         // The header ends at 103, so 110 passes the check that 100 fails above, but leaves only 7
         // bytes for the image. bsz is set to the same value, which keeps it from being below fsz.
         put16(b, 7, 110);
         put16(b, 13, 110);
       },
       "1  :\"Order Form\"\n    [10, 4]->[21, 6] -   9 fields\t (fsz:  110, ofs:     0, bsz:  110)\nCorrupted screen "
       "file\n",
       1},
      {"a field record past the data", [](Bytes& b) { put16(b, 87 + 5, 10); },
       "\t  [\"Forty-seven characters make this line too long.\"]\nCorrupted screen file\n", 1, true},
      {"an expression past the data", [](Bytes& b) { put16(b, 133 + 10, 400); },
       "    Input : (18, 5) [12x 1] \nCorrupted screen file!", 1, true},
      {"ends inside an entry", [](Bytes& b) { b.resize(627 + 40); }, second, 40, true},
  };
  TempDir dir;
  for (const Case& c : cases) {
    Bytes b = good;
    c.damage(b);
    write_file(dir / "bad.scr", b);
    ProcessResult r = run_process({kPaneList, dir / "bad.scr"});
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.tail) {
      // Must hold before the next line: with a shorter output the unsigned subtraction would wrap
      // and substr would throw. A failure here ends the test, and the cases after it do not run.
      ASSERT_GE(r.out.size(), c.out.size()) << c.what;
      EXPECT_EQ(r.out.substr(r.out.size() - c.out.size()), c.out) << c.what;
    } else {
      EXPECT_EQ(r.out, c.out) << c.what;
    }
  }
}

TEST(PaneList, CommandLineAndEmptyFiles) {
  TempDir dir;
  const std::string usage =
      "Scans a Zolt screen file, checks for consistency and returns field values\nSyntax :\n\tPaneList filename[.scr]";
  // No argument, too many and both help switches must give the same answer: the banner on stderr,
  // the usage on stdout and status 1.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{kPaneList}, {kPaneList, "a", "b"}, {kPaneList, "-?"}, {kPaneList, "/?"}}) {
    ProcessResult r = run_process(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "PaneList  Version 2.11\n");
    EXPECT_EQ(r.out, usage);
  }
  ProcessResult r = run_process({kPaneList, "/#"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "PaneList  Version 2.11\n");
  EXPECT_EQ(r.out, "Last compiled on 16:11:48, Aug 04 1992");

  r = run_process({kPaneList, dir / "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Cannot open " + dir / "missing.scr");

  write_file(dir / "empty.scr", std::string());
  // An empty file is the one input with status 0, and it prints nothing; the fuzz target holds the
  // lister to the same rule.
  r = run_process({kPaneList, dir / "empty.scr"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(PaneList, ReadErrorsAreReported) {
  const Bytes screens = assemble_screens(kOrderSource);
  // Calls the lister directly, with a source made to fail. The second entry spans 427 to 514, so a
  // limit of 500 falls inside it while the first block can still be read whole.
  format::MemorySource src(screens, 500);  // inside the unused block: its entry cannot be read
  std::string out;
  int status = panelist::list_screen_file(src, [&](std::string_view s) { out += s; });
  EXPECT_EQ(status, 1);
  // 21 is the length of the expected message with its newline.
  EXPECT_EQ(out.substr(out.size() - 21), "Error in screen file\n");
  // The entry is read before its number is printed, so a failed read leaves no "2  :" behind,
  // unlike a corrupted entry, which is reported after its number.
  EXPECT_EQ(out.find("2  :"), std::string::npos);
}

}  // namespace
}  // namespace zolt::panelist
