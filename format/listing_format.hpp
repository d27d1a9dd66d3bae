// The listing file (.zlt), read in one place: the records of each section as
// they stand in the file, read field by field through a ByteReader and
// checked against what is left of the data. The loader and the disassembler
// are two clients: each decides what a record means and how much damage it
// forgives.
//
// File layout (integers little-endian):
//   signature "VX" FF FF FF FF, version u16 (0x0B02), reserved u16
//   string section: size S u32, S bytes, count u16
//   variable names: size V u32, V bytes of NUL-terminated names, count NV u16,
//     NV records of 11 bytes (when V > 0 and NV > 0):
//     kind u8, dim1 u16, dim2 u16, dim3 u16, carried u16, slot word u16
//     (bits 0-14 slot)
//   rule names: size R u32, R bytes, count NR u16, then NR rule bodies:
//     number u16, attributes u16 (high byte: rule flags), line count u16,
//     lines: type u16 (bits 0-4 kind, 5-9 subtype, 13-15 block class);
//     kind 0: nothing; kinds 1 (screen number) and 7 (rule number): u16;
//     other kinds: length L u16 and L bytes (kind 6: expression tokens)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "format/byte_reader.hpp"

namespace zolt::format {

inline constexpr std::uint16_t kListingVersion = 0x0B02;
inline constexpr std::size_t kVariableRecordSize = 11;

// Type word: bits 0-4 kind, 5-9 subtype, 10-12 carried, 13-15 block class.
constexpr std::uint16_t make_type_word(unsigned kind, unsigned subtype, unsigned block_class = 0) {
  return static_cast<std::uint16_t>((kind & 0x1F) | ((subtype & 0x1F) << 5) | ((block_class & 7) << 13));
}
constexpr unsigned type_kind(std::uint16_t type) { return type & 0x1Fu; }
constexpr unsigned type_subtype(std::uint16_t type) { return (type >> 5) & 0x1Fu; }
constexpr unsigned type_class(std::uint16_t type) { return type >> 13; }

// The kinds of rule lines that carry a meaning; the other kinds (2-5, 8-31)
// are kept as stored with their operand bytes and are not run.
enum class LineKind : std::uint8_t { Blank = 0, Screen = 1, Expression = 6, Call = 7 };
constexpr LineKind line_kind(std::uint16_t type) { return static_cast<LineKind>(type & 0x1Fu); }

// The forms of expression lines (kind 6), by subtype; an expression line of
// any other subtype does nothing.
enum class ExpressionForm : std::uint8_t { Condition = 6, Assignment = 8 };
// The forms of call lines (kind 7), by subtype. The editor writes 7 for a
// plain call; every subtype not named here calls the rule as Call does.
enum class CallForm : std::uint8_t {
  Call = 7, Repeat = 9, Restart = 10, Forget = 11, Not = 12, Remember = 13, DoNotRemember = 14
};
// The modes of screen lines (kind 1), by subtype.
enum class ScreenMode : std::uint8_t { Dialog = 1, Menu = 2, Print = 3, Help = 4, Show = 5 };

// The words by which the source form and the trace name the call forms and
// the screen modes.
template <class Form>
struct FormWord {
  Form form;
  std::string_view word;
};
inline constexpr std::array<FormWord<CallForm>, 7> kCallFormWords = {{{CallForm::Call, "call"},
                                                                       {CallForm::Not, "not"},
                                                                       {CallForm::Repeat, "repeat"},
                                                                       {CallForm::Restart, "restart"},
                                                                       {CallForm::Forget, "forget"},
                                                                       {CallForm::Remember, "remember"},
                                                                       {CallForm::DoNotRemember, "do-not-remember"}}};
inline constexpr std::array<FormWord<ScreenMode>, 5> kScreenModeWords = {{{ScreenMode::Dialog, "dialog"},
                                                                           {ScreenMode::Menu, "menu"},
                                                                           {ScreenMode::Print, "print"},
                                                                           {ScreenMode::Help, "help"},
                                                                           {ScreenMode::Show, "show"}}};
// The word of `form` in `words`; empty for a subtype without a name.
template <class Form, std::size_t N>
constexpr std::string_view form_word(const std::array<FormWord<Form>, N>& words, Form form) {
  for (const FormWord<Form>& w : words) {
    if (w.form == form) return w.word;
  }
  return {};
}
// The word of a call form; "call" for a subtype without a name of its own,
// which calls as Call does.
constexpr std::string_view call_form_word(CallForm form) {
  std::string_view word = form_word(kCallFormWords, form);
  return word.empty() ? "call" : word;
}

// What follows a line's type word, by its kind.
enum class LineOperand { None, Reference, Bytes };
constexpr LineOperand line_operand(LineKind kind) {
  if (kind == LineKind::Blank) return LineOperand::None;
  return kind == LineKind::Screen || kind == LineKind::Call ? LineOperand::Reference : LineOperand::Bytes;
}

// The version word after the signature; none when the data does not open
// with the signature or ends before the version.
std::optional<std::uint16_t> read_listing_signature(ByteReader& in);

// A section of the form size u32, bytes, count u16 (strings and names).
struct CountedSection {
  std::span<const std::uint8_t> bytes;
  std::uint16_t count = 0;
};
// False when the size or the count runs past the data.
bool read_counted_section(ByteReader& in, CountedSection& section);

// The NUL-terminated names of a names section in order; bytes after the
// last NUL are not a name.
std::vector<std::string_view> split_names(std::span<const std::uint8_t> block);
// True when the block is nothing but whole names (empty, or ending in NUL).
inline bool names_fill(std::span<const std::uint8_t> block) { return block.empty() || block.back() == 0; }

struct VariableRecord {
  std::uint8_t kind = 0;
  std::array<std::uint16_t, 3> dim{};
  std::uint16_t carried = 0;
  std::uint16_t slot_word = 0;  // bits 0-14 the slot
};
// False when the record runs past the data.
bool read_variable_record(ByteReader& in, VariableRecord& v);

struct RuleHead {
  std::uint16_t number = 0, attributes = 0, line_count = 0;
};
// False when the head runs past the data.
inline bool read_rule_head(ByteReader& in, RuleHead& head) {
  head.number = in.u16();
  head.attributes = in.u16();
  head.line_count = in.u16();
  return in.ok();
}

struct LineRecord {
  std::uint16_t type = 0;
  std::uint16_t ref = 0;                  // kinds 1 and 7
  std::span<const std::uint8_t> operand;  // the other kinds but 0
};
// False when the line runs past the data. (Inline: the loader reads every
// line of a listing through it.)
inline bool read_line_record(ByteReader& in, LineRecord& line) {
  line.type = in.u16();
  line.ref = 0;
  line.operand = {};
  switch (line_operand(line_kind(line.type))) {
    case LineOperand::None: break;
    case LineOperand::Reference: line.ref = in.u16(); break;
    case LineOperand::Bytes: line.operand = in.bytes(in.u16()); break;
  }
  return in.ok();
}

}  // namespace zolt::format
