/*
 * Loads a named screen: scr_load looks the name up in the directory, reads the block behind its
 * entry and hands the bytes to decode_screen_block, which can also be called on bytes already in
 * memory. Decoding uses one reader from start to end, so the character plane, the attribute plane
 * and the field records must be consumed in that order. Both functions empty the field table
 * before anything can fail.
 */
#include "common/screen_loader.hpp"

#include <algorithm>

#include "common/messages.hpp"
#include "common/video.hpp"

namespace zolt::common {
namespace {

constexpr int kMessageWrongFormat = 202;

// Keeps a field record as the table holds it: the expression copy runs from
// the length word through the tokens (and a Toggle's options with their
// closing empty text).
void keep_field(const format::FieldRecord& r, ScreenField& f) {
  static_cast<format::FieldHead&>(f) = r;
  f.expr.assign(r.stored.begin(), r.stored.end());
}

}  // namespace

std::span<const std::uint8_t> ScreenField::tokens() const {
  if (expr.size() < 2) return {};
  // The length word is low byte first; a length beyond the copy is cut to the bytes that are
  // there.
  std::size_t length = static_cast<std::size_t>(expr[0] | (expr[1] << 8));
  return {expr.data() + 2, std::min(length, expr.size() - 2)};
}

std::span<const std::uint8_t> ScreenField::after_tokens() const {
  if (expr.size() < 2) return {};
  const std::size_t used = 2 + tokens().size();
  return {expr.data() + used, expr.size() - used};
}

void FieldTable::clear() {
  // Only slots below count are reset, so count must cover every slot that was filled.
  for (int i = 0; i < count && i < static_cast<int>(kFieldSlots); ++i) {
    ScreenField& f = slots[static_cast<std::size_t>(i)];
    std::vector<std::uint8_t> keep = std::move(f.expr);
    keep.clear();  // keeps the capacity for the next screen
    f = ScreenField{};
    f.expr = std::move(keep);
  }
  count = 0;
}

bool draw_plane(format::ByteReader& in, std::uint8_t* page, int plane, int x, int y, int width, int height) {
  format::PlaneRuns runs(in, width, height);
  format::PlaneRun run;
  while (runs.next(run)) {
    const int row = y + run.row;
    // Runs below the last row are skipped, not ended at: the reader has to reach the end of this
    // plane for the next part to decode.
    if (row >= kRows) continue;
    for (int i = 0; i < run.count; ++i) {
      const int c = x + run.column + i;
      if (c < kColumns) page[(row * kColumns + c) * 2 + plane] = run.value;
    }
  }
  return !runs.damaged();
}

LoadStatus decode_screen_block(const std::uint8_t* data, std::size_t size, int x, int y, Video& video,
                               FieldTable& table, format::ScreenHeader* header_out) {
  table.clear();
  format::ScreenHeader h;
  if (!parse_screen_header(data, size, h)) return LoadStatus::BadSize;
  if (header_out != nullptr) *header_out = h;
  if (h.version != 1) return LoadStatus::WrongVersion;
  // The blink mode is set before the placement is tested, so a load refused as OutOfBounds has
  // already changed it.
  video.set_blink(h.blink != 0);

  if (x == -1) x = h.x;
  if (y == -1) y = h.y;
  // An overhang of one column or row is let through: width 10 at x 71 gives 80 and passes, at x 72
  // it gives 81 and is refused. draw_plane drops the overhang.
  if (x < 0 || y < 0 || x > kColumns - 1 || y > kRows - 1 || x + h.width() - 1 > kColumns ||
      y + h.height() - 1 > kRows) {
    return LoadStatus::OutOfBounds;
  }

  format::ByteReader in(data + format::kScreenHeaderSize, size - format::kScreenHeaderSize);
  std::uint8_t* page = video.output();
  if (!draw_plane(in, page, 0, x, y, h.width(), h.height()) ||
      !draw_plane(in, page, 1, x, y, h.width(), h.height())) {
    return LoadStatus::BadImage;
  }

  const int n = std::min<int>(h.field_count, static_cast<int>(kFieldSlots));
  format::FieldRecord record;
  for (int i = 0; i < n; ++i) {
    if (read_field_record(in, record) != format::FieldStop::Complete) {
      table.clear();
      return LoadStatus::BadFields;
    }
    table.count = i + 1;
    keep_field(record, table.slots[static_cast<std::size_t>(i)]);
  }
  table.count = n;
  return LoadStatus::Ok;
}

const format::ScreenEntry* scr_load(ScreenFile& file, std::string_view name, int x, int y, Video& video,
                            FieldTable& table, Messages& messages, LoadStatus* status, format::ScreenHeader* header) {
  LoadStatus dummy;
  LoadStatus& st = status != nullptr ? *status : dummy;
  table.clear();
  const format::ScreenEntry* e = file.find_name(name);
  if (e == nullptr || e->name.empty() || e->bsz == 0 || !file.is_open()) {
    st = LoadStatus::NotFound;
    return nullptr;
  }
  // Keeps the unsigned subtraction below from wrapping and leaves room for a whole header.
  if (e->fsz < format::kScreenEntrySize + format::kScreenHeaderSize) {
    st = LoadStatus::BadSize;
    return nullptr;
  }
  const std::size_t size = e->fsz - format::kScreenEntrySize;
  std::vector<std::uint8_t> block(size);
  long got = file.read_at(std::uint64_t{e->ofs} + format::kScreenEntrySize, block.data(), size);
  // Only the header must be there at first, so that a wrong version is reported even when the rest
  // of the block is cut short.
  if (got < static_cast<long>(format::kScreenHeaderSize)) {
    st = LoadStatus::ReadFailed;
    return nullptr;
  }
  if (block[0] != 1) {
    messages.raise_system_message(kMessageWrongFormat);
    st = LoadStatus::WrongVersion;
    return nullptr;
  }
  if (got < static_cast<long>(size)) {
    st = LoadStatus::ReadFailed;
    return nullptr;
  }
  st = decode_screen_block(block.data(), size, x, y, video, table, header);
  return st == LoadStatus::Ok ? e : nullptr;
}

}  // namespace zolt::common
