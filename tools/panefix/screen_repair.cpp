#include "tools/panefix/screen_repair.hpp"
#include "format/byte_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "format/screen_block.hpp"
#include "host/cp437.hpp"

namespace zolt::panefix {
namespace {

constexpr std::size_t kEntrySize = format::kScreenEntrySize;
constexpr std::size_t kPresentByte = 84;
constexpr std::size_t kNameStart = format::kScreenNameStart, kNameSize = format::kScreenNameSize;
constexpr std::uint32_t kMaxBlockSize = 0xFFFF;  // bsz is 16 bits
constexpr const auto& kMagic = format::kSignature;


struct Node {
  std::array<std::uint8_t, kEntrySize> entry{};
  std::size_t ofs = 0;    // where the block starts in the output
  std::size_t used = 0;   // bytes of the block written: entry and used part
  bool junk_dropped = false;  // bytes after it were dropped to keep bsz in 16 bits
  bool stand_in = false;      // written in the place of a block that was lost

  std::uint16_t fsz() const { return format::load16(&entry[7]); }
  std::uint16_t bsz() const { return format::load16(&entry[13]); }
  std::string_view name() const {
    const char* p = reinterpret_cast<const char*>(&entry[kNameStart]);
    return {p, strnlen(p, kNameSize)};
  }
};

// A text from the file in the glyphs of its characters.
std::string glyphs(std::string_view cp437) { return host::cp437_glyphs(cp437); }

// The name as the progress lines print it ("%-50.50s"), in glyphs.
std::string progress_name(std::string_view name) {
  std::string padded(name.substr(0, 50));
  padded.resize(50, ' ');
  return glyphs(padded);
}

// A block starts at `p`: the whole entry is there, it opens with the magic,
// and its fsz covers at least the entry.
bool block_at(std::span<const std::uint8_t> in, std::size_t p) {
  return in.size() - p >= kEntrySize && std::memcmp(in.data() + p, kMagic.data(), kMagic.size()) == 0 &&
         format::load16(in.data() + p + 7) >= kEntrySize;
}

class Repair {
 public:
  Repair(std::span<const std::uint8_t> in, const RepairSink& out) : in_(in), out_(out) {}

  RepairResult run() {
    pass1();
    RepairResult r;
    r.located = pass2();
    r.output = std::move(output_);
    return r;
  }

 private:
  // A block found by the scan: where it starts in the input and where its
  // used part ends there.
  struct Found {
    std::size_t at = 0;
    std::size_t end = 0;
  };

  void pass1() {
    if (!block_at(in_, 0)) {
      out_("Corrupted first screen (ouch!)\n");
      skipping_ = true;
    }
    const std::vector<Found> found = find_blocks();
    const std::vector<std::size_t> lost = lost_blocks(found);
    // Blocks and stand-ins in input order; what lies between them is
    // ordinary bytes. A stand-in takes the place of the first 87 bytes of
    // what is left of the lost block.
    std::size_t p = 0, next_found = 0, next_lost = 0;
    while (next_found < found.size() || next_lost < lost.size()) {
      const bool take_lost =
          next_lost < lost.size() && (next_found == found.size() || lost[next_lost] < found[next_found].at);
      const std::size_t at = take_lost ? lost[next_lost] : found[next_found].at;
      ordinary(p, at - p);
      if (take_lost) {
        write_stand_in();
        p = at + kEntrySize;
        ++next_lost;
      } else {
        p = copy_block(at);
        ++next_found;
      }
    }
    ordinary(p, in_.size() - p);
    limit_distance();
    out_("\n");
  }

  // The scan for blocks: byte by byte from the start (from offset 6 when the
  // file does not start with a block), a block's used part skipped.
  std::vector<Found> find_blocks() const {
    std::vector<Found> found;
    std::size_t p = skipping_ ? kMagic.size() : 0;
    while (p < in_.size()) {
      if (in_[p] != kMagic[0] || p + 1 >= in_.size()) {
        p += 1;
      } else if (in_[p + 1] != kMagic[1]) {
        p += 1;  // the byte after it is scanned next
      } else if (!block_at(in_, p)) {
        p += 2;  // a stray pair is kept as data
      } else {
        const std::size_t end = p + kEntrySize + used_after_entry(p);
        found.push_back({p, end});
        p = end;
      }
    }
    return found;
  }

  std::size_t used_after_entry(std::size_t p) const {
    return std::min<std::size_t>(format::load16(in_.data() + p + 7) - kEntrySize, in_.size() - p - kEntrySize);
  }

  // Where blocks are known to have stood that the scan did not find: the
  // start of the file and each offset the chain of sizes points to, when
  // the blocks after it show that the bytes there were blocks and not
  // something inserted. The block found next records the offset it had
  // before the damage: when the bytes between are no inserted junk (they
  // count in that offset as 87 bytes or more), or when they begin with the
  // wreck of an entry that records its own offset, a block stood there,
  // and one more wherever that wreck's size points inside them.
  std::vector<std::size_t> lost_blocks(const std::vector<Found>& found) const {
    std::vector<std::size_t> lost;
    std::size_t p = 0;       // where the chain says a block starts
    std::int64_t shift = 0;  // how far the input has moved the blocks from their recorded offsets
    for (std::size_t i = 0; i <= found.size(); ++i) {
      const bool end = i == found.size();
      const std::size_t q = end ? in_.size() : found[i].at;
      if (p < q) {
        std::int64_t old = static_cast<std::int64_t>(p) - shift;
        const std::int64_t old_end = end ? old + static_cast<std::int64_t>(q - p) : recorded_ofs(found[i].at);
        for (std::size_t at = p; q - at >= kEntrySize;) {
          const bool wreck = recorded_ofs(at) == old && format::load16(in_.data() + at + 13) >= kEntrySize;
          if (!wreck && old_end - old < static_cast<std::int64_t>(kEntrySize)) break;
          lost.push_back(at);
          if (!wreck || q - at <= format::load16(in_.data() + at + 13)) break;
          old += format::load16(in_.data() + at + 13);
          at += format::load16(in_.data() + at + 13);
        }
      }
      if (end) break;
      shift = static_cast<std::int64_t>(found[i].at) - recorded_ofs(found[i].at);
      p = std::max<std::size_t>(found[i].at + format::load16(in_.data() + found[i].at + 13), found[i].end);
    }
    return lost;
  }

  std::int64_t recorded_ofs(std::size_t at) const { return format::load32(in_.data() + at + 9); }

  // An unused block in the place of a lost one, so that every later block
  // keeps its number.
  void write_stand_in() {
    limit_distance();
    // A stray magic among the last bytes copied would read as an entry
    // whose sizes come from the stand-in's first bytes: the junk from it on
    // goes, so that a repaired file repairs to itself.
    const std::size_t ordinary_from = nodes_.empty() ? 0 : nodes_.back().ofs + nodes_.back().used;
    const std::size_t end = output_.size();
    for (std::size_t m = std::max(ordinary_from, end < 8 ? 0 : end - 8); m + kMagic.size() <= end; ++m) {
      if (std::equal(kMagic.begin(), kMagic.end(), output_.begin() + static_cast<std::ptrdiff_t>(m))) {
        output_.resize(m);
        if (!nodes_.empty()) nodes_.back().junk_dropped = true;
        break;
      }
    }
    Node node;
    std::copy(kMagic.begin(), kMagic.end(), node.entry.begin());
    format::put16(&node.entry[7], kEntrySize);
    node.ofs = output_.size();
    format::put32(&node.entry[9], static_cast<std::uint32_t>(node.ofs));
    node.entry[kPresentByte] = 1;
    node.used = kEntrySize;
    node.stand_in = true;
    output_.insert(output_.end(), node.entry.begin(), node.entry.end());
    nodes_.push_back(node);
    out_("\nScreen " + std::to_string(nodes_.size()) + " lost: an unused block keeps its number\n");
  }

  void ordinary(std::size_t p, std::size_t n) {
    if (!skipping_ && n > 0) output_.insert(output_.end(), in_.begin() + static_cast<std::ptrdiff_t>(p),
                                   in_.begin() + static_cast<std::ptrdiff_t>(p + n));
  }

  // Copies the block at `p`; returns where the scan goes on.
  std::size_t copy_block(std::size_t p) {
    limit_distance();
    Node node;
    std::memcpy(node.entry.data(), in_.data() + p, kEntrySize);
    node.ofs = output_.size();
    format::put32(&node.entry[9], static_cast<std::uint32_t>(node.ofs));
    const std::size_t body = used_after_entry(p);
    out_("\rPass 1: " + progress_name(node.name()) + "\r");
    output_.insert(output_.end(), node.entry.begin(), node.entry.end());
    const auto from = in_.begin() + static_cast<std::ptrdiff_t>(p + kEntrySize);
    output_.insert(output_.end(), from, from + static_cast<std::ptrdiff_t>(body));
    node.used = kEntrySize + body;
    node.entry[kPresentByte] = 1;
    // A name ends at byte 83 at the latest: one that fills all its bytes is
    // damage, and readers would refuse the whole file for it.
    node.entry[kNameStart + kNameSize - 1] = 0;
    nodes_.push_back(node);
    return p + kEntrySize + body;
  }

  // The last block found must not reach 64 KB: what was copied after its
  // used part goes.
  void limit_distance() {
    if (nodes_.empty()) return;
    Node& last = nodes_.back();
    if (output_.size() - last.ofs > kMaxBlockSize) {
      output_.resize(last.ofs + last.used);
      last.junk_dropped = true;
    }
  }

  int pass2() {
    int count = 0;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      Node& n = nodes_[i];
      out_("\rPass 2: " + progress_name(n.name()) + "\r");
      ++count;
      const bool last = i + 1 == nodes_.size();
      const std::size_t end = last ? output_.size() : nodes_[i + 1].ofs;
      const auto bsz = static_cast<std::uint16_t>(end - n.ofs);  // below 64 KB (limit_distance)
      const std::uint16_t fsz = std::min(n.fsz(), bsz);
      if (!n.stand_in && (bsz != n.bsz() || fsz != n.fsz() || n.junk_dropped)) missing(n);
      format::put16(&n.entry[13], bsz);
      format::put16(&n.entry[7], fsz);
      std::memcpy(output_.data() + n.ofs, n.entry.data(), kEntrySize);
    }
    out_("\nLocated " + std::to_string(count) + " screens");
    return count;
  }

  void missing(const Node& n) { out_("\nScreen data missing from: " + glyphs(n.name()) + "\n"); }

  std::span<const std::uint8_t> in_;
  const RepairSink& out_;
  bool skipping_ = false;
  std::vector<std::uint8_t> output_;
  std::vector<Node> nodes_;
};

}  // namespace

RepairResult repair_screen_file(std::span<const std::uint8_t> input, const RepairSink& out) {
  return Repair(input, out).run();
}

}  // namespace zolt::panefix
