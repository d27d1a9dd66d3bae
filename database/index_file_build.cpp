// Writing a whole index tree bottom-up from sorted keys, and the empty tree
// a failed build leaves behind.
#include <cstring>
#include <functional>

#include "database/engine_messages.hpp"
#include "format/byte_writer.hpp"
#include "database/index_file.hpp"

namespace zolt::db {
namespace {

constexpr std::size_t kTreeWriteBlocks = 128;  // 64 KB a write

}  // namespace

// --- Building -----------------------------------------------------------------

void IndexFile::begin_build(const IndexHeader& fresh) {
  drop_buffers();
  header_ = fresh;
  // The counter of the fresh header is ignored. Counting goes on from the value last seen and the
  // cast wraps it, so 65535 is followed by 0.
  header_.change_counter = static_cast<std::uint16_t>(counter_seen_ + 1);
}

DbResult IndexFile::write_tree(SortedKeys& keys, std::int32_t records) {
  // Marked first: a program stopped anywhere in here leaves an index that
  // the next one to lock it sees as stale and builds again.
  if (!mark_pending()) return DbResult::Failed;
  if (!file_->truncate(kBlockSize)) {
    engine_report(messages_, 703, {name_});
    return DbResult::Failed;
  }
  const int kpb = header_.keys_per_block;
  const std::size_t kl = header_.key_length;
  struct Level {
    std::array<std::uint8_t, kBlockSize> image{};
    int entries = 0;
  };
  std::vector<Level> levels(1);
  std::uint32_t next_block = 1;
  std::uint32_t last_written = 0;
  // Blocks are numbered in the order they are finished, so the tree is
  // written front to back: they gather in one buffer that goes out in
  // writes of kTreeWriteBlocks blocks.
  std::vector<std::uint8_t> out;
  out.reserve(kTreeWriteBlocks * kBlockSize);
  std::uint32_t out_first = 1;
  auto flush_out = [&]() {
    if (out.empty()) return true;
    if (!file_->write_at(std::uint64_t{out_first} * kBlockSize, out.data(), out.size())) {
      engine_report(messages_, 703, {name_});
      return false;
    }
    out_first += static_cast<std::uint32_t>(out.size() / kBlockSize);
    out.clear();
    return true;
  };
  auto at = [&](Level& l, int i) { return l.image.data() + 4 + static_cast<std::size_t>(i) * es(); };
  auto write_block = [&](Level& l, int key_count) {
    format::put16(l.image.data(), static_cast<std::uint32_t>(key_count));
    if (out.size() == kTreeWriteBlocks * kBlockSize && !flush_out()) return 0u;
    std::uint32_t number = next_block++;
    out.insert(out.end(), l.image.begin(), l.image.end());
    last_written = number;
    l.image.fill(0);
    l.entries = 0;
    return number;
  };
  // Adds (key, child) to branch level `lv`; a full level is written with the
  // new entry as its last child, and passes its own entry up.
  std::function<bool(std::size_t, const std::uint8_t*, std::uint32_t)> pass_up =
      [&](std::size_t lv, const std::uint8_t* key, std::uint32_t block) -> bool {
    if (levels.size() <= lv) levels.resize(lv + 1);
    Level& l = levels[lv];
    if (l.entries == kpb) {
      format::put32(at(l, kpb), block);
      std::array<std::uint8_t, kMaxKeyLength> last{};
      std::memcpy(last.data(), key, kl);
      std::uint32_t number = write_block(l, kpb);
      return number != 0 && pass_up(lv + 1, last.data(), number);
    }
    format::put32(at(l, l.entries), block);
    std::memcpy(at(l, l.entries) + 8, key, kl);
    ++l.entries;
    return true;
  };
  auto flush_leaf = [&]() {
    Level& leaf = levels[0];
    std::array<std::uint8_t, kMaxKeyLength> last{};
    if (leaf.entries > 0) std::memcpy(last.data(), at(leaf, leaf.entries - 1) + 8, kl);
    int n = leaf.entries;
    std::uint32_t number = write_block(leaf, n);
    return number != 0 && pass_up(1, last.data(), number);
  };

  std::array<std::uint8_t, kMaxKeyLength> key{}, previous{};
  std::int64_t written = 0;
  while (true) {
    std::int32_t record = 0;
    int r = keys.next(key.data(), record);
    if (r < 0) return DbResult::Failed;
    if (r == 0) break;
    if (header_.unique && written > 0 && compare_key(previous.data(), {key.data(), kl}, kl) == 0) {
      engine_report(messages_, 714, {name_});
      return DbResult::Failed;
    }
    if (levels[0].entries == kpb && !flush_leaf()) return DbResult::Failed;
    Level& leaf = levels[0];
    format::put32(at(leaf, leaf.entries) + 4, static_cast<std::uint32_t>(record));
    std::memcpy(at(leaf, leaf.entries) + 8, key.data(), kl);
    ++leaf.entries;
    previous = key;
    ++written;
  }
  if ((levels[0].entries > 0 || written == 0) && !flush_leaf()) return DbResult::Failed;
  for (std::size_t lv = 1; lv < levels.size(); ++lv) {
    Level& l = levels[lv];
    if (l.entries >= 2) {
      std::array<std::uint8_t, kMaxKeyLength> last{};
      std::memcpy(last.data(), at(l, l.entries - 1) + 8, kl);
      std::memset(at(l, l.entries - 1) + 4, 0, es() - 4);  // only its child counts
      std::uint32_t number = write_block(l, l.entries - 1);
      if (number == 0 || !pass_up(lv + 1, last.data(), number)) return DbResult::Failed;
    } else if (l.entries == 1 && lv + 1 < levels.size()) {
      // One child left over below a higher level: passed up as it is, it
      // would hang a subtree one level short under its new parent. It gets
      // a branch of its own (no key, that one child), so every leaf stays
      // at one depth.
      std::array<std::uint8_t, kMaxKeyLength> k1{};
      std::memcpy(k1.data(), at(l, 0) + 8, kl);
      std::memset(at(l, 0) + 4, 0, es() - 4);
      std::uint32_t number = write_block(l, 0);
      if (number == 0 || !pass_up(lv + 1, k1.data(), number)) return DbResult::Failed;
    }
  }
  if (!flush_out()) return DbResult::Failed;
  header_.root = last_written;
  header_.next_free = next_block;
  block_bound_ = next_block;
  std::array<std::uint8_t, kBlockSize> head{};
  auto h = encode_index_header(header_);
  std::copy(h.begin(), h.end(), head.begin());
  if (!file_->truncate(std::uint64_t{next_block} * kBlockSize) || !file_->write_at(0, head.data(), head.size())) {
    engine_report(messages_, 703, {name_});
    return DbResult::Failed;
  }
  counter_seen_ = header_.change_counter;
  mark_written_ = false;
  new_file_ = false;
  if (!header_.unique && written != records) engine_report(messages_, kEngineInternal, {"(not all reindexed)"});
  return DbResult::Done;
}

DbResult IndexFile::write_empty_tree() {
  drop_buffers();
  header_.root = 1;
  header_.next_free = 2;
  block_bound_ = 2;
  std::array<std::uint8_t, 2 * kBlockSize> bytes{};
  auto h = encode_index_header(header_);
  std::copy(h.begin(), h.end(), bytes.begin());
  if (!file_->truncate(2 * kBlockSize) || !file_->write_at(0, bytes.data(), bytes.size())) {
    engine_report(messages_, 703, {name_});
    return DbResult::Failed;
  }
  counter_seen_ = header_.change_counter;
  mark_written_ = false;
  new_file_ = false;
  return DbResult::Done;
}

}  // namespace zolt::db
