// The outside formats on their own: the CSV dialect, the --create field
// list, and fields between their stored form and their text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tools/zoltdb/csv.hpp"
#include "tools/zoltdb/field_list.hpp"
#include "tools/zoltdb/field_text.hpp"

namespace zolt::zoltdb {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Runs the whole text through one reader and copies each record's views into strings, so the rows
// outlive the reader. `error` is written just when a fault stops the reading; the caller's own
// value stands after a clean end.
Rows read_all(std::string_view text, std::string* error = nullptr, long* line = nullptr) {
  CsvReader r(text);
  Rows rows;
  std::vector<std::string_view> row;
  // Above zero a record was read, zero is the end of the text, below zero a fault.
  int got;
  while ((got = r.next(row)) > 0) rows.emplace_back(row.begin(), row.end());
  if (got < 0 && error != nullptr) *error = r.error();
  if (line != nullptr) *line = r.line();
  return rows;
}

// A quoted field keeps its commas and line breaks as they are, CR LF included, and a doubled quote
// stands for one. Two quotes alone on a line are a record with one empty field, while a bare empty
// line is no record.
TEST(Csv, ReadsQuotingLineEndsAndEmptyFields) {
  struct Case {
    std::string text;
    Rows rows;
  } cases[] = {
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},  // no line break at the end
      {"\xEF\xBB\xBFx\n", {{"x"}}},             // byte order mark
      {"\"a,b\",\"say \"\"hi\"\"\"\n", {{"a,b", "say \"hi\""}}},
      {"\"two\nlines\",x\n", {{"two\nlines", "x"}}},
      {"\"cr\r\nlf\"\r\n", {{"cr\r\nlf"}}},
      {",\n\"\"\n", {{"", ""}, {""}}},
      {"a\n\n\nb\n", {{"a"}, {"b"}}},  // empty lines hold no record
      {" lead,trail \n", {{" lead", "trail "}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.text), c.rows) << c.text;
}

TEST(Csv, RefusesMalformedTextWithItsLine) {
  struct Case {
    std::string text;
    std::string error;
    long line;
  } cases[] = {
      {"a\n\"open\nstill open", "a quoted field is not closed", 2},
      {"a\n\"x\"y\n", "text behind a closing quote", 2},
      {"a\nb\nx\"y\n", "a quote inside an unquoted field", 3},
      {"\"a\nb\"\nc\"\n", "a quote inside an unquoted field", 3},
  };
  for (const Case& c : cases) {
    std::string error;
    long line = 0;
    read_all(c.text, &error, &line);
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(line, c.line) << c.text;
  }
}

// The records, the error and the line where reading stopped.
struct Read {
  Rows rows;
  std::string error;
  long line = 0;
  bool operator==(const Read&) const = default;
};

template <typename Reader>
Read read_through(Reader& r) {
  Read out;
  std::vector<std::string_view> row;
  int got;
  while ((got = r.next(row)) > 0) out.rows.emplace_back(row.begin(), row.end());
  if (got < 0) out.error = r.error();
  out.line = r.line();
  return out;
}

TEST(Csv, StreamReadsInSmallBlocksAsFromOneText) {
  // Records and quoted fields longer than the block, pieces cut inside
  // quotes, CR LF split between reads, and the faults at the end.
  const std::string long_field(100, 'x');
  const std::string texts[] = {
      "\xEF\xBB\xBF" "a,b\r\n1,2\r\n\r\n\"x,\ny\",\"\"\"q\"\"\"\n" + long_field + "," + long_field + "\n\"" + long_field +
          "\n" + long_field + "\"\nlast",
      "a\n\"open\nstill open",
      "a\n\"x\"y\n",
      "\"a\nb\"\nc\"\n",
      "",
      "\n\n",
  };
  for (const std::string& text : texts) {
    CsvReader whole(text);
    const Read expected = read_through(whole);
    // The size of one delivery, while the 16 below is the stream's block. With pieces of 1 the CR
    // and LF of a line end, and the three bytes of the byte order mark, arrive in separate reads.
    for (std::size_t piece : {1, 2, 5, 16, 1000}) {
      std::size_t at = 0;
      CsvStream stream(
          [&](char* target, std::size_t n) {
            // Gives the least of what is asked, the piece and what is left. At the end nothing is
            // left, so the returned 0 tells the stream that the text is over.
            n = std::min({n, piece, text.size() - at});
            std::memcpy(target, text.data() + at, n);
            at += n;
            return static_cast<long>(n);
          },
          16);
      EXPECT_EQ(read_through(stream), expected) << text << " in pieces of " << piece;
    }
  }
  // A source that returns -1 has failed; the stream must hand that on as an error, not take it for
  // the end of the text.
  CsvStream failing([](char*, std::size_t) { return -1L; });
  std::vector<std::string_view> row;
  EXPECT_EQ(failing.next(row), -1);
  EXPECT_EQ(failing.error(), "cannot read the file");
}

// All values share one record, so a missing quote would shift or break the fields behind it. The
// length 8 keeps the NUL and the bytes after it, which a plain literal would lose.
TEST(Csv, WrittenFieldsReadBackUnchanged) {
  std::vector<std::string> values = {"plain", "", "a,b", "\"", "say \"x\"", "line\nbreak", "cr\r", " lead",
                                     "trail ", "tab\there", std::string("nul\0byte", 8), "Müller"};
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    append_csv_field(text, values[i]);
  }
  text += '\n';
  EXPECT_EQ(read_all(text), Rows{values});
  // Unquoted, a record of one empty field would be an empty line, which the reader skips; the last
  // argument asks for the quotes that keep it.
  std::string lone;
  append_csv_field(lone, "", true);
  EXPECT_EQ(lone, "\"\"");
}

// D, L and M take no width: the parser fills in 8, 1 and 10. Type letters may be lower case as
// well, as the field OK shows.
TEST(FieldList, ParsesEveryTypeAndUpperCasesNames) {
  std::string error;
  auto defs = parse_field_list("name C 20, amount N 10 2, BORN D, ok l, M1 M, RATE F 8 3, W C 32700", error);
  ASSERT_TRUE(defs) << error;
  ASSERT_EQ(defs->size(), 7u);
  struct Want {
    const char* name;
    char type;
    int width, decimals;
  } want[] = {{"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0},
              {"M1", 'M', 10, 0},   {"RATE", 'F', 8, 3},    {"W", 'C', 32700, 0}};
  for (std::size_t i = 0; i < defs->size(); ++i) {
    EXPECT_EQ((*defs)[i].name, want[i].name);
    EXPECT_EQ((*defs)[i].type, want[i].type);
    EXPECT_EQ((*defs)[i].width, want[i].width);
    EXPECT_EQ((*defs)[i].decimals, want[i].decimals);
  }
}

// A number with decimals needs room for the point and a digit before it, so width 5 allows 3
// decimals and width 2 none. In the last case the widths add up to 30000 + 2767 = 32767, and the
// record's deletion mark makes it one byte too long.
TEST(FieldList, RefusesWhatTheEngineWouldQuietlyChange) {
  struct Case {
    const char* fields;
    const char* error;
  } cases[] = {
      {"", "field 1: nothing between the commas"},
      {"A C 5,", "field 2: nothing between the commas"},
      {"ELEVENCHARS C 5", "field 1 (ELEVENCHARS): a name is 1 to 10"},
      {"AB-C C 5", "a name is 1 to 10"},
      {"1A C 5", "a name is 1 to 10"},
      {"A C 5, a N 3", "field 2 (a): the name is given twice"},
      {"A", "a type letter"},
      {"A X 5", "unknown type \"X\""},
      {"A C", "type C needs a width"},
      {"A C 0", "the width of a C field is 1 to 32766"},
      {"A C 5 1", "type C has no decimals"},
      {"A N 20", "the width of a number is 1 to 19"},
      {"A N 2 1", "with width 2 a number has at most 0 decimals"},
      {"A N 5 4", "with width 5 a number has at most 3 decimals"},
      {"A D 10", "type D is always 8 wide"},
      {"A N x", "the width \"x\" is not a number"},
      {"A N 5 2 1", "too many words"},
      {"A C 30000, B C 2767", "longer than 32767"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_field_list(c.fields, error)) << c.fields;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.fields << " gave: " << error;
  }
}

// Offset 0 lets the tests pass a buffer that holds this one field and nothing before it.
db::FieldDescriptor field(char type, int width, int decimals = 0) {
  db::FieldDescriptor f;
  f.name = {'F'};
  f.type = type;
  f.width = static_cast<std::uint16_t>(width);
  f.decimals = static_cast<std::uint16_t>(decimals);
  f.offset = 0;
  return f;
}

// The stored bytes of a value, or "!" and the problem.
std::string stored(const db::FieldDescriptor& f, std::string_view text) {
  // Filled with question marks so that a byte store_field leaves unwritten shows in the
  // comparison; blanks would hide missing padding.
  std::string bytes(f.width, '?'), problem, scratch;
  if (!store_field(f, text, reinterpret_cast<std::uint8_t*>(bytes.data()), problem, scratch)) return "!" + problem;
  return bytes;
}

// Widths count code page bytes, not UTF-8 bytes: Äß░ with its line feed is 8 bytes outside and
// fills a field of 4. 100000 is refused because two decimals make it 100000.00, 9 characters for a
// width of 8. Surplus decimals are refused rather than rounded, and an empty text is stored as
// blanks.
TEST(FieldText, StoresEachTypeAsTheEngineDoesAndRefusesWhatDoesNotFit) {
  struct Case {
    db::FieldDescriptor f;
    std::string text, bytes;
  } cases[] = {
      {field('C', 5), "ab", "ab   "},
      {field('C', 5), "", "     "},
      {field('C', 5), "abcde", "abcde"},
      {field('C', 5), "abcdef", "!the text has 6 characters, the field holds 5"},
      {field('C', 4), "Äß░\n", "\x8E\xE1\xB0\n"},
      {field('C', 3), "¶\x14\t", "\x14\x14\t"},  // a glyph or its control character
      {field('C', 4), "€", "!\"€\" (U+20AC) has no code page 437 character"},
      {field('C', 4), "\xC3", "!malformed UTF-8 (byte 0xC3)"},
      {field('C', 4), "\xC0\xAF", "!malformed UTF-8 (byte 0xC0)"},
      {field('N', 8, 2), "12.5", "   12.50"},
      {field('N', 8, 2), "-0.5", "   -0.50"},
      {field('N', 8, 2), " 7 ", "    7.00"},
      {field('N', 8, 2), "", "        "},
      {field('N', 8, 2), "99999.99", "99999.99"},
      {field('N', 8, 2), "100000", "!\"100000\" does not fit a number of width 8 with 2 decimals"},
      {field('N', 8, 2), "1.234", "!\"1.234\" has more decimals than the field's 2"},
      {field('N', 8, 2), "1.2.3", "!\"1.2.3\" is not a number"},
      {field('N', 8, 2), "12x", "!\"12x\" is not a number"},
      {field('N', 3, 0), "-99", "-99"},
      {field('N', 19, 0), "-123456789012345", "   -123456789012345"},
      {field('D', 8), "1992-12-25", "19921225"},
      {field('D', 8), "19921225", "19921225"},
      {field('D', 8), "2000-02-29", "20000229"},
      {field('D', 8), "", "        "},
      {field('D', 8), "1900-02-29", "!\"1900-02-29\" is not a date (YYYY-MM-DD)"},
      {field('D', 8), "25/12/1992", "!\"25/12/1992\" is not a date (YYYY-MM-DD)"},
      {field('L', 1), "true", "Y"},
      {field('L', 1), "F", "N"},
      {field('L', 1), "yes", "Y"},
      {field('L', 1), "0", "N"},
      {field('L', 1), "", " "},
      {field('L', 1), "maybe", "!\"maybe\" is not a logical (true or false)"},
  };
  for (const Case& c : cases) EXPECT_EQ(stored(c.f, c.text), c.bytes) << c.f.type << " " << c.text;
}

// Trailing blanks are padding and go, leading ones stay. A number or date that does not parse
// comes out as Text with its characters kept, while an odd logical counts as False. The explicit
// lengths are needed for the NUL: the three glyphs take 3 + 2 + 3 bytes, NUL and CR the other two
// of the 10.
TEST(FieldText, ShowsStoredFieldsAndKeepsOddContentVisible) {
  struct Case {
    db::FieldDescriptor f;
    std::string bytes;
    Shown shown;
    std::string text;
  } cases[] = {
      {field('C', 6), "ab    ", Shown::Text, "ab"},
      {field('C', 6), "  ab  ", Shown::Text, "  ab"},
      {field('C', 3), "\x8E\xE1\n", Shown::Text, "Äß\n"},
      {field('C', 5), std::string("\x01\x14\x7F\0\r", 5), Shown::Text, std::string("☺¶⌂\0\r", 10)},
      {field('N', 8, 2), "  -12.50", Shown::Number, "-12.50"},
      {field('N', 8, 2), "        ", Shown::Empty, ""},
      {field('N', 5, 1), "*****", Shown::Text, "*****"},
      {field('D', 8), "19921225", Shown::Date, "1992-12-25"},
      {field('D', 8), "        ", Shown::Empty, ""},
      {field('D', 8), "1992 1 2", Shown::Text, "1992 1 2"},
      {field('L', 1), "Y", Shown::True, ""},
      {field('L', 1), "t", Shown::True, ""},
      {field('L', 1), "N", Shown::False, ""},
      {field('L', 1), "?", Shown::False, ""},
      {field('L', 1), " ", Shown::Empty, ""},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(field_text(c.f, reinterpret_cast<const std::uint8_t*>(c.bytes.data()), text), c.shown) << c.bytes;
    EXPECT_EQ(text, c.text) << c.bytes;
  }
}

// JSON allows no plus sign, no leading zeros and no point without digits on both sides, so those
// are rewritten; the last zero of 12.50 stays. One scratch text serves all the calls, so nothing
// of an earlier number may show in a later one.
TEST(FieldText, NumbersAsWrittenBecomeValidJson) {
  std::string scratch;
  for (auto [written, json] : std::vector<std::pair<std::string, std::string>>{
           {"12.50", "12.50"}, {".50", "0.50"}, {"-.5", "-0.5"}, {"5.", "5"}, {"+3", "3"}, {"007", "7"}, {"-0", "-0"},
           {"1e5", "1e5"}}) {
    EXPECT_EQ(json_number(written, scratch), json) << written;
  }
}

}  // namespace
}  // namespace zolt::zoltdb
