// Screen loading: reads one used block of the screen file, draws its image
// into the OutputTarget and fills the FieldTable. The block after its entry:
//   header (16): version u8 (1), x, y, width-1, height-1 (u8), field count
//                u16, blink u8, reserved[8]
//   image: character plane, then attribute plane; rows top first, each row a
//          sequence of runs covering exactly `width` cells: b <= 0x80 is one
//          cell b, b > 0x80 repeats the next byte b-0x80 times
//   fields: x, y, width-1, height-1, decimals, kind, selected attr, normal
//          attr (u8 each), flags u16, then by kind:
//          Output, Input: expression (u16 L + L token bytes), 3 reserved
//          Toggle: expression, options (NUL-terminated, closed by ""), 2 reserved
//          Check, Radio, Menu: expression, 2 reserved
//          MArea and unknown kinds: 2 reserved
// Every length is checked against the block's data; a damaged block is
// refused and leaves the table empty. The table holds 128 fields: records
// past the 128th are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/screen_file.hpp"

namespace zolt {

class Video;
class Messages;

enum class FieldKind : std::uint8_t { Output = 1, Input = 2, Toggle = 3, Check = 4, Radio = 5, MArea = 6, Menu = 7 };

inline constexpr std::uint16_t kFieldRequired = 0x0001;
inline constexpr std::uint16_t kFieldRightAlign = 0x0002;
inline constexpr std::uint16_t kFieldNoRedraw = 0x0004;
inline constexpr int kValidationNone = 0, kValidationDate = 1, kValidationTime = 2;

inline constexpr std::size_t kScreenHeaderSize = 16;
inline constexpr std::size_t kFieldSlots = 128;

struct ScreenHeader {
  std::uint8_t version = 0;
  std::uint8_t x = 0, y = 0;
  std::uint8_t width_m1 = 0, height_m1 = 0;
  std::uint16_t field_count = 0;
  std::uint8_t blink = 0;

  int width() const { return width_m1 + 1; }
  int height() const { return height_m1 + 1; }
};

struct ScreenField {
  std::uint8_t x = 0, y = 0;
  std::uint8_t width_m1 = 0, height_m1 = 0;
  std::uint8_t decimals = 0;
  std::uint8_t kind = 0;  // a FieldKind value, or an unknown kind as read
  std::uint8_t selected_attr = 0, normal_attr = 0;
  std::uint16_t flags = 0;
  // The owned copy: the length word and token bytes, and for a Toggle the
  // option texts with their closing empty text. Empty for MArea fields and
  // unknown kinds.
  std::vector<std::uint8_t> expr;

  int width() const { return width_m1 + 1; }
  int height() const { return height_m1 + 1; }
  bool is(FieldKind k) const { return kind == static_cast<std::uint8_t>(k); }
  bool has(std::uint16_t flag) const { return (flags & flag) != 0; }
  int validation() const { return (flags >> 3) & 0x0F; }
  bool has_expression() const { return expr.size() >= 2; }
  // The expression's token bytes (L of them).
  std::span<const std::uint8_t> tokens() const;
  // The bytes after the tokens: a Toggle's option texts.
  std::span<const std::uint8_t> after_tokens() const;
};

// The fields of the screen most recently loaded.
struct FieldTable {
  std::array<ScreenField, kFieldSlots> slots{};
  int count = 0;

  ScreenField& operator[](int i) { return slots[static_cast<std::size_t>(i)]; }
  const ScreenField& operator[](int i) const { return slots[static_cast<std::size_t>(i)]; }
  // scr_free_fields: releases every expression copy and clears all slots.
  void clear();
};
inline void scr_free_fields(FieldTable& table) { table.clear(); }

// Why a load stopped; only WrongVersion is reported (message 202).
enum class LoadStatus {
  Ok,
  NotFound,      // no such name, an unused block, or bsz 0
  BadSize,       // fsz below the header size
  ReadFailed,    // the block could not be read in full
  WrongVersion,  // version byte other than 1
  OutOfBounds,   // the image does not fit the screen at the chosen place
  BadImage,      // runs past the data or past a row's end
  BadFields,     // field records past the data
};

// Decodes a used block from its header on (`size` = fsz - 87 bytes), as
// scr_load does after reading it: sets the blink mode, draws the image into
// the OutputTarget with its top-left corner at (x, y) (-1: the stored
// place), and fills `table`. On any failure the table is left empty; an
// image failure leaves drawn what was drawn before it was found. Reports
// nothing.
LoadStatus decode_screen_block(const std::uint8_t* data, std::size_t size, int x, int y, Video& video,
                               FieldTable& table, ScreenHeader* header = nullptr);

// Parses the header of a used block (no checks beyond its length).
bool parse_screen_header(const std::uint8_t* data, std::size_t size, ScreenHeader& header);

// scr_load: finds the screen by name (letter case ignored), reads its block
// from the open screen file and decodes it as above. A wrong version shows
// message 202. Returns the entry, or null when the screen is not found or
// cannot be loaded; `status` (when given) receives the reason.
const ScreenEntry* scr_load(ScreenFile& file, std::string_view name, int x, int y, Video& video,
                            FieldTable& table, Messages& messages, LoadStatus* status = nullptr,
                            ScreenHeader* header = nullptr);

}  // namespace zolt
