// Writes screen files (.scr) byte for byte from a description of blocks:
// used screens (entry, header, run-length image, field records, slack),
// unused blocks, and raw blocks copied verbatim, so that any existing file
// can be described. Sizes and offsets are derived unless overridden.
//
// Block layout (integers little-endian):
//   entry (87): "VX" FF FF FF FF, reserved u8, fsz u16, ofs u32, bsz u16,
//               name[69] NUL-terminated, reserved[3]
//   header (16, used blocks): version u8 (1), x, y, width-1, height-1 (u8),
//               field count u16, blink u8, reserved[8]
//   image: character plane then attribute plane, rows of runs: b <= 0x80 is
//          one cell of value b; b > 0x80 repeats the next byte b-0x80 times
//   fields: x, y, width-1, height-1, decimals, kind, selected attr, normal
//          attr (u8 each), flags u16, then by kind:
//          1, 2: expression (u16 L + L bytes), 1 + 2 reserved bytes
//          3: expression, options (NUL-terminated, closed by an empty one), 2 reserved
//          4, 5, 7: expression, 2 reserved;  6 and any other kind: 2 reserved
//   slack up to bsz; the next block starts bsz bytes after this one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/screen_block.hpp"

namespace zolt::format {

inline constexpr std::size_t kScreenEntryBytes = kScreenEntrySize;

struct ScreenFieldRecord : FieldHead {
  // Kinds: Output, Input, Toggle, Check, Radio, MArea, Menu.
  static constexpr std::uint8_t kOutput = kind_code(FieldKind::Output), kInput = kind_code(FieldKind::Input),
                                kToggle = kind_code(FieldKind::Toggle), kCheck = kind_code(FieldKind::Check),
                                kRadio = kind_code(FieldKind::Radio), kMArea = kind_code(FieldKind::MArea),
                                kMenu = kind_code(FieldKind::Menu);
  // Flag bits; bits 3-6 hold the validation (0 none, 1 date, 2 time).
  static constexpr std::uint16_t kRequired = kFieldRequired, kRightAlign = kFieldRightAlign, kNoRedraw = kFieldNoRedraw;
  static constexpr unsigned kValidationShift = 3;
  static constexpr std::uint16_t kValidationMask = 0x0078;

  // An Output field in reverse video, normal video when not selected.
  ScreenFieldRecord() {
    kind = kOutput;
    selected_attr = 0x70;
    normal_attr = 0x07;
  }

  std::vector<std::uint8_t> expression;  // token bytes, end token included (L = size)
  std::vector<std::string> options;      // Toggle only; none may be empty or hold a NUL
  std::array<std::uint8_t, 3> reserved{};  // the first field_reserved_count() are written
};

struct ScreenImagePlanes {
  int width = 1, height = 1;      // 1-256 each
  std::vector<std::uint8_t> chars;  // width * height cells, row by row
  std::vector<std::uint8_t> attrs;
};

// Run-length coding of one plane, row by row: a stretch of min_run or more
// equal cells (at most 127 per run) becomes a repeat run, shorter stretches
// literal cells; values above 0x80 are always coded as runs. min_run 0 codes
// only the values above 0x80 as runs.
std::vector<std::uint8_t> encode_plane(const std::vector<std::uint8_t>& cells, int width, int height, int min_run);

struct ScreenBlock {
  enum class Form { Screen, Unused, Raw };
  Form form = Form::Screen;

  // Entry (Screen and Unused).
  std::string name;                          // Screen: 1-68 bytes; Unused: written as all NUL
  std::array<std::uint8_t, 4> entry_reserved{};  // entry bytes 6, 84, 85, 86
  std::optional<std::uint16_t> fsz;          // default: the used size (87 for Unused)
  std::optional<std::uint32_t> ofs;          // default: the block's offset in the file
  std::vector<std::uint8_t> slack;           // bytes after the used part; bsz = everything

  // Screen: header, image and fields.
  std::uint8_t version = 1;
  std::uint8_t x = 0, y = 0;
  std::uint8_t blink = 0;
  std::array<std::uint8_t, 8> header_reserved{};
  ScreenImagePlanes image;
  int min_run = 2;  // run-length coding of both planes (encode_plane)
  std::vector<ScreenFieldRecord> fields;

  // Raw: the whole block, entry included, copied verbatim.
  std::vector<std::uint8_t> raw;
};

struct ScreenFileDescription {
  std::vector<ScreenBlock> blocks;  // block numbers 1, 2, ... in this order
};

// The encoded header, image and fields of a used block (what follows the entry).
std::vector<std::uint8_t> encode_screen_body(const ScreenBlock& b);

// The whole file; an empty description gives an empty file.
std::vector<std::uint8_t> write_screen_file(const ScreenFileDescription& d);

}  // namespace zolt::format
