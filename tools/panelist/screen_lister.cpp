/*
 * Prints a text listing of a screen file to a sink, block after block from offset 0. The walk
 * reads an entry, has the block's sizes checked before they are used, prints the block and moves
 * on by its bsz. Field records are parsed one at a time into a shared member and printed with
 * their expression and options. A refusal emits its message and returns false up the calls, which
 * ends the walk with status 1.
 */
#include "tools/panelist/screen_lister.hpp"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "format/byte_reader.hpp"
#include "format/file_signature.hpp"
#include "format/screen_block.hpp"
#include "host/cp437.hpp"
#include "tools/panelist/expression_text.hpp"

namespace zolt::panelist {
namespace {

constexpr std::size_t kBlockHead = format::kScreenEntrySize + format::kScreenHeaderSize;  // 103
// Upper limit on a used block's field count: 128 fields are listed, 129 are refused as corrupted.
constexpr std::size_t kFieldSlots = 128;

constexpr const char* kCorrupted = "Corrupted screen file\n";
constexpr const char* kCorruptedField = "\nCorrupted screen file!";
constexpr const char* kReadError = "Error in screen file\n";

// Results longer than 255 characters are cut, because vsnprintf returns the length it wanted
// rather than the length it wrote; a negative result gives an empty string. Names and expressions
// from the file are therefore joined on outside of it.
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

// Kinds count from 1, so kind 1 takes kLabels[0] and kind 7 the last label. The check has to come
// before the lookup, or kind 0 would index before the array. Every label is six characters wide to
// keep the columns aligned.
const char* kind_label(std::uint8_t kind) {
  static constexpr std::array<const char*, 7> kLabels = {"Ouput ", "Input ", "Toggle", "Check ",
                                                         "Radio ", "MArea ", "Menu  "};
  return format::is_known_field_kind(kind) ? kLabels[kind - 1] : "BROKEN";
}

class Lister {
 public:
  // Source and sink are kept as references, so both must outlive the Lister.
  Lister(format::ByteSource& in, const ListingSink& out) : in_(in), out_(out) {}

  int run() {
    std::uint64_t pos = 0;
    for (int n = 1;; ++n) {
      std::array<std::uint8_t, format::kScreenEntrySize> entry{};
      const long got = in_.read_at(pos, entry.data(), entry.size());
      if (got < 0) return fail(kReadError);
      // The count is 0 only for an empty file: after a block, the probe below has already seen at
      // least one more byte.
      if (got < static_cast<long>(format::kScreenEntrySize)) return static_cast<int>(got);
      emit(format("%-3d:", n));
      std::uint64_t next = 0;
      if (!list_block(pos, entry, next)) return 1;
      pos = next;
      std::uint8_t probe = 0;
      // Without this probe, a file that ends exactly behind a block would come out as a short
      // entry of 0 bytes and return 0 instead of 1.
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
  bool list_block(std::uint64_t pos, const std::array<std::uint8_t, format::kScreenEntrySize>& entry, std::uint64_t& next) {
    const format::ScreenEntry e = format::decode_screen_entry(entry.data());
    const std::uint16_t fsz = e.fsz;
    const std::uint32_t ofs = e.ofs;
    const std::uint16_t bsz = e.bsz;
    const std::string_view name = e.name;

    if (name.empty()) {
      if (bsz < format::kScreenEntrySize) return refuse(kCorrupted);  // would not move on to a next block
      emit("(Block is not used)\n");
      emit(format("    [ 0, 0]->[ 0, 0] -   0 fields\t (fsz: %4u, ofs: %5lu, bsz: %4u)\n\n", unsigned{fsz},
                  static_cast<unsigned long>(ofs), unsigned{bsz}));
      next = pos + bsz;
      return true;
    }
    if (!format::has_signature(entry)) return refuse(kCorrupted);
    // Keeps fsz - kBlockHead below from wrapping around, and makes the step by bsz pass all the
    // data. With fsz 111 there are 8 data bytes.
    if (fsz < kBlockHead || bsz < fsz) return refuse(kCorrupted);

    std::array<std::uint8_t, format::kScreenHeaderSize> header{};
    const long got = in_.read_at(pos + format::kScreenEntrySize, header.data(), header.size());
    if (got < 0) return refuse(kReadError);
    if (got < static_cast<long>(format::kScreenHeaderSize)) return refuse(kCorrupted);
    format::ScreenHeader h;
    parse_screen_header(header.data(), header.size(), h);
    const unsigned x = h.x, y = h.y;
    const unsigned fields = h.field_count;
    emit("\"" + glyphs(name) + "\"\n");
    // The header stores width and height less one, so adding them gives the last column and row: a
    // 2 x 2 image at (2,1) prints as [ 2, 1]->[ 3, 2].
    emit(format("    [%2u,%2u]->[%2u,%2u] - %3u fields\t (fsz: %4u, ofs: %5lu, bsz: %4u)\n", x, y, x + h.width_m1,
                y + h.height_m1, fields, unsigned{fsz}, static_cast<unsigned long>(ofs), unsigned{bsz}));
    // Set before the version test, so a block of another version is passed over and the walk goes
    // on behind it.
    next = pos + bsz;
    if (h.version != 1) {
      emit("Wrong screen file version");
      return true;
    }
    if (fields > kFieldSlots) return refuse(kCorrupted);

    std::vector<std::uint8_t> data(fsz - kBlockHead);
    const long read = in_.read_at(pos + kBlockHead, data.data(), data.size());
    if (read < 0) return refuse(kReadError);
    // The reader covers the bytes really read, so a file that ends early shows up as a plane or
    // field cut short.
    format::ByteReader body(data.data(), static_cast<std::size_t>(read));
    // The image planes lie in front of the field records and have to be passed to reach the first
    // one.
    if (!skip_planes(body, h.width(), h.height())) return refuse(kCorrupted);
    for (unsigned i = 0; i < fields; ++i) {
      if (!list_field(body)) return false;
    }
    emit("\n");
    return true;
  }

  // Lists one field record as far as it goes; a record cut short after its
  // head still shows what was read before "Corrupted screen file!".
  bool list_field(format::ByteReader& in) {
    const format::FieldStop stop = read_field_record(in, record_);
    if (stop == format::FieldStop::Head) return refuse(kCorrupted);
    const format::FieldRecord& f = record_;
    const std::string line = format("    %s: (%2d,%2d) [%2dx%2d] ", kind_label(f.kind), f.x, f.y, f.width_m1 + 1,
                                    f.height_m1 + 1);
    emit(line);
    if (!format::is_known_field_kind(f.kind)) return refuse(kCorruptedField);
    if (!f.has_expression()) {  // MArea
      emit("\n");
      return stop == format::FieldStop::Complete || refuse(kCorruptedField);
    }
    if (stop == format::FieldStop::Expression) return refuse(kCorruptedField);
    const std::string text = render_expression(f.tokens);
    // The 4 counts ": [" and "]". The text is measured before glyphs() turns it into UTF-8, where
    // one character can take several bytes. With two-digit numbers the line is 28 long, so a text
    // of 48 gives exactly 80.
    const std::size_t width = line.size() + text.size() + 4;
    if (width > 80) {
      emit("\n\t  [" + glyphs(text) + "]\n");
    } else if (width == 80) {
      emit(": [" + glyphs(text) + "]");  // the console wraps at column 80
    } else {
      emit(": [" + glyphs(text) + "]\n");
    }
    for (std::string_view option : f.options) emit("\t[" + glyphs(option) + "]\n");
    return stop == format::FieldStop::Complete || refuse(kCorruptedField);
  }

  // Overwritten by each field, so what list_field takes from it holds only until the next record
  // is read.
  format::FieldRecord record_;
  format::ByteSource& in_;
  const ListingSink& out_;
};

}  // namespace

int list_screen_file(format::ByteSource& in, const ListingSink& out) { return Lister(in, out).run(); }

}  // namespace zolt::panelist
