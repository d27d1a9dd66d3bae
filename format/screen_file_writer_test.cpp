/*
 * Checks the writer against bytes spelled out by hand: the run coding alone, then a file with one
 * block of each form, then overridden entry values. The expected entries come from a local helper
 * that lays out the bytes itself instead of calling the writer's encoder, so a layout mistake
 * there shows up as a difference.
 */
#include "format/screen_file_writer.hpp"

#include <gtest/gtest.h>

namespace zolt::format {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ScreenFileWriter, RunLengthCodingOfRows) {
  // The cases sit on the edges of the rule: 0x80 is still a literal while 0xB3 alone needs a run
  // of one (81 B3), min_run 3 leaves a pair as literals, and min_run 1 turns even a single 'y'
  // into a run.
  struct Case {
    Bytes cells;
    int width, min_run;
    Bytes expected;
  } cases[] = {
      {{0x20, 0x20, 0x20, 0x20, 0x20, 'A', 0xB3}, 7, 2, {0x85, 0x20, 'A', 0x81, 0xB3}},
      {{'a', 'b', 'b', 0x80, 0x80}, 5, 3, {'a', 'b', 'b', 0x80, 0x80}},
      {{'a', 'b', 'b', 0x80, 0x80}, 5, 2, {'a', 0x82, 'b', 0x82, 0x80}},
      {{'x', 'x', 0xFF}, 3, 0, {'x', 'x', 0x81, 0xFF}},
      {{'x', 'x', 'y'}, 3, 1, {0x82, 'x', 0x81, 'y'}},
      // A run never crosses a row: two rows of two cells.
      {{'z', 'z', 'z', 'z'}, 2, 2, {0x82, 'z', 0x82, 'z'}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(encode_plane(c.cells, c.width, static_cast<int>(c.cells.size()) / c.width, c.min_run), c.expected);

  Bytes long_row(128, '-');
  Bytes coded = encode_plane(long_row, 128, 1, 2);
  EXPECT_EQ(coded, (Bytes{0xFF, '-', '-'}));  // 127 as a run, the single rest as a literal
  // 130 cells split into 127 and 3; the rest stays a run, as 0xC4 cannot be a literal.
  Bytes high_row(130, 0xC4);
  EXPECT_EQ(encode_plane(high_row, 130, 1, 2), (Bytes{0xFF, 0xC4, 0x83, 0xC4}));
}

Bytes entry(std::uint16_t fsz, std::uint32_t ofs, std::uint16_t bsz, std::string_view name, Bytes reserved = {0, 0, 0, 0}) {
  Bytes e = {'V', 'X', 0xFF, 0xFF, 0xFF, 0xFF, reserved[0]};
  e.push_back(static_cast<std::uint8_t>(fsz));
  e.push_back(static_cast<std::uint8_t>(fsz >> 8));
  for (int i = 0; i < 4; ++i) e.push_back(static_cast<std::uint8_t>(ofs >> (8 * i)));
  e.push_back(static_cast<std::uint8_t>(bsz));
  e.push_back(static_cast<std::uint8_t>(bsz >> 8));
  Bytes n(69, 0);
  std::copy(name.begin(), name.end(), n.begin());
  e.insert(e.end(), n.begin(), n.end());
  e.insert(e.end(), reserved.begin() + 1, reserved.end());
  return e;
}

TEST(ScreenFileWriter, BlocksByteForByte) {
  ScreenFileDescription d;
  ScreenBlock s;
  s.name = "Main";
  s.entry_reserved = {9, 1, 0, 0};
  s.x = 3;
  s.y = 4;
  s.blink = 1;
  s.image.width = 3;
  s.image.height = 1;
  s.image.chars = {'A', 'A', 'A'};
  s.image.attrs = {0x1F, 0x1F, 0x70};
  ScreenFieldRecord input;
  input.x = 3;
  input.y = 4;
  input.width_m1 = 2;
  input.kind = ScreenFieldRecord::kInput;
  // Required is bit 0 and validation 1 lands in bit 3, giving 0x09 in the expected flags.
  input.flags = ScreenFieldRecord::kRequired | (1u << ScreenFieldRecord::kValidationShift);
  input.expression = {0x1D, 0, 0, 0};
  input.reserved = {7, 8, 9};
  ScreenFieldRecord toggle;
  toggle.kind = ScreenFieldRecord::kToggle;
  toggle.expression = {0x1C, 1, 0, 0};
  toggle.options = {"On", "Off"};
  ScreenFieldRecord area;
  area.kind = ScreenFieldRecord::kMArea;
  area.reserved = {1, 2, 3};  // only two are written
  s.fields = {input, toggle, area};
  s.slack = {0, 0};
  d.blocks.push_back(s);
  ScreenBlock unused;
  unused.form = ScreenBlock::Form::Unused;
  unused.slack = Bytes(3, 0xEE);
  d.blocks.push_back(unused);
  ScreenBlock raw;
  raw.form = ScreenBlock::Form::Raw;
  raw.raw = {1, 2, 3};
  d.blocks.push_back(raw);

  // The body is 78 bytes: 16 of header, 5 of planes, then fields of 19, 26 and 12. In the toggle,
  // the zero after "Off" ends that option, the next closes the list and the last two are reserved
  // bytes.
  Bytes body = {1, 3, 4, 2, 0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // header
                0x83, 'A', 0x82, 0x1F, 'p',                      // planes
                3, 4, 2, 0, 0, 2, 0x70, 0x07, 0x09, 0, 4, 0, 0x1D, 0, 0, 0, 7, 8, 9,
                0, 0, 0, 0, 0, 3, 0x70, 0x07, 0, 0, 4, 0, 0x1C, 1, 0, 0, 'O', 'n', 0, 'O', 'f', 'f', 0, 0, 0, 0,
                0, 0, 0, 0, 0, 6, 0x70, 0x07, 0, 0, 1, 2};
  // This gives fsz 165 and, with two slack bytes, bsz 167, which is also the offset expected of
  // the second block.
  std::uint16_t fsz = static_cast<std::uint16_t>(87 + body.size());
  std::uint16_t bsz = static_cast<std::uint16_t>(fsz + 2);
  Bytes expected = entry(fsz, 0, bsz, "Main", {9, 1, 0, 0});
  expected.insert(expected.end(), body.begin(), body.end());
  expected.insert(expected.end(), {0, 0});
  Bytes second = entry(87, bsz, 90, "");
  expected.insert(expected.end(), second.begin(), second.end());
  expected.insert(expected.end(), {0xEE, 0xEE, 0xEE, 1, 2, 3});
  EXPECT_EQ(write_screen_file(d), expected);
}

// An overridden fsz of 500 does not affect bsz, which still counts the 87 bytes really written.
TEST(ScreenFileWriter, OverriddenSizesAndOffsetAreWrittenAsGiven) {
  ScreenFileDescription d;
  ScreenBlock unused;
  unused.form = ScreenBlock::Form::Unused;
  unused.fsz = 500;
  unused.ofs = 0x12345678;
  d.blocks.push_back(unused);
  EXPECT_EQ(write_screen_file(d), entry(500, 0x12345678, 87, ""));
  EXPECT_TRUE(write_screen_file({}).empty());
}

}  // namespace
}  // namespace zolt::format
