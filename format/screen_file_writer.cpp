/*
 * Turns a list of screen blocks into the bytes of a screen file by appending to one growing
 * buffer, whose size before a block is that block's default offset. A screen's body is encoded
 * ahead of its entry, because the entry comes first in the file yet holds the sizes. The encoders
 * share no state beyond the buffer passed to them, and limits on sizes, names and options are
 * asserted preconditions rather than returned errors.
 */
#include "format/screen_file_writer.hpp"
#include "format/byte_writer.hpp"

#include <cassert>

namespace zolt::format {
namespace {

void encode_row(std::vector<std::uint8_t>& out, const std::uint8_t* row, int width, int min_run) {
  int i = 0;
  while (i < width) {
    std::uint8_t v = row[i];
    int n = 1;
    while (i + n < width && row[i + n] == v) ++n;
    // n is the full stretch of equal cells, so it is judged by its whole length before being
    // split. With min_run 2, 128 cells of '-' become FF '-' and then one literal '-', because the
    // remainder of 1 is below min_run.
    if (v > 0x80 || (min_run > 0 && n >= min_run)) {
      int left = n;
      // Values above 0x80 cannot be literals; others stop running once the
      // remainder is shorter than a run.
      while (left > 0 && (v > 0x80 || left >= min_run)) {
        // The count shares its byte with the 0x80 marker, so 127 (0xFF) is the largest a run can
        // hold.
        int take = left < 127 ? left : 127;
        out.push_back(static_cast<std::uint8_t>(0x80 + take));
        out.push_back(v);
        left -= take;
      }
      for (; left > 0; --left) out.push_back(v);
    } else {
      for (int k = 0; k < n; ++k) out.push_back(v);
    }
    i += n;
  }
}

void encode_field(std::vector<std::uint8_t>& out, const ScreenFieldRecord& f) {
  put_field_head(out, f);
  if (field_has_expression(f.kind)) {
    assert(f.expression.size() <= 0xFFFF);
    put16(out, static_cast<std::uint16_t>(f.expression.size()));
    out.insert(out.end(), f.expression.begin(), f.expression.end());
  }
  if (f.kind == ScreenFieldRecord::kToggle) {
    for (const std::string& o : f.options) {
      // An empty option would be written as a lone NUL, which is the mark that closes the list.
      assert(!o.empty() && o.find('\0') == std::string::npos);
      out.insert(out.end(), o.begin(), o.end());
      out.push_back(0);
    }
    out.push_back(0);
  }
  for (std::size_t i = 0; i < field_reserved_count(f.kind); ++i) out.push_back(f.reserved[i]);
}

void encode_entry(std::vector<std::uint8_t>& out, const ScreenBlock& b, std::uint16_t fsz, std::uint32_t ofs,
                  std::uint16_t bsz) {
  out.insert(out.end(), kSignature.begin(), kSignature.end());
  out.push_back(b.entry_reserved[0]);
  put16(out, fsz);
  put32(out, ofs);
  put16(out, bsz);
  // The zero fill supplies the NUL after a name of up to 68 bytes, and the whole field for an
  // unused block.
  std::array<std::uint8_t, 69> name{};
  if (b.form == ScreenBlock::Form::Screen) {
    assert(b.name.size() <= 68 && b.name.find('\0') == std::string::npos);
    for (std::size_t i = 0; i < b.name.size(); ++i) name[i] = static_cast<std::uint8_t>(b.name[i]);
  }
  out.insert(out.end(), name.begin(), name.end());
  for (int i = 1; i < 4; ++i) out.push_back(b.entry_reserved[static_cast<std::size_t>(i)]);
}

}  // namespace

std::vector<std::uint8_t> encode_plane(const std::vector<std::uint8_t>& cells, int width, int height,
                                       int min_run) {
  assert(cells.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::vector<std::uint8_t> out;
  for (int r = 0; r < height; ++r) encode_row(out, cells.data() + static_cast<std::size_t>(r) * width, width, min_run);
  return out;
}

std::vector<std::uint8_t> encode_screen_body(const ScreenBlock& b) {
  const ScreenImagePlanes& img = b.image;
  assert(img.width >= 1 && img.width <= 256 && img.height >= 1 && img.height <= 256);
  assert(b.fields.size() <= 0xFFFF);
  std::vector<std::uint8_t> out;
  out.push_back(b.version);
  out.push_back(b.x);
  out.push_back(b.y);
  // Storing the size less one lets 256 fit in a byte.
  out.push_back(static_cast<std::uint8_t>(img.width - 1));
  out.push_back(static_cast<std::uint8_t>(img.height - 1));
  put16(out, static_cast<std::uint16_t>(b.fields.size()));
  out.push_back(b.blink);
  out.insert(out.end(), b.header_reserved.begin(), b.header_reserved.end());
  for (const auto* plane : {&img.chars, &img.attrs}) {
    std::vector<std::uint8_t> coded = encode_plane(*plane, img.width, img.height, b.min_run);
    out.insert(out.end(), coded.begin(), coded.end());
  }
  for (const ScreenFieldRecord& f : b.fields) encode_field(out, f);
  return out;
}

std::vector<std::uint8_t> write_screen_file(const ScreenFileDescription& d) {
  std::vector<std::uint8_t> out;
  for (const ScreenBlock& b : d.blocks) {
    if (b.form == ScreenBlock::Form::Raw) {
      out.insert(out.end(), b.raw.begin(), b.raw.end());
      continue;
    }
    std::vector<std::uint8_t> body;
    // An unused block keeps an empty body, so its used size is the 87 bytes of the entry.
    if (b.form == ScreenBlock::Form::Screen) body = encode_screen_body(b);
    std::size_t used = kScreenEntryBytes + body.size();
    std::size_t total = used + b.slack.size();
    // bsz is 16 bits wide; since used is never above total, this check covers the default fsz as
    // well.
    assert(total <= 0xFFFF);
    auto fsz = b.fsz.value_or(static_cast<std::uint16_t>(used));
    auto ofs = b.ofs.value_or(static_cast<std::uint32_t>(out.size()));
    encode_entry(out, b, fsz, ofs, static_cast<std::uint16_t>(total));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), b.slack.begin(), b.slack.end());
  }
  return out;
}

}  // namespace zolt::format
