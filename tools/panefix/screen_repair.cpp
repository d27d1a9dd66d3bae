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

constexpr std::size_t kEntrySize = kScreenEntrySize;
constexpr std::size_t kPresentByte = 84;
constexpr std::size_t kNameStart = kScreenNameStart, kNameSize = kScreenNameSize;
constexpr std::uint32_t kMaxBlockSize = 0xFFFF;  // bsz is 16 bits
constexpr const auto& kMagic = kSignature;

std::uint16_t get16(const std::uint8_t* p) { return load16(p); }

struct Node {
  std::array<std::uint8_t, kEntrySize> entry{};
  std::size_t ofs = 0;    // where the block starts in the output
  std::size_t used = 0;   // bytes of the block written: entry and used part
  bool junk_dropped = false;  // bytes after it were dropped to keep bsz in 16 bits

  std::uint16_t fsz() const { return get16(&entry[7]); }
  std::uint16_t bsz() const { return get16(&entry[13]); }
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
         get16(in.data() + p + 7) >= kEntrySize;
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
  void pass1() {
    std::size_t p = 0;
    if (!block_at(in_, 0)) {
      out_("Corrupted first screen (ouch!)\n");
      skipping_ = true;
      p = kMagic.size();
    }
    while (p < in_.size()) {
      if (in_[p] != kMagic[0] || p + 1 >= in_.size()) {
        ordinary(p, 1);
        p += 1;
      } else if (in_[p + 1] != kMagic[1]) {
        ordinary(p, 1);  // the byte after it is scanned next
        p += 1;
      } else if (!block_at(in_, p)) {
        ordinary(p, 2);  // a stray pair is kept as data
        p += 2;
      } else {
        p = copy_block(p);
      }
    }
    limit_distance();
    out_("\n");
  }

  void ordinary(std::size_t p, std::size_t n) {
    if (!skipping_) output_.insert(output_.end(), in_.begin() + static_cast<std::ptrdiff_t>(p),
                                   in_.begin() + static_cast<std::ptrdiff_t>(p + n));
  }

  // Copies the block at `p`; returns where the scan goes on.
  std::size_t copy_block(std::size_t p) {
    limit_distance();
    Node node;
    std::memcpy(node.entry.data(), in_.data() + p, kEntrySize);
    node.ofs = output_.size();
    put32(&node.entry[9], static_cast<std::uint32_t>(node.ofs));
    const std::size_t body = std::min<std::size_t>(node.fsz() - kEntrySize, in_.size() - p - kEntrySize);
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
      if (bsz != n.bsz() || fsz != n.fsz() || n.junk_dropped) missing(n);
      put16(&n.entry[13], bsz);
      put16(&n.entry[7], fsz);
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
