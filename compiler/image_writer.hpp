// Writing the PostfixImage of a loaded listing (the layout is in
// compiler/postfix.hpp): rules and screens renumbered, every expression
// translated into postfix code, and the tail by which the stub finds the
// image. The image is built in memory; positions written into it count
// from the start of the executable, whose first `base` bytes are the stub.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/listing.hpp"
#include "compiler/translator.hpp"

namespace zolt::common {
class Messages;
class Video;
}

namespace zolt::compiler {

class ImageWriter {
 public:
  using Progress = std::function<void(std::string_view)>;
  // Kind errors and the unsupported-line message go to `messages`; the
  // running counts to `progress`.
  ImageWriter(common::Listing& listing, common::Messages& messages, std::uint32_t base, Progress progress = {});

  // prepare_image: numbers the rules in name order and the named screens
  // in directory order, and counts the variables. False with `error` set
  // when there are more rules or screens than 16-bit numbers can name.
  bool prepare_image();
  // The rules' and variables' names for the trace (compiler/debug_names.hpp),
  // written before the header, outside the image.
  void write_names();
  void write_header();
  // convert_rule: one rule with its line entries. A line of a kind the
  // runtime does not run is reported ("Unsupported line type %d", the
  // kind) and kept as its type word alone, so the compiled program stops
  // there as ZoltRT does. False with `error` set when code is too long or
  // the rule has more lines than its 16-bit count can hold.
  bool convert_rule(const common::Rule& rule);
  // Every rule, in number order, with the line-count progress lines.
  bool convert_rules();
  // convert_screens: the screen section, or nothing and "No screens to
  // convert" without named screens. A screen that cannot be loaded shows
  // 202 (wrong version) or 197 (any other damage) and fails; so does one
  // whose converted block passes 65,535 bytes. `video` lends its back
  // buffer to the screen loader.
  bool convert_screens(common::Video& video);
  void write_tail();

  const std::vector<std::uint8_t>& bytes() const { return out_; }
  const std::string& error() const { return error_; }

  int rule_count() const { return static_cast<int>(rules_.size()); }
  int line_count() const { return lines_written_; }
  int screen_count() const { return static_cast<int>(screens_.size()); }
  int variable_count() const { return static_cast<int>(listing_.variables().size()); }

 private:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  bool code(const std::vector<std::uint8_t>& c, std::vector<std::uint8_t>& to, std::string_view what);
  bool convert_screen(const format::ScreenEntry& entry, common::Video& video);
  void count_line();

  common::Listing& listing_;
  common::Messages& messages_;
  Translator translator_;
  std::uint32_t base_;
  Progress progress_;
  std::vector<std::uint8_t> out_;
  std::string error_;
  std::vector<common::Rule*> rules_;
  std::unordered_map<const common::Rule*, std::uint16_t> rule_numbers_;
  std::vector<const format::ScreenEntry*> screens_;
  std::unordered_map<const format::ScreenEntry*, std::uint16_t> screen_numbers_;
  std::uint32_t header_offset_ = 0;
  std::uint32_t screen_offset_ = 0;
  int lines_written_ = 0;
};

// The number of bytes the two packed image planes of a `width` x `height`
// image take at the start of `data`; none when they run past it.
std::optional<std::size_t> packed_image_size(std::span<const std::uint8_t> data, int width, int height);

}  // namespace zolt::compiler
