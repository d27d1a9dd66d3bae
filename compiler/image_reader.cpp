/*
 * Turns the bytes at the end of an executable back into a PostfixImage and lays its screens out
 * again as a screen file. The tail gives the header's file offset, and one forward pass from there
 * reads the signature, entry rule, variables, rules and, if the tail names them, screens. A shared
 * cursor carries the position between these steps, so their order is the layout itself. The first
 * failed check ends the pass with its reason and no image.
 */
#include "compiler/image_reader.hpp"
#include "format/byte_writer.hpp"

#include <algorithm>
#include <cstring>

#include "format/builtin_table.hpp"
#include "format/byte_reader.hpp"
#include "format/listing_format.hpp"
#include "common/screen_file.hpp"
#include "common/screen_loader.hpp"
#include "format/file_signature.hpp"
#include "format/screen_block.hpp"
#include "compiler/image_writer.hpp"
#include "compiler/postfix.hpp"

namespace zolt::compiler {
namespace {

// Bounds the product of a variable's three dimensions, not each dimension alone.
constexpr std::uint64_t kMaxElements = 65536;

// Good for one run: the cursor in_ moves forward through the image and is not rewound.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, const ImageTail& tail, std::string& error)
      : in_(bytes.data(), bytes.size()), tail_(tail), error_(error) {}

  std::optional<PostfixImage> run() {
    PostfixImage img;
    auto sig = in_.bytes(format::kSignature.size());
    if (!in_.ok() || !format::has_signature(sig)) {
      bad("no image signature");
      return std::nullopt;
    }
    img.entry_rule = in_.u16();
    if (!variables(img) || !rules(img)) return std::nullopt;
    // Offsets in the tail count from the start of the file, while in_ counts from the header. With
    // the header at 10 and 100 bytes read, the position is 110, which the tail must name. An
    // offset of 0 means no screens, and the rules must then end the image.
    if (tail_.screen_offset != 0) {
      if (position() != tail_.screen_offset) {
      bad("the screen section is not where the tail says");
      return std::nullopt;
    }
      if (!screens(img)) return std::nullopt;
    }
    if (!in_.at_end()) {
      bad("bytes after the last section");
      return std::nullopt;
    }
    return img;
  }

 private:
  // Keeps the first reason, so text already in the caller's string stays. For a fault inside a
  // screen block the offset is the block's end, because in_ has by then taken the whole block.
  // Returns false so that callers can return its result directly.
  bool bad(const std::string& why) {
    if (error_.empty()) error_ = why + " (image offset " + std::to_string(in_.pos()) + ")";
    return false;
  }
  std::uint64_t position() const { return std::uint64_t{tail_.header_offset} + in_.pos(); }

  bool code(std::vector<std::uint8_t>& to) {
    const std::uint16_t n = in_.u16();
    auto bytes = in_.bytes(n);
    if (!in_.ok()) return bad("code runs past the image");
    if (!code_is_sound(bytes)) return bad("damaged code");
    to.assign(bytes.begin(), bytes.end());
    return true;
  }

  bool variables(PostfixImage& img) {
    const std::uint16_t n = in_.u16();
    // Checked before the table is sized, so a damaged count cannot ask for more records than there
    // are bytes.
    if (!in_.ok() || in_.remaining() / format::kVariableRecordSize < n) return bad("variable records run past the image");
    img.variables.resize(n);
    std::vector<bool> taken(n, false);
    for (std::uint16_t i = 0; i < n; ++i) {
      ImageVariable v;
      v.kind = in_.u8();
      // Braces evaluate left to right, which keeps the three reads in file order.
      v.dim = {in_.u16(), in_.u16(), in_.u16()};
      v.carried = in_.u16();
      v.slot = in_.u16();
      // With n records, each slot below n and none repeated, the slots are a permutation: every
      // entry of the table gets filled, whatever order the records come in.
      if (v.slot >= n || taken[v.slot]) return bad("a variable slot outside the table or used twice");
      std::uint64_t elements = 1;
      // An unused dimension is 0 and counts as 1, so 2, 0, 0 gives 2 elements. Three 16-bit
      // factors stay below 2^48 and cannot overflow the 64-bit product.
      for (std::uint16_t d : v.dim) elements *= d != 0 ? d : 1u;
      if (elements > kMaxElements) return bad("an array of more than 65536 elements");
      taken[v.slot] = true;
      img.variables[v.slot] = v;
    }
    return true;
  }

  bool rules(PostfixImage& img) {
    const std::uint16_t n = in_.u16();
    if (!in_.ok() || n == 0) return bad("no rules");
    // The entry rule stands before the rule count in the image, so this is the first place where
    // it can be checked.
    if (img.entry_rule >= n) return bad("the entry rule is not a rule");
    img.rules.resize(n);
    for (ImageRule& r : img.rules) {
      const std::uint16_t count = in_.u16();
      r.number = in_.u16();
      r.attributes = in_.u16();
      const std::uint8_t name_length = in_.u8();
      auto name = in_.bytes(name_length);
      if (!in_.ok()) return bad("a rule runs past the image");
      if (name_length > 0) {
        if (name.back() != 0) return bad("a rule name without its NUL");
        const char* text = reinterpret_cast<const char*>(name.data());
        // Stops at the first NUL: a stored length of 6 for "Gamma" gives 5 characters.
        r.name.assign(text, strnlen(text, name.size()));
      }
      r.lines.resize(count);
      for (std::uint16_t i = 0; i < count; ++i) {
        ImageLine& l = r.lines[i];
        l.type = in_.u16();
        // The count includes the terminating record: a rule with two calls has 3 entries, and only
        // the third may have type 0. A count of 0 skips the loop and leaves an open question
        // without lines.
        const bool last = i + 1 == count;
        if (l.type == 0) {
          if (!last) return bad("a terminating record before a rule's last entry");
        } else if (last) {
          return bad("a rule without its terminating record");
        } else if (l.kind() == format::LineKind::Blank) {
          return bad("a blank line entry");
        } else if (l.kind() == format::LineKind::Screen || l.kind() == format::LineKind::Call) {
          l.ref = in_.u16();
          // n is already known, so a call of a rule that comes later in the image can be checked
          // here too.
          if (l.kind() == format::LineKind::Call && l.ref >= n) return bad("a call of a rule that is not in the image");
        } else if (l.kind() == format::LineKind::Expression) {
          if (!code(l.code)) return false;
        }
        // Catches a type word or reference cut off by the end. Kinds without a branch above have
        // nothing but their type word in the image.
        if (!in_.ok()) return bad("a rule runs past the image");
      }
    }
    return true;
  }

  bool screens(PostfixImage& img) {
    const std::uint16_t n = in_.u16();
    if (!in_.ok()) return bad("the screen count runs past the image");
    img.screens.resize(n);
    for (ImageScreen& s : img.screens) {
      auto entry = in_.bytes(format::kScreenEntrySize);
      if (!in_.ok()) return bad("a screen entry runs past the image");
      std::copy(entry.begin(), entry.end(), s.entry.begin());
      // The stored size includes the entry itself: 147 means an entry of 87 bytes and a block of
      // 60.
      const std::uint16_t size = format::load16(s.entry.data() + 7);
      if (!format::has_signature(s.entry) || s.entry[format::kScreenNameStart] == 0 ||
          std::memchr(s.entry.data() + format::kScreenNameStart, 0, format::kScreenNameSize) == nullptr) {
        return bad("a damaged screen entry");
      }
      // The lower bound has to be tested first, or the subtraction after it would wrap for a small
      // size.
      if (size < format::kScreenEntrySize + format::kScreenHeaderSize || in_.remaining() < size - format::kScreenEntrySize) {
        return bad("a screen block of a wrong size");
      }
      // The block gets a reader of its own, so a damaged field cannot run into the next screen.
      format::ByteReader block(in_.bytes(size - format::kScreenEntrySize).data(), size - format::kScreenEntrySize);
      if (!screen_block(block, s)) return false;
    }
    return true;
  }

  bool screen_block(format::ByteReader& b, ImageScreen& s) {
    auto header = b.bytes(format::kScreenHeaderSize);
    std::copy(header.begin(), header.end(), s.header.begin());
    format::ScreenHeader h;
    parse_screen_header(s.header.data(), s.header.size(), h);
    if (h.version != 1) return bad("a screen of another format");
    auto rest = b.bytes(b.remaining());
    // The image has no stored length; unpacking by the header's width and height tells where it
    // ends and the fields begin.
    std::optional<std::size_t> image = packed_image_size(rest, h.width(), h.height());
    if (!image) return bad("a damaged screen image");
    s.image.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(*image));
    format::ByteReader f(rest.data() + *image, rest.size() - *image);
    s.fields.resize(h.field_count);
    // Laid out as a screen file, the block gets every field's reserved bytes
    // back: it must still fit its 16-bit size there.
    std::size_t screen_file_size = format::kScreenEntrySize + b.pos();
    format::FieldRecord record;
    for (ImageField& field : s.fields) {
      const std::size_t head_at = f.pos();
      const format::FieldStop stop = read_field_record(f, record, format::ReservedBytes::Absent);
      // Tested before the head is copied, since the copy needs all its bytes to be there.
      if (stop == format::FieldStop::Head) return bad("a screen field runs past its block");
      const auto head = rest.subspan(*image + head_at, format::kFieldHeadSize);
      std::copy(head.begin(), head.end(), field.head.begin());
      screen_file_size += format::field_reserved_count(record.kind);
      if (screen_file_size > 0xFFFF) return bad("a screen too large to load");
      if (!record.has_expression()) continue;
      if (stop == format::FieldStop::Expression || !code_is_sound(record.tokens)) return bad("a damaged screen field");
      if (stop == format::FieldStop::Options) return bad("toggle texts run past their block");
      field.code.assign(record.tokens.begin(), record.tokens.end());
      // A Toggle's texts with the empty one that closes them.
      const auto options = record.stored.subspan(2 + record.tokens.size());
      // The stored part is a 2-byte length, the tokens, then the texts. With 6 token bytes the
      // texts start at byte 8, and 'a' 0 'b' 0 0 is kept as 5 bytes.
      field.options.assign(options.begin(), options.end());
    }
    if (!f.at_end()) return bad("bytes after a screen's last field");
    return true;
  }

  format::ByteReader in_;
  ImageTail tail_;
  std::string& error_;
};

}  // namespace

// Reverses the split made by screen_block, adding zeros for each field's reserved bytes after its
// code and texts.
std::vector<std::uint8_t> screen_file_bytes(const PostfixImage& image) {
  std::vector<std::uint8_t> out;
  for (const ImageScreen& s : image.screens) {
    const std::size_t start = out.size();
    out.insert(out.end(), s.entry.begin(), s.entry.end());
    out.insert(out.end(), s.header.begin(), s.header.end());
    out.insert(out.end(), s.image.begin(), s.image.end());
    for (const ImageField& f : s.fields) {
      out.insert(out.end(), f.head.begin(), f.head.end());
      if (format::field_has_expression(f.kind())) {
        format::put16(out, static_cast<std::uint16_t>(f.code.size()));
        out.insert(out.end(), f.code.begin(), f.code.end());
        out.insert(out.end(), f.options.begin(), f.options.end());
      }
      out.insert(out.end(), format::field_reserved_count(f.kind()), 0);
    }
    // The compiler keeps every block within 65,535 bytes in this form too.
    const auto size = static_cast<std::uint16_t>(out.size() - start);
    // The copied entry still describes the block inside the executable. Its size, held at both 7
    // and 13, and its position at 9 are replaced with those of the new layout.
    format::put16(out.data() + start + 7, size);
    format::put32(out.data() + start + 9, static_cast<std::uint32_t>(start));
    format::put16(out.data() + start + 13, size);
  }
  return out;
}

// Steps from opcode to opcode by instruction length, so operand bytes are not mistaken for
// opcodes. A built-in's number is read only once its instruction has been measured.
bool code_is_sound(std::span<const std::uint8_t> code) {
  while (!code.empty()) {
    std::optional<std::size_t> n = instruction_length(code);
    if (!n) return false;
    if (code[0] == PF_FUNCTION && format::load16(code.data() + 1) >= format::kBuiltinCount) return false;
    code = code.subspan(*n);
  }
  return true;
}

// For a header at 10 and screens at 110 the eight bytes are 110, 0, 0, 0, 10, 0, 0, 0. The header
// must lie before the tail, and a screen section strictly between the two.
std::optional<ImageTail> read_tail(const std::uint8_t* last8, std::uint64_t size) {
  if (size < kTailSize) return std::nullopt;
  ImageTail t;
  format::ByteReader r(last8, kTailSize);
  t.screen_offset = r.u32();
  t.header_offset = r.u32();
  const std::uint64_t end = size - kTailSize;
  if (t.header_offset >= end) return std::nullopt;
  if (t.screen_offset != 0 && (t.screen_offset <= t.header_offset || t.screen_offset >= end)) return std::nullopt;
  return t;
}

std::optional<PostfixImage> read_image(std::span<const std::uint8_t> bytes, const ImageTail& tail, std::string& error) {
  return Reader(bytes, tail, error).run();
}

std::optional<PostfixImage> read_image_file(std::span<const std::uint8_t> file, std::string& error) {
  // The size is tested before the pointer is formed, as a shorter file would put it before the
  // first byte.
  std::optional<ImageTail> tail =
      file.size() >= kTailSize ? read_tail(file.data() + file.size() - kTailSize, file.size()) : std::nullopt;
  if (!tail) {
    error = "no image tail";
    return std::nullopt;
  }
  // read_tail has ensured that the header lies before the tail, so this length is at least 1 and
  // cannot wrap.
  return read_image(file.subspan(tail->header_offset, file.size() - kTailSize - tail->header_offset), *tail, error);
}

}  // namespace zolt::compiler
