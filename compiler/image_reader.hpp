// Reading a PostfixImage (layout in compiler/postfix.hpp) back from the end
// of an executable: every count, length, number and instruction is checked
// against the bytes before it is used, so a damaged or foreign file is
// refused with a reason instead of being run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/listing_format.hpp"
#include "format/screen_block.hpp"

namespace zolt::compiler {

struct ImageVariable {
  std::uint8_t kind = 0;
  std::array<std::uint16_t, 3> dim{};
  std::uint16_t carried = 0;
  std::uint16_t slot = 0;
};

struct ImageLine {
  std::uint16_t type = 0;  // 0: the terminating record
  std::uint16_t ref = 0;   // kind 1: screen number; kind 7: rule number
  std::vector<std::uint8_t> code;  // kind 6

  format::LineKind kind() const { return format::line_kind(type); }
};

struct ImageRule {
  std::uint16_t number = 0;
  std::uint16_t attributes = 0;
  std::string name;              // only open questions keep their name
  std::vector<ImageLine> lines;  // with the terminating record; empty for an open question
};

struct ImageField {
  std::array<std::uint8_t, format::kFieldHeadSize> head{};
  std::vector<std::uint8_t> code;     // kinds with an expression
  std::vector<std::uint8_t> options;  // a Toggle's texts with their NULs and the closing NUL

  std::uint8_t kind() const { return head[5]; }
};

struct ImageScreen {
  std::array<std::uint8_t, format::kScreenEntrySize> entry{};
  std::array<std::uint8_t, format::kScreenHeaderSize> header{};
  std::vector<std::uint8_t> image;  // both packed planes
  std::vector<ImageField> fields;
};

struct PostfixImage {
  std::uint16_t entry_rule = 0;
  std::vector<ImageVariable> variables;  // indexed by slot
  std::vector<ImageRule> rules;          // indexed by rule number
  std::vector<ImageScreen> screens;      // indexed by screen number
  // Beside the image, for the trace (compiler/debug_names.hpp): the names
  // of the rules by number and of the variables by slot; empty without them.
  std::vector<std::string> rule_names, variable_names;
};

struct ImageTail {
  std::uint32_t screen_offset = 0;  // 0: no screen section
  std::uint32_t header_offset = 0;
};

// The tail lookup table from the last 8 bytes of an executable of `size`
// bytes; none when it cannot describe an image inside the file.
std::optional<ImageTail> read_tail(const std::uint8_t* last8, std::uint64_t size);

// read_image: the image whose bytes from the header up to the tail are
// `bytes`, found through `tail`. None, with `error` saying why, when any
// part of it is damaged.
std::optional<PostfixImage> read_image(std::span<const std::uint8_t> bytes, const ImageTail& tail, std::string& error);

// The same for a whole executable in memory.
std::optional<PostfixImage> read_image_file(std::span<const std::uint8_t> file, std::string& error);

// The screens of an image laid out as a screen file, as the stub loads
// them: each block's fields get their reserved bytes back and keep their
// postfix code; positions count from the start of these bytes.
std::vector<std::uint8_t> screen_file_bytes(const PostfixImage& image);

// Whether `code` is whole instructions of known opcodes calling existing
// built-ins (empty code is sound).
bool code_is_sound(std::span<const std::uint8_t> code);

}  // namespace zolt::compiler
