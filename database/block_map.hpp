// The block cache's map from a block number to the pool buffer holding it:
// open addressing with linear probing in one array, so finding, adding and
// removing a block allocate nothing (the array grows, doubling, when half
// full; it has its first places from the start, so a search never finds it
// empty). Block 0 is the index header, never a tree block: it marks a free
// place. Removing shifts the entries that follow back, so no place is ever
// left marked deleted. Iteration order means nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zolt::db {

class BlockMap {
 public:
  struct Entry {
    std::uint32_t first = 0;  // the block number, 0 for a free place
    int second = 0;           // the buffer
  };

  class iterator {
   public:
    iterator(const Entry* at, const Entry* end) : at_(at), end_(end) { skip(); }
    const Entry& operator*() const { return *at_; }
    const Entry* operator->() const { return at_; }
    iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    bool operator==(const iterator& o) const { return at_ == o.at_; }

   private:
    friend class BlockMap;
    void skip() {
      while (at_ != end_ && at_->first == 0) ++at_;
    }
    const Entry* at_;
    const Entry* end_;
  };

  iterator begin() const { return {table_.data(), table_.data() + table_.size()}; }
  iterator end() const { return {table_.data() + table_.size(), table_.data() + table_.size()}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator find(std::uint32_t block) const {
    for (std::size_t i = home(block);; i = (i + 1) & mask_) {
      if (table_[i].first == block) return {&table_[i], table_.data() + table_.size()};
      if (table_[i].first == 0) return end();
    }
  }

  // The buffer holding `block`, or -1.
  int slot_of(std::uint32_t block) const {
    for (std::size_t i = home(block);; i = (i + 1) & mask_) {
      if (table_[i].first == block) return table_[i].second;
      if (table_[i].first == 0) return -1;
    }
  }

  // The buffer for `block`, added with buffer 0 if it was not there.
  int& operator[](std::uint32_t block) {
    if (2 * (size_ + 1) > table_.size()) grow();
    std::size_t i = home(block);
    for (; table_[i].first != 0; i = (i + 1) & mask_) {
      if (table_[i].first == block) return table_[i].second;
    }
    table_[i] = {block, 0};
    ++size_;
    return table_[i].second;
  }

  // 1 if `block` was there and is gone now, else 0.
  std::size_t erase(std::uint32_t block) {
    iterator it = find(block);
    if (it == end()) return 0;
    erase(it);
    return 1;
  }

  void erase(iterator it) {
    std::size_t i = static_cast<std::size_t>(it.at_ - table_.data());
    // Every entry after the hole up to the next free place moves into the
    // hole when its home place does not lie between the hole and itself.
    for (std::size_t j = (i + 1) & mask_; table_[j].first != 0; j = (j + 1) & mask_) {
      std::size_t h = home(table_[j].first);
      bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
      if (stays) continue;
      table_[i] = table_[j];
      i = j;
    }
    table_[i] = {};
    --size_;
  }

  void clear() {
    for (Entry& e : table_) e = {};
    size_ = 0;
  }

 private:
  std::size_t home(std::uint32_t block) const { return (block * 2654435761u) & mask_; }

  void grow() {
    std::vector<Entry> old = std::move(table_);
    table_.assign(2 * old.size(), Entry{});
    mask_ = table_.size() - 1;
    size_ = 0;
    for (const Entry& e : old) {
      if (e.first != 0) (*this)[e.first] = e.second;
    }
  }

  static constexpr std::size_t kFirstPlaces = 64;
  std::vector<Entry> table_ = std::vector<Entry>(kFirstPlaces);
  std::size_t mask_ = kFirstPlaces - 1;
  std::size_t size_ = 0;
};

}  // namespace zolt::db
