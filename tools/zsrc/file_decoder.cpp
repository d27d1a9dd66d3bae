/*
 * Turns the bytes of listing and screen files into descriptions that can be written out again.
 * decode_listing walks its file front to back: a strict reader takes the header, strings, names
 * and variable records and stops with an error where they are cut short, then a lenient one takes
 * the rule bodies. decode_screen_file takes the block boundaries from the directory, tries to
 * describe a block in detail, writes that description again through block_bytes and keeps it when
 * the bytes match. Otherwise the block is stored raw, so the helpers may give up on odd input by
 * returning nothing.
 */
#include "tools/zsrc/file_decoder.hpp"

#include <algorithm>
#include <optional>

#include "format/byte_reader.hpp"
#include "common/screen_file.hpp"
#include "format/file_signature.hpp"
#include "format/listing_format.hpp"
#include "format/screen_block.hpp"

namespace zolt::zsrc {
namespace {

// The first `count` NUL-terminated names of a names block and the bytes
// after them; none when the block holds fewer names.
std::optional<std::vector<std::string>> split_names(std::span<const std::uint8_t> block, std::size_t count,
                                                    std::vector<std::uint8_t>& extra) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // For the block "A\0BC\0Z" and a count of 2 this gives A and BC, leaves start at 5 and hands Z
  // to `extra`. With a count of 0 the loop does not run and the whole block becomes `extra`. A
  // last name without its NUL is not counted.
  for (std::size_t i = 0; i < block.size() && names.size() < count; ++i) {
    if (block[i] != 0) continue;
    names.emplace_back(reinterpret_cast<const char*>(block.data() + start), i - start);
    start = i + 1;
  }
  if (names.size() != count) return std::nullopt;
  extra.assign(block.begin() + static_cast<std::ptrdiff_t>(start), block.end());
  return names;
}

// The rule bodies of a listing that may end anywhere among them, as the
// loader takes it: what is missing reads as zeros (blank lines, empty
// bodies), and `cut` tells that the file ended early.
class BodyReader {
 public:
  BodyReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t u8() {
    if (pos_ < bytes_.size()) return bytes_[pos_++];
    cut = true;
    return 0;
  }
  std::uint16_t u16() {
    // The low byte is read in a statement of its own: the operands of | have no fixed order of
    // evaluation, and both reads move pos_.
    std::uint8_t lo = u8();
    return static_cast<std::uint16_t>(lo | (u8() << 8));
  }
  std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n, 0);
    // pos_ stays at or below the size in every method here, so this subtraction cannot wrap
    // around.
    const std::size_t have = std::min(n, bytes_.size() - pos_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), have, out.begin());
    pos_ += have;
    if (have < n) cut = true;
    return out;
  }
  // Asks for exactly what is left, so reading the trailer does not set `cut`.
  std::vector<std::uint8_t> rest() { return bytes(bytes_.size() - pos_); }
  bool cut = false;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

std::optional<format::ScreenFieldRecord> decode_field(format::ByteReader& r) {
  format::FieldRecord in;
  if (read_field_record(r, in) != format::FieldStop::Complete) return std::nullopt;
  format::ScreenFieldRecord f;
  // Assigns the part both record types share; the tokens, options and reserved bytes differ in
  // form and are copied one by one below.
  static_cast<format::FieldHead&>(f) = in;
  f.expression.assign(in.tokens.begin(), in.tokens.end());
  for (std::string_view option : in.options) f.options.emplace_back(option);
  std::copy(in.reserved.begin(), in.reserved.end(), f.reserved.begin());
  return f;
}

std::optional<format::ScreenBlock> decode_used(std::span<const std::uint8_t> b, std::uint16_t fsz) {
  format::ScreenBlock s;
  const std::uint8_t* name = b.data() + format::kScreenNameStart;
  const std::uint8_t* end = name + format::kScreenNameSize;
  const std::uint8_t* nul = std::find(name, end, 0);
  // The description holds the name alone, so a name area without a NUL, or with other bytes after
  // it, cannot be written back and is refused here.
  if (nul == end || !std::all_of(nul, end, [](std::uint8_t c) { return c == 0; })) return std::nullopt;
  s.name.assign(reinterpret_cast<const char*>(name), static_cast<std::size_t>(nul - name));
  format::ByteReader r(b.data() + format::kScreenEntryBytes, b.size() - format::kScreenEntryBytes);
  const auto head = r.bytes(format::kScreenHeaderSize);
  format::ScreenHeader h;
  if (!r.ok() || !parse_screen_header(head.data(), head.size(), h)) return std::nullopt;
  s.version = h.version;
  s.x = h.x;
  s.y = h.y;
  s.image.width = h.width();
  s.image.height = h.height();
  const std::uint16_t count = h.field_count;
  s.blink = h.blink;
  std::copy(head.end() - s.header_reserved.size(), head.end(), s.header_reserved.begin());
  // Reader positions count from the end of the block's entry, which is why kScreenEntryBytes is
  // added again when the coded planes are cut out of `b` below.
  std::size_t planes_start = r.pos();
  // A run across rows has no source form.
  if (!read_plane(r, s.image.width, s.image.height, s.image.chars) ||
      !read_plane(r, s.image.width, s.image.height, s.image.attrs)) {
    return std::nullopt;
  }
  std::span<const std::uint8_t> coded(b.data() + format::kScreenEntryBytes + planes_start, r.pos() - planes_start);
  bool found = false;
  // The shortest run the encoder used is not stored, so it is found by trial: both planes are
  // encoded with a candidate and compared, length included, with the coded bytes. Several values
  // can give the same bytes; the first in this order wins, so 2 is preferred to 3, and 0 is taken
  // last.
  for (int min_run : {2, 3, 1, 4, 5, 6, 7, 8, 0}) {
    std::vector<std::uint8_t> again = format::encode_plane(s.image.chars, s.image.width, s.image.height, min_run);
    std::vector<std::uint8_t> a = format::encode_plane(s.image.attrs, s.image.width, s.image.height, min_run);
    again.insert(again.end(), a.begin(), a.end());
    if (std::equal(again.begin(), again.end(), coded.begin(), coded.end())) {
      s.min_run = min_run;
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  for (std::uint16_t i = 0; i < count; ++i) {
    auto f = decode_field(r);
    if (!f) return std::nullopt;
    s.fields.push_back(std::move(*f));
  }
  // Slack starts after the last decoded field, not at the entry's used size. A used size that
  // disagrees with the decoded length is kept in s.fsz, so that it survives rewriting.
  std::size_t used = format::kScreenEntryBytes + r.pos();
  s.slack.assign(b.begin() + static_cast<std::ptrdiff_t>(used), b.end());
  if (fsz != used) s.fsz = fsz;
  return s;
}

}  // namespace

// Callers must look at `error` first: when it is set, `listing` may already hold the sections read
// before the failure.
ListingDecode decode_listing(std::span<const std::uint8_t> bytes) {
  ListingDecode out;
  format::ListingDescription& d = out.listing;
  format::ByteReader r(bytes.data(), bytes.size());
  auto sig = r.bytes(format::kSignature.size());
  if (!r.ok() || !format::has_signature(sig)) {
    out.error = "not a listing file: it does not begin with the VX signature";
    return out;
  }
  auto cut = [&](const std::string& where) {
    out.error = "the listing is cut short in " + where;
    return out;
  };
  d.version = r.u16();
  d.reserved = r.u16();
  std::uint32_t s = r.u32();
  // The length is compared with what remains before it is used, so a section that claims more than
  // the file holds ends here with a reason.
  if (!r.ok() || s > r.remaining()) return cut("its string section");
  auto strings = r.bytes(s);
  d.strings.assign(strings.begin(), strings.end());
  d.string_count = r.u16();

  std::uint32_t v = r.u32();
  if (!r.ok() || v > r.remaining()) return cut("its variable names");
  auto var_block = r.bytes(v);
  std::uint16_t nv = r.u16();
  if (!r.ok()) return cut("its variable count");
  // Records follow only when there are names and a count; the loader takes
  // the first nv names for them and ignores the rest of the block.
  const bool records = v != 0 && nv != 0;
  auto var_names = split_names(var_block, records ? nv : 0, d.variable_names_extra);
  if (!var_names) {
    out.error = "the variable names are fewer than the variable count; such a listing has no source form";
    return out;
  }
  // A count without a names block has no variables to carry it, so the number itself is kept. In
  // the reverse case, names with a count of 0, the block went to variable_names_extra above.
  if (!records && nv != 0) d.variable_count = nv;
  for (std::size_t i = 0; i < var_names->size(); ++i) {
    format::VariableRecord record;
    // Results are not tested record by record; the reader's state after the loop covers them
    // together.
    read_variable_record(r, record);
    format::ListingVariable var;
    var.name = (*var_names)[i];
    var.kind = record.kind;
    var.dims = record.dim;
    var.carried = record.carried;
    var.slot = record.slot_word;
    d.variables.push_back(var);
  }
  if (!r.ok()) return cut("its variable records");

  std::uint32_t rn = r.u32();
  if (!r.ok() || rn > r.remaining()) return cut("its rule names");
  auto rule_block = r.bytes(rn);
  std::uint16_t nr = r.u16();
  if (!r.ok()) return cut("its rule count");
  auto rule_names = split_names(rule_block, nr, d.rule_names_extra);
  if (!rule_names) {
    out.error = "the rule names are fewer than the rule count; such a listing has no source form";
    return out;
  }
  // From here on a short file is no longer an error, so the strict reader hands its position to
  // the lenient one.
  BodyReader body(bytes.subspan(r.pos()));
  for (std::uint16_t i = 0; i < nr; ++i) {
    format::ListingRule rule;
    rule.name = (*rule_names)[i];
    rule.number = body.u16();
    rule.attributes = body.u16();
    // A count read just before the file ends still yields that many lines, filled with zeros.
    std::uint16_t lines = body.u16();
    for (std::uint16_t k = 0; k < lines; ++k) {
      format::ListingLine line;
      line.type = body.u16();
      switch (line_operand(format::line_kind(line.type))) {
        case format::LineOperand::None: break;
        case format::LineOperand::Reference: line.ref = body.u16(); break;
        case format::LineOperand::Bytes: line.operand = body.bytes(body.u16()); break;
      }
      rule.lines.push_back(std::move(line));
    }
    d.rules.push_back(std::move(rule));
  }
  d.trailer = body.rest();
  // After a cut the trailer is empty, and the real length is what tells this listing from one that
  // truly holds the zeros.
  if (body.cut) d.length = bytes.size();
  return out;
}

// The block is written as a file of its own, so its place in the real file has to be set by hand:
// one found at 200 without an `ofs` gets 200. An explicit `ofs` is kept, and raw blocks carry
// their entry in their bytes.
std::vector<std::uint8_t> block_bytes(const format::ScreenBlock& b, std::uint32_t offset) {
  format::ScreenFileDescription one;
  one.blocks.push_back(b);
  if (b.form != format::ScreenBlock::Form::Raw && !b.ofs) one.blocks[0].ofs = offset;
  return write_screen_file(one);
}

ScreenFileDecode decode_screen_file(std::span<const std::uint8_t> bytes) {
  ScreenFileDecode out;
  common::ScreenFile directory;
  if (directory.parse_directory(bytes.data(), bytes.size()) != common::ScreenFileStatus::Ok) {
    out.error = "the screen file is corrupt: its blocks do not chain from start to end";
    return out;
  }
  std::size_t start = 0;
  for (const format::ScreenEntry& e : directory.entries()) {
    // The last block may claim more bytes than the file has. It is then shorter than e.bsz, skips
    // the detailed decoding and ends up raw.
    std::size_t end = std::min(bytes.size(), start + e.bsz);
    std::span<const std::uint8_t> b = bytes.subspan(start, end - start);
    std::optional<format::ScreenBlock> block;
    if (b.size() == e.bsz) {
      // Bytes 15 to 83 are the name area. An empty name followed by stray bytes fits neither
      // branch and leaves the block raw.
      if (e.name.empty() && std::all_of(b.begin() + 15, b.begin() + 84, [](std::uint8_t c) { return c == 0; })) {
        format::ScreenBlock u;
        u.form = format::ScreenBlock::Form::Unused;
        u.slack.assign(b.begin() + static_cast<std::ptrdiff_t>(format::kScreenEntryBytes), b.end());
        if (e.fsz != format::kScreenEntryBytes) u.fsz = e.fsz;
        block = u;
      } else if (!e.name.empty()) {
        block = decode_used(b, e.fsz);
      }
    }
    if (block) {
      block->entry_reserved = {b[6], b[84], b[85], b[86]};
      if (e.ofs != start) block->ofs = e.ofs;
      // The final test for both detailed forms: whatever the description failed to carry shows up
      // as a difference here and turns the block raw.
      std::vector<std::uint8_t> again = block_bytes(*block, static_cast<std::uint32_t>(start));
      if (!std::equal(again.begin(), again.end(), b.begin(), b.end())) block.reset();
    }
    if (!block) {
      block = format::ScreenBlock{};
      block->form = format::ScreenBlock::Form::Raw;
      block->raw.assign(b.begin(), b.end());
    }
    out.screens.blocks.push_back(std::move(*block));
    out.offsets.push_back(static_cast<std::uint32_t>(start));
    start = end;
  }
  return out;
}

}  // namespace zolt::zsrc
