// Feeds arbitrary bytes as a screen file to the block parser alone: walks the
// chain of entries, and for each sound one reads the header, both planes run
// by run and every field record, checking that runs stay inside their rows,
// that every span lies inside the block and that a record's parts add up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "format/screen_block.hpp"

namespace {

void check_inside(std::span<const std::uint8_t> part, const std::uint8_t* data, std::size_t size) {
  if (part.empty()) return;
  if (part.data() < data || part.data() + part.size() > data + size) std::abort();
}

void parse_block(const std::uint8_t* data, std::size_t size) {
  zolt::format::ScreenHeader h;
  if (!zolt::format::parse_screen_header(data, size, h)) return;
  zolt::format::ByteReader in(data + zolt::format::kScreenHeaderSize, size - zolt::format::kScreenHeaderSize);
  for (int plane = 0; plane < 2; ++plane) {
    zolt::format::PlaneRuns runs(in, h.width(), h.height());
    zolt::format::PlaneRun run;
    long cells = 0;
    while (runs.next(run)) {
      if (run.count < 1 || run.column + run.count > h.width() || run.row >= h.height()) std::abort();
      cells += run.count;
    }
    if (runs.damaged()) return;
    if (cells != long{h.width()} * h.height()) std::abort();
  }
  zolt::format::FieldRecord f;
  for (int i = 0; i < h.field_count; ++i) {
    const zolt::format::FieldStop stop = zolt::format::read_field_record(in, f);
    check_inside(f.tokens, data, size);
    check_inside(f.stored, data, size);
    check_inside(f.reserved, data, size);
    if (stop != zolt::format::FieldStop::Complete) return;
    if (f.has_expression()) {
      std::size_t options = 0;
      for (std::string_view o : f.options) options += o.size() + 1;
      if (f.kind == zolt::format::kind_code(zolt::format::FieldKind::Toggle)) ++options;  // the closing empty text
      if (f.stored.size() != 2 + f.tokens.size() + options) std::abort();
    } else if (!f.stored.empty() || !f.tokens.empty()) {
      std::abort();
    }
    if (f.reserved.size() != zolt::format::field_reserved_count(f.kind)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t off = 0;
  while (size - off >= zolt::format::kScreenEntrySize) {
    const zolt::format::ScreenEntry e = zolt::format::decode_screen_entry(data + off);
    if (!zolt::format::screen_entry_is_sound(e)) return 0;
    const std::size_t used = std::min<std::size_t>(e.fsz, size - off);
    parse_block(data + off + zolt::format::kScreenEntrySize, used - zolt::format::kScreenEntrySize);
    off += e.bsz;
    if (off > size) return 0;
  }
  return 0;
}
