// Screen loading: reads one used block of the screen file, draws its image
// into the OutputTarget and fills the FieldTable; the block is parsed by
// format/screen_block.hpp, where its layout is. Every length is checked
// against the block's data; a damaged block is refused and leaves the table
// empty. The table holds 128 fields: records past the 128th are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/screen_file.hpp"
#include "format/screen_block.hpp"

namespace zolt::common {

class Video;
class Messages;

inline constexpr std::size_t kFieldSlots = 128;

struct ScreenField : format::FieldHead {
  // The owned copy: the length word and token bytes, and for a Toggle the
  // option texts with their closing empty text. Empty for MArea fields and
  // unknown kinds.
  std::vector<std::uint8_t> expr;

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
                               FieldTable& table, format::ScreenHeader* header = nullptr);

// Draws one plane (0 characters, 1 attributes) of a width x height image
// read from `in` into byte `plane` of each cell of the 80 x 25 `page`, with
// the image's top-left corner at (x, y); cells past column 80 or row 25 are
// not drawn. False when the plane is damaged (what came before is drawn).
bool draw_plane(format::ByteReader& in, std::uint8_t* page, int plane, int x, int y, int width, int height);

// scr_load: finds the screen by name (letter case ignored), reads its block
// from the open screen file and decodes it as above. A wrong version shows
// message 202. Returns the entry, or null when the screen is not found or
// cannot be loaded; `status` (when given) receives the reason.
const format::ScreenEntry* scr_load(ScreenFile& file, std::string_view name, int x, int y, Video& video,
                            FieldTable& table, Messages& messages, LoadStatus* status = nullptr,
                            format::ScreenHeader* header = nullptr);

}  // namespace zolt::common
