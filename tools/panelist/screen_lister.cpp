#include "tools/panelist/screen_lister.hpp"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "format/byte_reader.hpp"
#include "host/cp437.hpp"
#include "tools/panelist/expression_text.hpp"

namespace zolt::panelist {
namespace {

constexpr std::size_t kEntrySize = 87;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kBlockHead = kEntrySize + kHeaderSize;  // 103
constexpr std::size_t kFieldSlots = 128;
constexpr std::array<std::uint8_t, 6> kMagic = {'V', 'X', 0xFF, 0xFF, 0xFF, 0xFF};

constexpr const char* kCorrupted = "Corrupted screen file\n";
constexpr const char* kCorruptedField = "\nCorrupted screen file!";
constexpr const char* kReadError = "Error in screen file\n";

[[gnu::format(printf, 1, 2)]] std::string format(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return std::string(buf, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

// A text from the file in the glyphs of its characters.
std::string glyphs(std::string_view cp437) { return host::cp437_glyphs(cp437); }

std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Steps over one image plane; false when a run passes its row's end or the
// data ends inside the plane.
bool skip_plane(ByteReader& in, int width, int height) {
  for (int r = 0; r < height; ++r) {
    int col = 0;
    while (col < width) {
      const std::uint8_t b = in.u8();
      int n = 1;
      if (b > 0x80) {
        n = b - 0x80;
        in.u8();
      }
      if (!in.ok() || col + n > width) return false;
      col += n;
    }
  }
  return true;
}

const char* kind_label(std::uint8_t kind) {
  static constexpr std::array<const char*, 7> kLabels = {"Ouput ", "Input ", "Toggle", "Check ",
                                                         "Radio ", "MArea ", "Menu  "};
  return kind >= 1 && kind <= 7 ? kLabels[kind - 1] : "BROKEN";
}

class Lister {
 public:
  Lister(ScreenSource& in, const ListingSink& out) : in_(in), out_(out) {}

  int run() {
    std::uint64_t pos = 0;
    for (int n = 1;; ++n) {
      std::array<std::uint8_t, kEntrySize> entry{};
      const long got = in_.read_at(pos, entry.data(), entry.size());
      if (got < 0) return fail(kReadError);
      if (got < static_cast<long>(kEntrySize)) return static_cast<int>(got);
      emit(format("%-3d:", n));
      std::uint64_t next = 0;
      if (!list_block(pos, entry, next)) return 1;
      pos = next;
      std::uint8_t probe = 0;
      const long more = in_.read_at(pos, &probe, 1);
      if (more < 0) return fail(kReadError);
      if (more == 0) return 1;  // the end of the file: the listing is complete
    }
  }

 private:
  void emit(std::string_view s) { out_(s); }
  int fail(const char* message) {
    emit(message);
    return 1;
  }
  bool refuse(const char* message) {
    emit(message);
    return false;
  }

  // Lists the block at `pos`; `next` receives where the following one starts.
  bool list_block(std::uint64_t pos, const std::array<std::uint8_t, kEntrySize>& entry, std::uint64_t& next) {
    const std::uint16_t fsz = u16_at(&entry[7]);
    const std::uint32_t ofs = std::uint32_t{entry[9]} | (std::uint32_t{entry[10]} << 8) |
                              (std::uint32_t{entry[11]} << 16) | (std::uint32_t{entry[12]} << 24);
    const std::uint16_t bsz = u16_at(&entry[13]);
    const char* name_start = reinterpret_cast<const char*>(&entry[15]);
    const std::string_view name(name_start, strnlen(name_start, 69));

    if (name.empty()) {
      if (bsz < kEntrySize) return refuse(kCorrupted);  // would not move on to a next block
      emit("(Block is not used)\n");
      emit(format("    [ 0, 0]->[ 0, 0] -   0 fields\t (fsz: %4u, ofs: %5lu, bsz: %4u)\n\n", unsigned{fsz},
                  static_cast<unsigned long>(ofs), unsigned{bsz}));
      next = pos + bsz;
      return true;
    }
    if (std::memcmp(entry.data(), kMagic.data(), kMagic.size()) != 0) return refuse(kCorrupted);
    if (fsz < kBlockHead || bsz < fsz) return refuse(kCorrupted);

    std::array<std::uint8_t, kHeaderSize> header{};
    const long got = in_.read_at(pos + kEntrySize, header.data(), header.size());
    if (got < 0) return refuse(kReadError);
    if (got < static_cast<long>(kHeaderSize)) return refuse(kCorrupted);
    const unsigned x = header[1], y = header[2];
    const unsigned fields = u16_at(&header[5]);
    emit("\"" + glyphs(name) + "\"\n");
    emit(format("    [%2u,%2u]->[%2u,%2u] - %3u fields\t (fsz: %4u, ofs: %5lu, bsz: %4u)\n", x, y, x + header[3],
                y + header[4], fields, unsigned{fsz}, static_cast<unsigned long>(ofs), unsigned{bsz}));
    next = pos + bsz;
    if (header[0] != 1) {
      emit("Wrong screen file version");
      return true;
    }
    if (fields > kFieldSlots) return refuse(kCorrupted);

    std::vector<std::uint8_t> data(fsz - kBlockHead);
    const long read = in_.read_at(pos + kBlockHead, data.data(), data.size());
    if (read < 0) return refuse(kReadError);
    ByteReader body(data.data(), static_cast<std::size_t>(read));
    if (!skip_plane(body, header[3] + 1, header[4] + 1) || !skip_plane(body, header[3] + 1, header[4] + 1)) {
      return refuse(kCorrupted);
    }
    for (unsigned i = 0; i < fields; ++i) {
      if (!list_field(body)) return false;
    }
    emit("\n");
    return true;
  }

  bool list_field(ByteReader& in) {
    std::span<const std::uint8_t> head = in.bytes(10);
    if (!in.ok()) return refuse(kCorrupted);
    const std::uint8_t kind = head[5];
    const std::string line = format("    %s: (%2d,%2d) [%2dx%2d] ", kind_label(kind), head[0], head[1],
                                    head[2] + 1, head[3] + 1);
    emit(line);
    if (kind < 1 || kind > 7) return refuse(kCorruptedField);
    if (kind == 6) {  // MArea: no expression
      emit("\n");
      in.bytes(2);
      return in.ok() || refuse(kCorruptedField);
    }
    const std::span<const std::uint8_t> tokens = in.bytes(in.u16());
    if (!in.ok()) return refuse(kCorruptedField);
    const std::string text = render_expression(tokens);
    const std::size_t width = line.size() + text.size() + 4;
    if (width > 80) {
      emit("\n\t  [" + glyphs(text) + "]\n");
    } else if (width == 80) {
      emit(": [" + glyphs(text) + "]");  // the console wraps at column 80
    } else {
      emit(": [" + glyphs(text) + "]\n");
    }
    if (kind == 3) {  // Toggle: the options up to the empty one
      for (;;) {
        std::string option;
        for (;;) {
          const std::uint8_t c = in.u8();
          if (!in.ok()) return refuse(kCorruptedField);
          if (c == 0) break;
          option += static_cast<char>(c);
        }
        if (option.empty()) break;
        emit("\t[" + glyphs(option) + "]\n");
      }
    }
    in.bytes(kind <= 2 ? 3 : 2);
    return in.ok() || refuse(kCorruptedField);
  }

  ScreenSource& in_;
  const ListingSink& out_;
};

}  // namespace

int list_screen_file(ScreenSource& in, const ListingSink& out) { return Lister(in, out).run(); }

}  // namespace zolt::panelist
