#include "common/screen_loader.hpp"

#include <algorithm>

#include "format/byte_reader.hpp"
#include "common/messages.hpp"
#include "common/video.hpp"

namespace zolt {
namespace {

constexpr int kMessageWrongFormat = 202;

// Decodes one plane into byte `plane` (0 characters, 1 attributes) of each
// cell. Cells at column 80 and beyond or row 25 are not drawn. A run that
// would cross its row's end, or data that ends inside a row, is damage.
bool decode_plane(ByteReader& in, std::uint8_t* page, int plane, int x, int y, int width, int height) {
  for (int r = 0; r < height; ++r) {
    const int row = y + r;
    int col = 0;
    while (col < width) {
      std::uint8_t b = in.u8();
      int n = 1;
      std::uint8_t v = b;
      if (b > 0x80) {
        n = b - 0x80;
        v = in.u8();
      }
      if (!in.ok() || col + n > width) return false;
      if (row < kRows) {
        for (int i = 0; i < n; ++i) {
          const int c = x + col + i;
          if (c < kColumns) page[(row * kColumns + c) * 2 + plane] = v;
        }
      }
      col += n;
    }
  }
  return true;
}

// Reads one field record from `in` over `base`; false when it runs past the
// data. The expression copy runs from the length word through the tokens
// (and a Toggle's options with their closing empty text).
bool read_field(ByteReader& in, const std::uint8_t* base, ScreenField& f) {
  f.x = in.u8();
  f.y = in.u8();
  f.width_m1 = in.u8();
  f.height_m1 = in.u8();
  f.decimals = in.u8();
  f.kind = in.u8();
  f.selected_attr = in.u8();
  f.normal_attr = in.u8();
  f.flags = in.u16();
  f.expr.clear();
  if (!in.ok()) return false;
  std::size_t reserved = 2;
  switch (static_cast<FieldKind>(f.kind)) {
    case FieldKind::Output:
    case FieldKind::Input:
      reserved = 3;
      [[fallthrough]];
    case FieldKind::Toggle:
    case FieldKind::Check:
    case FieldKind::Radio:
    case FieldKind::Menu: {
      const std::size_t start = in.pos();
      in.bytes(in.u16());
      if (f.is(FieldKind::Toggle)) {
        bool text_empty = true;  // a NUL at the start of a text closes the list
        for (;;) {
          const std::uint8_t c = in.u8();
          if (!in.ok()) return false;
          if (c == 0 && text_empty) break;
          text_empty = c == 0;
        }
      }
      if (!in.ok()) return false;
      f.expr.assign(base + start, base + in.pos());
      break;
    }
    case FieldKind::MArea:
    default:
      break;
  }
  in.bytes(reserved);
  return in.ok();
}

}  // namespace

std::span<const std::uint8_t> ScreenField::tokens() const {
  if (expr.size() < 2) return {};
  std::size_t length = static_cast<std::size_t>(expr[0] | (expr[1] << 8));
  return {expr.data() + 2, std::min(length, expr.size() - 2)};
}

std::span<const std::uint8_t> ScreenField::after_tokens() const {
  if (expr.size() < 2) return {};
  const std::size_t used = 2 + tokens().size();
  return {expr.data() + used, expr.size() - used};
}

void FieldTable::clear() {
  for (int i = 0; i < count && i < static_cast<int>(kFieldSlots); ++i) {
    ScreenField& f = slots[static_cast<std::size_t>(i)];
    std::vector<std::uint8_t> keep = std::move(f.expr);
    keep.clear();  // keeps the capacity for the next screen
    f = ScreenField{};
    f.expr = std::move(keep);
  }
  count = 0;
}

bool parse_screen_header(const std::uint8_t* data, std::size_t size, ScreenHeader& h) {
  if (size < kScreenHeaderSize) return false;
  h.version = data[0];
  h.x = data[1];
  h.y = data[2];
  h.width_m1 = data[3];
  h.height_m1 = data[4];
  h.field_count = static_cast<std::uint16_t>(data[5] | (data[6] << 8));
  h.blink = data[7];
  return true;
}

LoadStatus decode_screen_block(const std::uint8_t* data, std::size_t size, int x, int y, Video& video,
                               FieldTable& table, ScreenHeader* header_out) {
  table.clear();
  ScreenHeader h;
  if (!parse_screen_header(data, size, h)) return LoadStatus::BadSize;
  if (header_out != nullptr) *header_out = h;
  if (h.version != 1) return LoadStatus::WrongVersion;
  video.set_blink(h.blink != 0);

  if (x == -1) x = h.x;
  if (y == -1) y = h.y;
  if (x < 0 || y < 0 || x > kColumns - 1 || y > kRows - 1 || x + h.width() - 1 > kColumns ||
      y + h.height() - 1 > kRows) {
    return LoadStatus::OutOfBounds;
  }

  ByteReader in(data + kScreenHeaderSize, size - kScreenHeaderSize);
  std::uint8_t* page = video.output();
  if (!decode_plane(in, page, 0, x, y, h.width(), h.height()) ||
      !decode_plane(in, page, 1, x, y, h.width(), h.height())) {
    return LoadStatus::BadImage;
  }

  const std::uint8_t* base = data + kScreenHeaderSize;
  const int n = std::min<int>(h.field_count, static_cast<int>(kFieldSlots));
  for (int i = 0; i < n; ++i) {
    ScreenField& f = table.slots[static_cast<std::size_t>(i)];
    table.count = i + 1;  // so that clear() also releases a half-read field
    if (!read_field(in, base, f)) {
      table.clear();
      return LoadStatus::BadFields;
    }
  }
  table.count = n;
  return LoadStatus::Ok;
}

const ScreenEntry* scr_load(ScreenFile& file, std::string_view name, int x, int y, Video& video,
                            FieldTable& table, Messages& messages, LoadStatus* status, ScreenHeader* header) {
  LoadStatus dummy;
  LoadStatus& st = status != nullptr ? *status : dummy;
  table.clear();
  const ScreenEntry* e = file.find_name(name);
  if (e == nullptr || e->name.empty() || e->bsz == 0 || !file.is_open()) {
    st = LoadStatus::NotFound;
    return nullptr;
  }
  if (e->fsz < kScreenEntrySize + kScreenHeaderSize) {
    st = LoadStatus::BadSize;
    return nullptr;
  }
  const std::size_t size = e->fsz - kScreenEntrySize;
  std::vector<std::uint8_t> block(size);
  long got = file.read_at(std::uint64_t{e->ofs} + kScreenEntrySize, block.data(), size);
  if (got < static_cast<long>(kScreenHeaderSize)) {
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

}  // namespace zolt
