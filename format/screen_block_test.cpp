/*
 * Checks the field record reader and the plane reader against small byte strings built by hand,
 * some whole and some cut short or malformed. Each test runs a table of cases through a fresh
 * ByteReader and compares both the result and the parts that were filled in. Where a read
 * succeeds, at_end() also shows that no byte was left over.
 */
#include "format/screen_block.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zolt::format {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A record head of kind `kind` at (1, 2), 3 x 1, flags 0x0201.
Bytes head(std::uint8_t kind) { return {1, 2, 2, 0, 0, kind, 0x70, 0x07, 0x01, 0x02}; }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ScreenBlock, FieldRecordsStopWhereTheirDataEnds) {
  // After the head come the length word 2, the tokens 7 and 0, the texts "on" and "off", the
  // closing empty text and two reserved bytes. The zero among the tokens must not be taken for the
  // end of a text, since the length word steps over it.
  const Bytes toggle = head(3) + Bytes{2, 0, 7, 0} + Bytes{'o', 'n', 0, 'o', 'f', 'f', 0, 0} + Bytes{9, 9};
  struct Case {
    const char* what;
    Bytes bytes;
    FieldStop stop;
    // Expected sizes of the parts, also for records that stop early: what was read before the stop
    // stays in place.
    std::size_t tokens, options, reserved;
  };
  // The cut cases differ in what remains. A part given by length comes back empty rather than
  // short: one token byte of 5, or one reserved byte of 2, counts as 0. Option texts are kept one
  // by one, so "on" survives when the text after it has no NUL.
  const std::vector<Case> cases = {
      {"output, complete", head(1) + Bytes{1, 0, 0, 5, 6, 7}, FieldStop::Complete, 1, 0, 3},
      {"toggle, complete", toggle, FieldStop::Complete, 2, 2, 2},
      {"marea: no expression", head(6) + Bytes{0, 0}, FieldStop::Complete, 0, 0, 2},
      {"unknown kind: two reserved", head(9) + Bytes{0, 0}, FieldStop::Complete, 0, 0, 2},
      {"head cut", Bytes{1, 2, 3}, FieldStop::Head, 0, 0, 0},
      {"tokens past the data", head(2) + Bytes{5, 0, 1}, FieldStop::Expression, 0, 0, 0},
      {"toggle text without its NUL", head(3) + Bytes{0, 0, 'o', 'n', 0, 'x'}, FieldStop::Options, 0, 1, 0},
      {"toggle without the closing empty text", head(3) + Bytes{0, 0, 'o', 'n', 0}, FieldStop::Options, 0, 1, 0},
      {"reserved cut", Bytes(toggle.begin(), toggle.end() - 1), FieldStop::Reserved, 2, 2, 0},
  };
  for (const Case& c : cases) {
    ByteReader in(c.bytes.data(), c.bytes.size());
    FieldRecord f;
    EXPECT_EQ(read_field_record(in, f), c.stop) << c.what;
    EXPECT_EQ(f.tokens.size(), c.tokens) << c.what;
    EXPECT_EQ(f.options.size(), c.options) << c.what;
    EXPECT_EQ(f.reserved.size(), c.reserved) << c.what;
  }

  ByteReader in(toggle.data(), toggle.size());
  FieldRecord f;
  ASSERT_EQ(read_field_record(in, f), FieldStop::Complete);
  EXPECT_EQ(f.flags, 0x0201);
  EXPECT_EQ(std::vector<std::string_view>(f.options), (std::vector<std::string_view>{"on", "off"}));
  // What the loader keeps: the length word through the closing empty text.
  EXPECT_EQ(Bytes(f.stored.begin(), f.stored.end()), (Bytes{2, 0, 7, 0, 'o', 'n', 0, 'o', 'f', 'f', 0, 0}));
  // The two reserved bytes were consumed too, so another record could follow directly.
  EXPECT_TRUE(in.at_end());

  // A compiled image's records carry no reserved bytes.
  const Bytes bare = head(4) + Bytes{1, 0, 0};
  // The record ends with its single token byte. Read with ReservedBytes::Present, the same bytes
  // would stop at FieldStop::Reserved.
  ByteReader image(bare.data(), bare.size());
  EXPECT_EQ(read_field_record(image, f, ReservedBytes::Absent), FieldStop::Complete);
  EXPECT_TRUE(image.at_end());
}

TEST(ScreenBlock, PlaneRunsStayInsideTheirRows) {
  struct Case {
    Bytes plane;  // a 3 x 2 image
    bool sound;
    Bytes cells;
  };
  // In the first case 3 + 1 + 2 cells fill both rows exactly. In the third, 'a' takes column 0 and
  // the run of 4 would then reach column 5 in a row of 3. The last two end too early, one between
  // runs and the other inside one.
  const std::vector<Case> cases = {
      {{0x83, 'a', 'b', 0x82, 'c'}, true, {'a', 'a', 'a', 'b', 'c', 'c'}},
      {{0x80, 0x81, 0xFF, 0x81, 1, 0x83, 2}, true, {0x80, 0xFF, 1, 2, 2, 2}},  // 0x80 is one cell
      {{'a', 0x84, 'b', 'c'}, false, {}},                                      // a run across the row's end
      {{0x83, 'a', 'b'}, false, {}},                                           // data ends in the plane
      {{0x83, 'a', 'b', 0x82}, false, {}},                                     // a run without its value
  };
  for (const Case& c : cases) {
    ByteReader in(c.plane.data(), c.plane.size());
    Bytes cells;
    EXPECT_EQ(read_plane(in, 3, 2, cells), c.sound);
    // Cells are compared for sound planes only, because a damaged one leaves the runs read before
    // the fault in the vector.
    if (c.sound) {
      EXPECT_EQ(cells, c.cells);
      EXPECT_TRUE(in.at_end());
    }
  }
}

}  // namespace
}  // namespace zolt::format
