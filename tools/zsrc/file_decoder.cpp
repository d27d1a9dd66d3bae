#include "tools/zsrc/file_decoder.hpp"

#include <algorithm>
#include <optional>

#include "common/byte_reader.hpp"
#include "common/screen_file.hpp"

namespace zolt::zsrc {
namespace {

// The first `count` NUL-terminated names of a names block and the bytes
// after them; none when the block holds fewer names.
std::optional<std::vector<std::string>> split_names(std::span<const std::uint8_t> block, std::size_t count,
                                                    std::vector<std::uint8_t>& extra) {
  std::vector<std::string> names;
  std::size_t start = 0;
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
    std::uint8_t lo = u8();
    return static_cast<std::uint16_t>(lo | (u8() << 8));
  }
  std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n, 0);
    const std::size_t have = std::min(n, bytes_.size() - pos_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), have, out.begin());
    pos_ += have;
    if (have < n) cut = true;
    return out;
  }
  std::vector<std::uint8_t> rest() { return bytes(bytes_.size() - pos_); }
  bool cut = false;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

std::optional<std::vector<std::uint8_t>> decode_plane(ByteReader& r, int width, int height) {
  std::vector<std::uint8_t> cells;
  cells.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    int n = 0;
    while (n < width) {
      std::uint8_t b = r.u8();
      if (!r.ok()) return std::nullopt;
      if (b <= 0x80) {
        cells.push_back(b);
        ++n;
        continue;
      }
      int count = b - 0x80;
      std::uint8_t v = r.u8();
      if (!r.ok() || n + count > width) return std::nullopt;  // a run across rows has no source form
      cells.insert(cells.end(), static_cast<std::size_t>(count), v);
      n += count;
    }
  }
  return cells;
}

std::optional<ScreenFieldRecord> decode_field(ByteReader& r) {
  ScreenFieldRecord f;
  f.x = r.u8();
  f.y = r.u8();
  f.width_minus_1 = r.u8();
  f.height_minus_1 = r.u8();
  f.decimals = r.u8();
  f.kind = r.u8();
  f.selected = r.u8();
  f.normal = r.u8();
  f.flags = r.u16();
  if (field_has_expression(f.kind)) {
    std::uint16_t len = r.u16();
    auto expr = r.bytes(len);
    f.expression.assign(expr.begin(), expr.end());
  }
  if (f.kind == ScreenFieldRecord::kToggle) {
    for (;;) {
      std::string option;
      for (;;) {
        std::uint8_t c = r.u8();
        if (!r.ok()) return std::nullopt;
        if (c == 0) break;
        option += static_cast<char>(c);
      }
      if (option.empty()) break;
      f.options.push_back(option);
    }
  }
  for (std::size_t i = 0; i < field_reserved_count(f.kind); ++i) f.reserved[i] = r.u8();
  if (!r.ok()) return std::nullopt;
  return f;
}

std::optional<ScreenBlock> decode_used(std::span<const std::uint8_t> b, std::uint16_t fsz) {
  ScreenBlock s;
  const std::uint8_t* name = b.data() + 15;
  const std::uint8_t* nul = std::find(name, name + 69, 0);
  if (nul == name + 69 || !std::all_of(nul, name + 69, [](std::uint8_t c) { return c == 0; })) return std::nullopt;
  s.name.assign(reinterpret_cast<const char*>(name), static_cast<std::size_t>(nul - name));
  ByteReader r(b.data() + kScreenEntryBytes, b.size() - kScreenEntryBytes);
  s.version = r.u8();
  s.x = r.u8();
  s.y = r.u8();
  s.image.width = r.u8() + 1;
  s.image.height = r.u8() + 1;
  std::uint16_t count = r.u16();
  s.blink = r.u8();
  for (std::uint8_t& h : s.header_reserved) h = r.u8();
  if (!r.ok()) return std::nullopt;
  std::size_t planes_start = r.pos();
  auto chars = decode_plane(r, s.image.width, s.image.height);
  if (!chars) return std::nullopt;
  auto attrs = decode_plane(r, s.image.width, s.image.height);
  if (!attrs) return std::nullopt;
  s.image.chars = std::move(*chars);
  s.image.attrs = std::move(*attrs);
  std::span<const std::uint8_t> coded(b.data() + kScreenEntryBytes + planes_start, r.pos() - planes_start);
  bool found = false;
  for (int min_run : {2, 3, 1, 4, 5, 6, 7, 8, 0}) {
    std::vector<std::uint8_t> again = encode_plane(s.image.chars, s.image.width, s.image.height, min_run);
    std::vector<std::uint8_t> a = encode_plane(s.image.attrs, s.image.width, s.image.height, min_run);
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
  std::size_t used = kScreenEntryBytes + r.pos();
  s.slack.assign(b.begin() + static_cast<std::ptrdiff_t>(used), b.end());
  if (fsz != used) s.fsz = fsz;
  return s;
}

}  // namespace

ListingDecode decode_listing(std::span<const std::uint8_t> bytes) {
  ListingDecode out;
  ListingDescription& d = out.listing;
  ByteReader r(bytes.data(), bytes.size());
  auto sig = r.bytes(6);
  static const std::uint8_t magic[6] = {'V', 'X', 0xFF, 0xFF, 0xFF, 0xFF};
  if (!r.ok() || !std::equal(sig.begin(), sig.end(), magic)) {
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
  if (!records && nv != 0) d.variable_count = nv;
  for (std::size_t i = 0; i < var_names->size(); ++i) {
    ListingVariable var;
    var.name = (*var_names)[i];
    var.kind = r.u8();
    for (std::uint16_t& dim : var.dims) dim = r.u16();
    var.carried = r.u16();
    var.slot = r.u16();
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
  BodyReader body(bytes.subspan(r.pos()));
  for (std::uint16_t i = 0; i < nr; ++i) {
    ListingRule rule;
    rule.name = (*rule_names)[i];
    rule.number = body.u16();
    rule.attributes = body.u16();
    std::uint16_t lines = body.u16();
    for (std::uint16_t k = 0; k < lines; ++k) {
      ListingLine line;
      line.type = body.u16();
      unsigned kind = type_kind(line.type);
      if (kind == 1 || kind == 7) {
        line.ref = body.u16();
      } else if (kind != 0) {
        line.operand = body.bytes(body.u16());
      }
      rule.lines.push_back(std::move(line));
    }
    d.rules.push_back(std::move(rule));
  }
  d.trailer = body.rest();
  if (body.cut) d.length = bytes.size();
  return out;
}

std::vector<std::uint8_t> block_bytes(const ScreenBlock& b, std::uint32_t offset) {
  ScreenFileDescription one;
  one.blocks.push_back(b);
  if (b.form != ScreenBlock::Form::Raw && !b.ofs) one.blocks[0].ofs = offset;
  return write_screen_file(one);
}

ScreenFileDecode decode_screen_file(std::span<const std::uint8_t> bytes) {
  ScreenFileDecode out;
  ScreenFile directory;
  if (directory.parse_directory(bytes.data(), bytes.size()) != ScreenFileStatus::Ok) {
    out.error = "the screen file is corrupt: its blocks do not chain from start to end";
    return out;
  }
  std::size_t start = 0;
  for (const ScreenEntry& e : directory.entries()) {
    std::size_t end = std::min(bytes.size(), start + e.bsz);
    std::span<const std::uint8_t> b = bytes.subspan(start, end - start);
    std::optional<ScreenBlock> block;
    if (b.size() == e.bsz) {
      if (e.name.empty() && std::all_of(b.begin() + 15, b.begin() + 84, [](std::uint8_t c) { return c == 0; })) {
        ScreenBlock u;
        u.form = ScreenBlock::Form::Unused;
        u.slack.assign(b.begin() + static_cast<std::ptrdiff_t>(kScreenEntryBytes), b.end());
        if (e.fsz != kScreenEntryBytes) u.fsz = e.fsz;
        block = u;
      } else if (!e.name.empty()) {
        block = decode_used(b, e.fsz);
      }
    }
    if (block) {
      block->entry_reserved = {b[6], b[84], b[85], b[86]};
      if (e.ofs != start) block->ofs = e.ofs;
      std::vector<std::uint8_t> again = block_bytes(*block, static_cast<std::uint32_t>(start));
      if (!std::equal(again.begin(), again.end(), b.begin(), b.end())) block.reset();
    }
    if (!block) {
      block = ScreenBlock{};
      block->form = ScreenBlock::Form::Raw;
      block->raw.assign(b.begin(), b.end());
    }
    out.screens.blocks.push_back(std::move(*block));
    out.offsets.push_back(static_cast<std::uint32_t>(start));
    start = end;
  }
  return out;
}

}  // namespace zolt::zsrc
