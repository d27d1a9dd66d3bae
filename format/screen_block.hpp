// The blocks of a screen file, read in one place: the entry that opens each
// block, the header of a used block, its run-length image planes and its
// field records with the rules of which kinds carry what. Every reader of
// screen blocks (the loader, the compiler, the disassembler and the screen
// tools) goes through this parser; nothing here draws, reports or allocates
// beyond a record's option list.
//
// A block (integers little-endian):
//   entry (87):   0  6  signature "VX" FF FF FF FF   13  2  bsz: allocated size
//                 6  1  reserved                     15 69  name, NUL-terminated
//                 7  2  fsz: used size                        (empty: unused)
//                 9  4  ofs: offset of this block    84  3  reserved
//   header (16):  version u8 (1), x, y, width-1, height-1 (u8), field count
//                 u16, blink u8, reserved[8]
//   image:        character plane, then attribute plane; rows top first, each
//                 a sequence of runs covering exactly `width` cells: b <= 0x80
//                 is one cell b, b > 0x80 repeats the next byte b-0x80 times
//   fields:       x, y, width-1, height-1, decimals, kind, selected attr,
//                 normal attr (u8 each), flags u16, then by kind:
//                 Output, Input: expression (u16 L + L token bytes), 3 reserved
//                 Toggle: expression, options (NUL-terminated, closed by ""), 2 reserved
//                 Check, Radio, Menu: expression, 2 reserved
//                 MArea and unknown kinds: 2 reserved
// A compiled program's image stores the same records without the reserved
// bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_reader.hpp"
#include "format/file_signature.hpp"

namespace zolt::format {

inline constexpr std::size_t kScreenEntrySize = 87;
inline constexpr std::size_t kScreenHeaderSize = 16;
inline constexpr std::size_t kScreenNameStart = 15, kScreenNameSize = 69;

// ---- The entry ----

struct ScreenEntry {
  std::array<std::uint8_t, kScreenEntrySize> raw{};  // the entry as read
  std::uint16_t fsz = 0;
  std::uint32_t ofs = 0;
  std::uint16_t bsz = 0;
  std::string name;  // empty for an unused block
  int number = 0;    // block number, from 1; 0 for the null screen
  bool present = false;
};

// Decodes one ScreenEntry from 87 bytes (the signature is not checked here).
ScreenEntry decode_screen_entry(const std::uint8_t* p);
// The entry opens with the signature, its sizes can chain to the next block
// (fsz >= 87, bsz >= fsz) and its name ends within its 69 bytes. Reading on
// past an entry that is not sound would loop or misread.
bool screen_entry_is_sound(const ScreenEntry& e);

// ---- The header ----

struct ScreenHeader {
  std::uint8_t version = 0;
  std::uint8_t x = 0, y = 0;
  std::uint8_t width_m1 = 0, height_m1 = 0;
  std::uint16_t field_count = 0;
  std::uint8_t blink = 0;

  int width() const { return width_m1 + 1; }
  int height() const { return height_m1 + 1; }
};

// Parses the header of a used block (no checks beyond its length).
bool parse_screen_header(const std::uint8_t* data, std::size_t size, ScreenHeader& header);

// ---- The image planes ----

// One run of a plane: `count` cells of `value` from (`row`, `column`) of the
// image, never crossing the row's end.
struct PlaneRun {
  int row = 0, column = 0, count = 0;
  std::uint8_t value = 0;
};

// The runs of one plane of a width x height image, read from `in`. next()
// gives each run in order and false at the plane's end; it is also false,
// with damaged() set, when a run would cross its row's end or the data ends
// inside the plane. The reader is left after the plane's last run.
class PlaneRuns {
 public:
  PlaneRuns(ByteReader& in, int width, int height) : in_(in), width_(width), height_(height) {}
  bool next(PlaneRun& run);
  bool damaged() const { return damaged_; }

 private:
  ByteReader& in_;
  int width_, height_;
  int row_ = 0, column_ = 0;
  bool damaged_ = false;
};

// Steps over both planes; false when either is damaged.
bool skip_planes(ByteReader& in, int width, int height);
// The plane's cells row by row (width * height of them); false when damaged.
bool read_plane(ByteReader& in, int width, int height, std::vector<std::uint8_t>& cells);

// ---- The field records ----

enum class FieldKind : std::uint8_t { Output = 1, Input = 2, Toggle = 3, Check = 4, Radio = 5, MArea = 6, Menu = 7 };

// The kind byte of a record of kind k.
constexpr std::uint8_t kind_code(FieldKind k) { return static_cast<std::uint8_t>(k); }

inline constexpr std::uint16_t kFieldRequired = 0x0001;
inline constexpr std::uint16_t kFieldRightAlign = 0x0002;
inline constexpr std::uint16_t kFieldNoRedraw = 0x0004;
inline constexpr int kValidationNone = 0, kValidationDate = 1, kValidationTime = 2;
inline constexpr std::size_t kFieldHeadSize = 10;

// One of the seven kinds above.
bool is_known_field_kind(std::uint8_t kind);
// True for the kinds whose record carries an expression (1-5 and 7).
bool field_has_expression(std::uint8_t kind);
// Number of reserved bytes closing a record of this kind: 3 for Output and
// Input (the byte after the expression and the final two), else 2.
std::size_t field_reserved_count(std::uint8_t kind);

// The ten bytes that open every field record: place, size, decimals, kind,
// the two attributes and the flags. The reader, the loaded table and the
// writers all hold a field's head as this one struct.
struct FieldHead {
  std::uint8_t x = 0, y = 0;
  std::uint8_t width_m1 = 0, height_m1 = 0;
  std::uint8_t decimals = 0;
  std::uint8_t kind = 0;  // a FieldKind value, or an unknown kind as read
  std::uint8_t selected_attr = 0, normal_attr = 0;
  std::uint16_t flags = 0;

  int width() const { return width_m1 + 1; }
  int height() const { return height_m1 + 1; }
  bool is(FieldKind k) const { return kind == static_cast<std::uint8_t>(k); }
  bool has(std::uint16_t flag) const { return (flags & flag) != 0; }
};

// Reads a head from kFieldHeadSize bytes; appends one to `out`.
FieldHead parse_field_head(const std::uint8_t* bytes);
void put_field_head(std::vector<std::uint8_t>& out, const FieldHead& h);

// A field record in place: its spans point into the bytes read.
struct FieldRecord : FieldHead {
  std::span<const std::uint8_t> tokens;      // the expression's L token bytes
  std::span<const std::uint8_t> stored;      // length word, tokens and a Toggle's option texts
  std::vector<std::string_view> options;     // a Toggle's texts, the closing empty one left out
  std::span<const std::uint8_t> reserved;    // the closing reserved bytes

  bool has_expression() const { return field_has_expression(kind); }
};

// Where a record's data ran out; Complete when it is all there. The parts
// before the stop are filled in (for a Toggle, the texts read in full).
enum class FieldStop { Complete, Head, Expression, Options, Reserved };

enum class ReservedBytes { Present, Absent };  // screen file / compiled image

// Reads one field record from `in`.
FieldStop read_field_record(ByteReader& in, FieldRecord& f, ReservedBytes reserved = ReservedBytes::Present);

}  // namespace zolt::format
