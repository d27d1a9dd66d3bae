/*
 * Decodes the blocks of a screen file from raw bytes. A caller decodes an entry, tests it with
 * screen_entry_is_sound() and parses the header behind it, then lets one ByteReader run over both
 * planes and the field records. These parts follow one another without offsets, so each must be
 * read to its end before the next can be found. Damage is reported through the return value or
 * damaged().
 */
#include "format/screen_block.hpp"

#include <algorithm>
#include <cstring>

namespace zolt::format {

// The caller must supply kScreenEntrySize readable bytes, as no size is passed. A name without a
// NUL is cut at 69 bytes here and rejected later by screen_entry_is_sound(). The number and
// present fields keep their defaults.
ScreenEntry decode_screen_entry(const std::uint8_t* p) {
  ScreenEntry e;
  std::copy(p, p + kScreenEntrySize, e.raw.begin());
  e.fsz = load16(p + 7);
  e.ofs = load32(p + 9);
  e.bsz = load16(p + 13);
  const auto* name = reinterpret_cast<const char*>(p + kScreenNameStart);
  e.name.assign(name, strnlen(name, kScreenNameSize));
  return e;
}

bool screen_entry_is_sound(const ScreenEntry& e) {
  if (!has_signature(e.raw)) return false;
  // With fsz at least 87, a caller can subtract the entry's size from it without wrapping below
  // zero.
  if (e.fsz < kScreenEntrySize || e.bsz < e.fsz) return false;
  return std::memchr(e.raw.data() + kScreenNameStart, 0, kScreenNameSize) != nullptr;
}

bool parse_screen_header(const std::uint8_t* data, std::size_t size, ScreenHeader& h) {
  if (size < kScreenHeaderSize) return false;
  h.version = data[0];
  h.x = data[1];
  h.y = data[2];
  h.width_m1 = data[3];
  h.height_m1 = data[4];
  h.field_count = load16(data + 5);
  h.blink = data[7];
  return true;
}

bool PlaneRuns::next(PlaneRun& run) {
  // Nothing is read once the last row is full, so the reader stays at the first byte after the
  // plane. Damage is final: later calls also return false.
  if (damaged_ || row_ >= height_) return false;
  const std::uint8_t b = in_.u8();
  run.row = row_;
  run.column = column_;
  run.count = 1;
  run.value = b;
  // A cell value above 0x80 has to be stored as a run, even for one cell: 0x81 0xFF is a single
  // cell 0xFF.
  if (b > 0x80) {
    run.count = b - 0x80;
    run.value = in_.u8();
  }
  // Both reads are checked together here, after `run` has been filled in, so its contents mean
  // nothing when the result is false.
  if (!in_.ok() || column_ + run.count > width_) {
    damaged_ = true;
    return false;
  }
  column_ += run.count;
  if (column_ == width_) {
    column_ = 0;
    ++row_;
  }
  return true;
}

bool skip_planes(ByteReader& in, int width, int height) {
  // The second plane starts where the first one's last run ended, hence the shared reader.
  for (int plane = 0; plane < 2; ++plane) {
    PlaneRuns runs(in, width, height);
    PlaneRun run;
    while (runs.next(run)) {
    }
    if (runs.damaged()) return false;
  }
  return true;
}

// Old contents of `cells` are dropped first. After damage it holds the runs read up to that point.
bool read_plane(ByteReader& in, int width, int height, std::vector<std::uint8_t>& cells) {
  cells.clear();
  cells.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  PlaneRuns runs(in, width, height);
  PlaneRun run;
  while (runs.next(run)) cells.insert(cells.end(), static_cast<std::size_t>(run.count), run.value);
  return !runs.damaged();
}

bool is_known_field_kind(std::uint8_t kind) { return kind >= 1 && kind <= 7; }

bool field_has_expression(std::uint8_t kind) {
  return is_known_field_kind(kind) && kind != static_cast<std::uint8_t>(FieldKind::MArea);
}

std::size_t field_reserved_count(std::uint8_t kind) {
  return kind == static_cast<std::uint8_t>(FieldKind::Output) || kind == static_cast<std::uint8_t>(FieldKind::Input)
             ? 3
             : 2;
}

FieldHead parse_field_head(const std::uint8_t* bytes) {
  FieldHead h;
  h.x = bytes[0];
  h.y = bytes[1];
  h.width_m1 = bytes[2];
  h.height_m1 = bytes[3];
  h.decimals = bytes[4];
  h.kind = bytes[5];
  h.selected_attr = bytes[6];
  h.normal_attr = bytes[7];
  h.flags = load16(&bytes[8]);
  return h;
}

// Must keep the byte order of parse_field_head(). The flags go low byte first: 0x0201 is written
// as 01 02.
void put_field_head(std::vector<std::uint8_t>& out, const FieldHead& h) {
  for (std::uint8_t b : {h.x, h.y, h.width_m1, h.height_m1, h.decimals, h.kind, h.selected_attr, h.normal_attr})
    out.push_back(b);
  out.push_back(static_cast<std::uint8_t>(h.flags & 0xFF));
  out.push_back(static_cast<std::uint8_t>(h.flags >> 8));
}

// Clearing the parts first lets a caller reuse one record without seeing the previous one's spans.
// The head fields are not cleared, so after FieldStop::Head they still hold their old values.
// Spans and option texts point into the data read, which must outlive them.
FieldStop read_field_record(ByteReader& in, FieldRecord& f, ReservedBytes reserved) {
  f.tokens = {};
  f.stored = {};
  f.options.clear();
  f.reserved = {};
  const std::span<const std::uint8_t> head = in.bytes(kFieldHeadSize);
  if (!in.ok()) return FieldStop::Head;
  static_cast<FieldHead&>(f) = parse_field_head(head.data());
  if (field_has_expression(f.kind)) {
    const std::uint8_t* start = head.data() + kFieldHeadSize;
    f.tokens = in.bytes(in.u16());
    if (!in.ok()) return FieldStop::Expression;
    if (f.kind == static_cast<std::uint8_t>(FieldKind::Toggle)) {
      for (;;) {  // texts up to the empty one that closes them
        const std::span<const std::uint8_t> rest = in.rest();
        const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
        if (nul == rest.end()) return FieldStop::Options;
        const auto n = static_cast<std::size_t>(nul - rest.begin());
        // Steps over the NUL as well; otherwise the next search would find it again and take it
        // for the closing empty text.
        in.bytes(n + 1);
        if (n == 0) break;
        f.options.emplace_back(reinterpret_cast<const char*>(rest.data()), n);
      }
    }
    // Runs from the length word to the reader's present position, so it has to be taken before the
    // reserved bytes are read.
    f.stored = {start, static_cast<std::size_t>(in.rest().data() - start)};
  }
  if (reserved == ReservedBytes::Present) {
    f.reserved = in.bytes(field_reserved_count(f.kind));
    if (!in.ok()) return FieldStop::Reserved;
  }
  return FieldStop::Complete;
}

}  // namespace zolt::format
