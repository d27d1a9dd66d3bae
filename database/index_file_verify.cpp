// The integrity check of an index tree, as its buffers and its file hold it.
#include <functional>
#include <set>

#include "database/index_file.hpp"
#include "format/byte_reader.hpp"

namespace zolt::db {

// --- The integrity check ---------------------------------------------------------

std::string IndexFile::verify(std::vector<std::pair<std::string, std::int32_t>>* entries, bool* walked_all) {
  // Keys held back by an earlier add go into the tree first; otherwise the walk would miss them.
  // On failure no block is visited and entries stays untouched.
  if (settle() != 0) {
    if (walked_all != nullptr) *walked_all = false;
    return "a key held back could not be added";
  }
  const std::size_t kl = header_.key_length;
  std::set<std::uint32_t> seen;
  int leaf_depth = -1;
  std::string previous;
  bool have_previous = false;
  std::string fault;
  std::string disorder;  // the first key out of place: the walk goes on
  auto cmp = [&](const std::string& a, const std::string& b) {
    const auto* pa = reinterpret_cast<const std::uint8_t*>(a.data());
    const auto* pb = reinterpret_cast<const std::uint8_t*>(b.data());
    return header_.numeric() ? compare_numbers(key_number(pa), key_number(pb)) : compare_bytes(pa, pb, kl, mode_);
  };
  // A buffered image may be newer than the block on disk, so the buffers of the current path and
  // then the cache are asked before the file.
  auto image_of = [&](std::uint32_t block, std::array<std::uint8_t, kBlockSize>& img) {
    for (int slot : path_) {
      if (buf(slot).block == block) return img = buf(slot).image, true;
    }
    if (auto it = cache_.find(block); it != cache_.end()) return img = buf(it->second).image, true;
    return read_exactly(std::uint64_t{block} * kBlockSize, img.data(), kBlockSize);
  };
  // low and high are the nearest branch keys on either side of the subtree, null where nothing
  // bounds it. A structural fault ends the whole walk.
  std::function<void(std::uint32_t, int, const std::string*, const std::string*)> walk =
      [&](std::uint32_t block, int depth, const std::string* low, const std::string* high) {
        if (!fault.empty()) return;
        std::string where = "block " + std::to_string(block) + ": ";
        if (block == 0 || block >= header_.next_free) return void(fault = where + "outside the file");
        // Each block may have one parent only; this also stops a child pointer that leads back to
        // an ancestor.
        if (!seen.insert(block).second) return void(fault = where + "reached twice");
        if (depth >= static_cast<int>(kMaxTreeDepth)) return void(fault = where + "too deep");
        std::array<std::uint8_t, kBlockSize> img{};
        if (!image_of(block, img)) return void(fault = where + "unreadable");
        int k = format::load16(img.data());
        // An entry holds its child block at offset 0, its record number at 4 and its key at 8; the
        // first entry starts at byte 4.
        auto e = [&](int i) { return img.data() + 4 + static_cast<std::size_t>(i) * es(); };
        // Checked before k is used to work out offsets into the image.
        if (k > header_.keys_per_block) return void(fault = where + "too many keys");
        bool leaf = format::load32(e(0)) == 0;
        // A branch ends with one more child pointer, without record number or key. With es() 20
        // and k 3, a leaf ends at byte 64 and a branch at 68.
        std::size_t end = 4 + static_cast<std::size_t>(k) * es() + (leaf ? 0 : 4);
        for (std::size_t i = end; i < kBlockSize; ++i) {
          if (img[i] != 0) return void(fault = where + "bytes behind the last entry");
        }
        if (leaf) {
          // The first leaf reached sets the depth that the others must share.
          if (leaf_depth < 0) leaf_depth = depth;
          if (leaf_depth != depth) return void(fault = where + "leaves at two depths");
          if (k == 0 && depth != 0) return void(fault = where + "an empty leaf below the root");
          for (int i = 0; i < k; ++i) {
            std::string key(reinterpret_cast<const char*>(e(i) + 8), kl);
            if (format::load32(e(i)) != 0) return void(fault = where + "a leaf entry with a child");
            // previous carries over from leaf to leaf, so order is checked across block borders
            // too. Equal keys pass all three tests.
            const char* out_of_place = have_previous && cmp(previous, key) > 0        ? "keys out of order"
                                       : low != nullptr && cmp(*low, key) > 0   ? "a key below its branch keys"
                                       : high != nullptr && cmp(key, *high) > 0 ? "a key above its branch key"
                                                                                : nullptr;
            if (out_of_place != nullptr && disorder.empty()) disorder = where + out_of_place;
            previous = key;
            have_previous = true;
            if (entries != nullptr) entries->emplace_back(key, static_cast<std::int32_t>(format::load32(e(i) + 4)));
          }
          return;
        }
        // k keys separate k + 1 children. With k 2, child 0 lies between low and key 0, child 1
        // between keys 0 and 1, child 2 between key 1 and high.
        for (int i = 0; i <= k; ++i) {
          if (i < k && format::load32(e(i) + 4) != 0)
            return void(fault = where + "a branch entry with a record number");
          std::string lo_key, hi_key;
          const std::string* lo = low;
          const std::string* hi = high;
          if (i > 0) lo = &(lo_key = std::string(reinterpret_cast<const char*>(e(i - 1) + 8), kl));
          if (i < k) hi = &(hi_key = std::string(reinterpret_cast<const char*>(e(i) + 8), kl));
          walk(format::load32(e(i)), depth + 1, lo, hi);
          if (!fault.empty()) return;
        }
      };
  walk(header_.root, 0, nullptr, nullptr);
  if (walked_all != nullptr) *walked_all = fault.empty();
  // A structural fault outranks a misplaced key. With only a misplaced key, walked_all is true and
  // entries is complete, in tree order.
  return fault.empty() ? disorder : fault;
}

}  // namespace zolt::db
