/*
 * Turns a loaded listing into the byte image that the stub runs, appending each part to the one
 * buffer out_. prepare_image has to come first, because it gives out the rule and screen numbers
 * that the header, the rule lines and the screen section look up. Names, header, rules and screens
 * then follow in that order, and the tail closes the image with the two offsets recorded on the
 * way. A step that can fail returns false with error_ set, and bytes appended before the failure
 * stay in out_.
 */
#include "compiler/image_writer.hpp"
#include "compiler/debug_names.hpp"
#include "format/byte_writer.hpp"

#include <algorithm>
#include <cstdio>

#include "common/messages.hpp"
#include "common/screen_loader.hpp"
#include "common/video.hpp"
#include "format/byte_reader.hpp"
#include "format/screen_block.hpp"
#include "compiler/postfix.hpp"

namespace zolt::compiler {
namespace {

// No single result is true and false at once, so the two flags together are free to mark an open
// question. In the attributes word the flags sit in the high byte, hence the shifts by 8 in
// convert_rule.
constexpr std::uint8_t kOpenQuestion = common::kFlagKnownTrue | common::kFlagKnownFalse;
constexpr int kWrongScreenFormat = 202, kScreenFileCorrupt = 197;
// The largest size that the 16-bit size fields of a screen block can hold.
constexpr std::size_t kMaxBlock = 0xFFFF;

}  // namespace

// The planes carry no length here, so it is found by walking them: the reader starts at offset 0,
// and its position after both planes is the number of bytes they take.
std::optional<std::size_t> packed_image_size(std::span<const std::uint8_t> data, int width, int height) {
  format::ByteReader in(data.data(), data.size());
  if (!skip_planes(in, width, height)) return std::nullopt;
  return in.pos();
}

ImageWriter::ImageWriter(common::Listing& listing, common::Messages& messages, std::uint32_t base, Progress progress)
    : listing_(listing), messages_(messages), translator_(listing, messages), base_(base), progress_(std::move(progress)) {}

void ImageWriter::u16(std::uint16_t v) { format::put16(out_, v); }

// Low byte first: 0x00012345 is written as 45 23 01 00.
void ImageWriter::u32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool ImageWriter::prepare_image() {
  rules_ = listing_.rules_in_order();
  rule_numbers_.clear();
  // With more than 65536 rules the cast would wrap and repeat numbers; the size check at the end
  // then makes the function return false.
  for (std::size_t i = 0; i < rules_.size(); ++i) rule_numbers_[rules_[i]] = static_cast<std::uint16_t>(i);
  screens_.clear();
  screen_numbers_.clear();
  for (const format::ScreenEntry& e : listing_.screens().entries()) {
    // An unnamed entry gets no number, so a screen line that points to it is written with
    // kNoScreen.
    if (e.name.empty()) continue;
    // The number is taken before the entry is appended, so it is the entry's index in screens_.
    // The map's key is the entry's address, which means the screen directory must not be
    // reallocated while this writer is in use.
    screen_numbers_[&e] = static_cast<std::uint16_t>(screens_.size());
    screens_.push_back(&e);
  }
  lines_written_ = 0;
  if (rules_.size() > 0xFFFF || screens_.size() > 0xFFFF) {
    error_ = "More than 65535 rules or screens";
    return false;
  }
  return true;
}

void ImageWriter::write_names() {
  DebugNames names;
  for (const common::Rule* r : rules_) names.rules.emplace_back(r->name);
  // Names are placed by slot, not by list position. A slot without a variable keeps an empty name,
  // and a slot beyond the table is skipped.
  names.variables.resize(listing_.variables().size());
  for (const common::Variable& v : listing_.variables()) {
    if (v.slot < names.variables.size()) names.variables[v.slot] = v.name;
  }
  const std::vector<std::uint8_t> block = names_block(names);
  out_.insert(out_.end(), block.begin(), block.end());
}

void ImageWriter::write_header() {
  // Positions count from the start of the executable: with a base of 40000 and 200 bytes of names
  // already in out_, the header is at 40200.
  header_offset_ = base_ + static_cast<std::uint32_t>(out_.size());
  out_.insert(out_.end(), format::kSignature.begin(), format::kSignature.end());
  // at() throws for a rule without a number, so the header cannot be written before prepare_image.
  u16(rule_numbers_.at(&listing_.entry_rule()));
  // Every slot of the variable table, so that code can name each by slot.
  u16(static_cast<std::uint16_t>(listing_.variables().size()));
  for (const common::Variable& v : listing_.variables()) {
    u8(v.kind);
    for (std::uint16_t d : v.dim) u16(d);
    u16(v.carried);
    u16(v.slot);
  }
  u16(static_cast<std::uint16_t>(rules_.size()));
}

void ImageWriter::count_line() {
  ++lines_written_;
  // Reports at 10, 20, 30 and so on; the leading \r lets each count overwrite the one before. The
  // terminating records count as lines too.
  if (lines_written_ % 10 == 0 && progress_) {
    char text[64];
    std::snprintf(text, sizeof text, "\rConverted %d lines of code", lines_written_);
    progress_(text);
  }
}

bool ImageWriter::code(const std::vector<std::uint8_t>& c, std::vector<std::uint8_t>& to, std::string_view what) {
  // The length goes in front as a 16-bit number, so longer code is refused before anything is
  // appended to `to`.
  if (c.size() > 0xFFFF) {
    error_ = "Code of " + std::string(what) + " is longer than 65535 bytes";
    return false;
  }
  format::put16(to, static_cast<std::uint16_t>(c.size()));
  to.insert(to.end(), c.begin(), c.end());
  return true;
}

bool ImageWriter::convert_rule(const common::Rule& rule) {
  std::vector<const common::RuleLine*> lines;
  for (const common::RuleLine& l : rule.lines()) {
    // The entry count precedes the entries, so the lines that get one are gathered first.
    if (l.has_operand()) lines.push_back(&l);
  }
  // The count written includes the terminating record: 65534 lines give 65535, the most that 16
  // bits hold.
  if (lines.size() >= 0xFFFF) {
    error_ = "Rule \"" + std::string(rule.name) + "\" has more than 65534 lines";
    return false;
  }
  std::uint16_t attributes = rule.attributes;
  // A rule without lines is an open question; one that the listing gives a
  // remembered result keeps it (the stub takes it as ZoltRT does) and still
  // carries its name, which a forget line can make it ask.
  if (lines.empty() && rule.remembered() < 0) attributes = static_cast<std::uint16_t>(attributes | (kOpenQuestion << 8));
  // A rule of three lines writes 4. A rule without lines writes 0 and gets no terminating record.
  u16(static_cast<std::uint16_t>(lines.empty() ? 0 : lines.size() + 1));
  u16(rule_numbers_.at(&rule));
  u16(attributes);
  if (lines.empty() || ((attributes >> 8) & kOpenQuestion) == kOpenQuestion) {
    // The length byte counts the NUL as well, so a name is cut to 254 characters to keep it at 255
    // or less.
    const std::string name(rule.name.substr(0, 254));
    u8(static_cast<std::uint8_t>(name.size() + 1));
    out_.insert(out_.end(), name.begin(), name.end());
    u8(0);
  } else {
    u8(0);
  }
  if (lines.empty()) return true;
  const std::string what = "a line of rule \"" + std::string(rule.name) + "\"";
  for (const common::RuleLine* l : lines) {
    u16(l->type);
    switch (l->kind()) {
      case format::LineKind::Screen: {
        auto it = screen_numbers_.find(l->screen);
        u16(it != screen_numbers_.end() ? it->second : kNoScreen);
        break;
      }
      case format::LineKind::Call: u16(rule_numbers_.at(l->callee)); break;
      case format::LineKind::Expression: {
        const std::span<const std::uint8_t> tokens(l->operand, l->operand_length);
        // An expression that is neither a condition nor an assignment leaves this empty and is
        // written as code of length 0.
        std::vector<std::uint8_t> c;
        if (l->expression_form() == format::ExpressionForm::Condition) {
          c = translator_.condition(tokens);
        } else if (l->expression_form() == format::ExpressionForm::Assignment) {
          c = translator_.assignment(tokens);
        }
        if (!code(c, out_, what)) return false;
        break;
      }
      default:
        // Only reported: the type word is already in out_, and conversion goes on with the next
        // line.
        messages_.show_message("Unsupported line type " + std::to_string(static_cast<int>(l->kind())), common::kAttrLineError, false, -1);
        break;
    }
    count_line();
  }
  u16(0);  // the terminating record
  count_line();
  return true;
}

bool ImageWriter::convert_rules() {
  if (progress_) progress_("\rConverted 0 lines of code");
  for (const common::Rule* r : rules_) {
    if (!convert_rule(*r)) return false;
  }
  return true;
}

bool ImageWriter::convert_screens(common::Video& video) {
  if (screens_.empty()) {
    // An offset of 0 in the tail tells the stub that there is no screen section.
    screen_offset_ = 0;
    if (progress_) progress_("No screens to convert");
    return true;
  }
  screen_offset_ = base_ + static_cast<std::uint32_t>(out_.size());
  u16(static_cast<std::uint16_t>(screens_.size()));
  for (std::size_t i = 0; i < screens_.size(); ++i) {
    if (progress_) {
      char text[64];
      // i is the count of screens finished before this one, so the first report says 0.
      std::snprintf(text, sizeof text, "\rConverted %d screens", static_cast<int>(i));
      progress_(text);
    }
    if (!convert_screen(*screens_[i], video)) return false;
  }
  return true;
}

bool ImageWriter::convert_screen(const format::ScreenEntry& entry, common::Video& video) {
  common::ScreenFile& file = listing_.screens();
  const std::string what = "screen \"" + entry.name + "\"";
  // Load the block and its fields as the runtime would, onto the back
  // buffer at (0, 0): the screen may be shown anywhere it fits.
  std::vector<std::uint8_t> data(entry.fsz >= format::kScreenEntrySize ? entry.fsz - format::kScreenEntrySize : 0);
  // fsz includes the directory entry itself, so the data begins after it. An fsz too small for the
  // entry gave an empty buffer above, and the status then stays ReadFailed.
  const long got = data.empty() ? 0 : file.read_at(std::uint64_t{entry.ofs} + format::kScreenEntrySize, data.data(), data.size());
  common::FieldTable table;
  format::ScreenHeader header;
  common::LoadStatus status = common::LoadStatus::ReadFailed;
  if (got == static_cast<long>(data.size()) && data.size() >= format::kScreenHeaderSize) {
    // The decoder draws to the current output and may change the blink state, so both are saved
    // and put back whether or not the decoding succeeds.
    std::uint8_t* target = video.output();
    const bool blink = video.blink_state();
    video.set_output(video.back_buffer());
    status = decode_screen_block(data.data(), data.size(), 0, 0, video, table, &header);
    video.set_output(target);
    video.set_blink(blink);
  }
  // Measured only after a good decode, since the width and height come from the header that the
  // decoder fills in.
  std::optional<std::size_t> image =
      status == common::LoadStatus::Ok
          ? packed_image_size(std::span<const std::uint8_t>(data).subspan(format::kScreenHeaderSize), header.width(), header.height())
          : std::nullopt;
  if (!image) {
    messages_.raise_system_message(status == common::LoadStatus::WrongVersion ? kWrongScreenFormat : kScreenFileCorrupt);
    error_ = "Unable to convert " + what;
    return false;
  }

  // Entry, header and packed image are copied as they are; the fields are written anew behind
  // them, because their tokens become postfix code.
  std::vector<std::uint8_t> block(entry.raw.begin(), entry.raw.end());
  block.insert(block.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(format::kScreenHeaderSize + *image));
  // Fields past the table's 128 are never shown: the block holds those shown.
  format::put16(block.data() + format::kScreenEntrySize + 5, static_cast<std::uint16_t>(table.count));
  // These bytes are counted but not written. A block of 65000 bytes whose fields reserve 600 is
  // refused, since it would grow to 65600 when loaded.
  std::size_t reserved = 0;
  for (int i = 0; i < table.count; ++i) {
    const common::ScreenField& f = table[i];
    format::put_field_head(block, f);
    reserved += format::field_reserved_count(f.kind);
    if (!format::field_has_expression(f.kind)) continue;
    if (!code(translator_.expression(f.tokens()), block, "a field of " + what)) return false;
    if (f.is(format::FieldKind::Toggle)) {
      // A toggle's option texts follow its tokens and are copied unchanged behind the code.
      std::span<const std::uint8_t> options = f.after_tokens();
      block.insert(block.end(), options.begin(), options.end());
    }
  }
  // The stub gives the fields their reserved bytes back when it loads them.
  if (block.size() + reserved > kMaxBlock) {
    error_ = "The converted " + what + " is larger than 65535 bytes";
    return false;
  }
  const auto size = static_cast<std::uint16_t>(block.size());
  // The sizes and the position can be filled in only now that the block is complete. out_ does not
  // hold the block yet, so its current size is where the block will start.
  format::put16(block.data() + 7, size);
  format::put32(block.data() + 9, base_ + static_cast<std::uint32_t>(out_.size()));
  format::put16(block.data() + 13, size);
  out_.insert(out_.end(), block.begin(), block.end());
  return true;
}

void ImageWriter::write_tail() {
  // These two words make up the kTailSize bytes at the very end, so their order and width must
  // match what the stub reads.
  u32(screen_offset_);
  u32(header_offset_);
}

}  // namespace zolt::compiler
