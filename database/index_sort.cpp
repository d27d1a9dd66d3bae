#include "database/index_sort.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "database/engine_messages.hpp"
#include "database/entry_pool.hpp"
#include "format/byte_writer.hpp"

namespace zolt::db {

KeySorter::KeySorter(common::Messages& messages, int key_length, bool numeric, CompareMode mode, SortLimits limits)
    : messages_(messages),
      key_length_(static_cast<std::size_t>(key_length)),
      entry_size_(static_cast<std::size_t>(key_length) + 4),
      numeric_(numeric),
      mode_(mode),
      limits_(limits) {}

bool KeySorter::start(std::int32_t records) {
  std::size_t minimum = entry_size_;
  const std::size_t too_many = limits_.most_bytes + 2;
  const std::uint64_t wanted = records > 0 ? static_cast<std::uint64_t>(records) : 0;
  while (true) {
    std::size_t request = std::max(limits_.most_bytes, minimum);
    // The memory is probed without a message: halve the request until it
    // is granted, but never below the minimum.
    while (true) {
      buffer_.reset(new (std::nothrow) std::uint8_t[request]);
      if (buffer_) break;
      if (request == minimum) {
        engine_report(messages_, 709, {"(not enough memory)"});
        return false;
      }
      request = std::max(request / 2, minimum);
    }
    capacity_ = request / entry_size_;
    if (std::uint64_t{std::min(capacity_, limits_.max_runs)} * capacity_ >= wanted) return true;
    buffer_.reset();
    minimum = (capacity_ + 1) * entry_size_;
    if (minimum >= too_many) {
      engine_report(messages_, 709, {"(Too make records)"});
      return false;
    }
  }
}

bool KeySorter::add(const std::uint8_t* key, std::int32_t record) {
  if (filled_ == capacity_ && !spill()) return false;
  std::uint8_t* e = slot(filled_++);
  std::memcpy(e, key, key_length_);
  format::put32(e + key_length_, static_cast<std::uint32_t>(record));
  return true;
}

namespace {

// A number as an unsigned word in the order compare_numbers gives: every
// NaN the same and above everything, -0 the same as 0.
std::uint64_t number_order(double v) {
  if (v != v) return ~std::uint64_t{0};
  if (v == 0) v = 0.0;
  std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

}  // namespace

// A byte at a time from the lowest; bytes that every item shares take no
// pass.
KeySorter::SortItem* KeySorter::radix_sort(SortItem* a, SortItem* spare, std::size_t n) {
  std::array<std::array<std::uint32_t, 256>, 8> counts{};
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t o = a[i].order;
    for (std::size_t b = 0; b < 8; ++b) ++counts[b][(o >> (8 * b)) & 0xFF];
  }
  for (std::size_t b = 0; b < 8; ++b) {
    std::array<std::uint32_t, 256>& c = counts[b];
    if (c[(a[0].order >> (8 * b)) & 0xFF] == n) continue;
    std::uint32_t at = 0;
    for (std::uint32_t& k : c) {
      std::uint32_t here = k;
      k = at;
      at += here;
    }
    for (std::size_t i = 0; i < n; ++i) spare[c[(a[i].order >> (8 * b)) & 0xFF]++] = a[i];
    std::swap(a, spare);
  }
  return a;
}

std::uint64_t KeySorter::order_of(const std::uint8_t* key, std::size_t from) const {
  if (numeric_) return from == 0 ? number_order(key_number(key)) : 0;
  const std::size_t width = from == 0 ? 8 : 4;
  if (!folding() && from + width <= key_length_) {
    if (width == 4) {
      std::uint32_t w;
      std::memcpy(&w, key + from, 4);
      return std::endian::native == std::endian::little ? __builtin_bswap32(w) : w;
    }
    std::uint64_t w;
    std::memcpy(&w, key, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(w) : w;
  }
  std::uint64_t w = 0;
  for (std::size_t i = from; i < from + width; ++i) {
    w = (w << 8) | (i < key_length_ ? fold_byte(key[i], mode_) : 0);
  }
  return w;
}

bool KeySorter::tie_before(std::size_t a, std::size_t b) const {
  if (numeric_) return a > b;
  int c = key_length_ > 8 ? compare_bytes(runs_[a].key + 8, runs_[b].key + 8, key_length_ - 8, CompareMode::Exact) : 0;
  return c < 0 || (c == 0 && a < b);
}

// Keys that all differ have one order, whatever sorts them: the buffer's
// keys are sorted by their first eight bytes (or their number) in a radix
// sort, then by the rest among those that share them. When two keys are
// equal, where they end up is what sort_entries decides: it runs over the
// items, whose comparisons answer as the entries' would, so it leaves them
// in the same permutation. Where most buffers held equal keys, the radix
// sort is tried on every 16th buffer only (either way gives the same
// order).
bool KeySorter::sort_buffer() {
  const std::size_t n = filled_;
  if (n < 2) return true;
  if (!items_) {
    // The first buffer sorted is the largest.
    items_.reset(new (std::nothrow) SortItem[2 * n]);
    sorted_.reset(new (std::nothrow) std::uint8_t[n * entry_size_]);
    if (!items_ || !sorted_) {
      items_.reset();
      sorted_.reset();
      engine_report(messages_, 709, {"(not enough memory)"});
      return false;
    }
  }
  SortItem* a = items_.get();
  SortItem* spare = a + n;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* e = slot(i);
    a[i] = SortItem{order_of(e, 0), static_cast<std::uint32_t>(order_of(e, 8)), static_cast<std::uint32_t>(i)};
  }
  ++sorts_;
  if (2 * ties_ <= tried_ || sorts_ % 16 == 0) {
    ++tried_;
    SortItem* s = radix_sort(a, spare, n);
    if (distinct(s)) {
      gather(s);
      return true;
    }
    ++ties_;
    // Back in the buffer's order.
    SortItem* back = s == a ? spare : a;
    for (std::size_t i = 0; i < n; ++i) back[s[i].entry] = s[i];
    a = back;
  }
  sort_items(TypedItems<SortItem>{}, a, n, [this](const SortItem* x, const SortItem* y) {
    if (x->order != y->order) return x->order < y->order ? -1 : 1;
    if (numeric_) return -1;  // equal numbers count as less: never taken for equal
    if (x->next != y->next) return x->next < y->next ? -1 : 1;
    return rest_compare(*x, *y);
  });
  gather(a);
  return true;
}

int KeySorter::rest_compare(const SortItem& x, const SortItem& y) {
  return key_length_ > 12 ? compare_bytes(slot(x.entry) + 12, slot(y.entry) + 12, key_length_ - 12, mode_) : 0;
}

bool KeySorter::distinct(SortItem* s) {
  const std::size_t n = filled_;
  // Among the same first eight bytes: the next four, then the rest.
  auto less = [this](const SortItem& x, const SortItem& y) {
    return x.next != y.next ? x.next < y.next : rest_compare(x, y) < 0;
  };
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && s[j].order == s[i].order) ++j;
    if (j - i > 1) {
      if (numeric_) return false;
      std::sort(s + i, s + j, less);
      for (std::size_t k = i + 1; k < j; ++k) {
        if (!less(s[k - 1], s[k])) return false;
      }
    }
    i = j;
  }
  return true;
}

void KeySorter::gather(const SortItem* s) {
  std::uint8_t* out = sorted_.get();
  for (std::size_t i = 0; i < filled_; ++i) std::memcpy(out + i * entry_size_, slot(s[i].entry), entry_size_);
  std::swap(buffer_, sorted_);
}

// Sorts the buffer and writes it behind the runs already spilled.
bool KeySorter::spill() {
  if (!sort_buffer()) return false;
  if (!spill_.is_open()) {
    host::SpillFile::Made made = spill_.create();
    if (made == host::SpillFile::Made::NameKept) {
      engine_report(messages_, 704, {"(temp file)"});
      return false;
    }
    if (made != host::SpillFile::Made::Ok) {
      engine_report(messages_, 703, {"(temp file)"});
      return false;
    }
  }
  std::size_t bytes = filled_ * entry_size_;
  if (!spill_.write_at(spill_end_, buffer_.get(), bytes)) {
    engine_report(messages_, 703, {"(temp file)"});
    return false;
  }
  runs_.push_back(Run{spill_end_, filled_, 0, 0, 0});
  spill_end_ += bytes;
  filled_ = 0;
  return true;
}

bool KeySorter::finish() {
  if (runs_.empty()) {
    if (!sort_buffer()) return false;
    read_ = 0;
    return true;
  }
  if (filled_ > 0 && !spill()) return false;
  // The sizing leaves at most one run per entry of the buffer, so every
  // window holds at least one entry.
  if (runs_.size() > limits_.max_runs || runs_.size() > capacity_) {
    engine_report(messages_, kEngineInternal, {"[1]"});
    return false;
  }
  window_ = capacity_ / runs_.size();
  windows_ = buffer_.get();
  // Windows of a few entries would read the spill file back in as many
  // small reads: they get a buffer of their own when memory allows.
  std::size_t wide = std::min(kMergeReadBytes, kMergeBytes / runs_.size()) / entry_size_;
  if (wide > window_) {
    merge_buffer_.reset(new (std::nothrow) std::uint8_t[wide * runs_.size() * entry_size_]);
    if (merge_buffer_) {
      window_ = wide;
      windows_ = merge_buffer_.get();
      buffer_.reset();
    }
  }
  items_.reset();
  sorted_.reset();
  prefix_.resize(runs_.size());
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    runs_[i].window = i * window_;
    if (!refill(runs_[i])) return false;
    fold_head(i);
  }
  rebuild_tree();
  merging_ = true;
  return true;
}

void KeySorter::fold_head(std::size_t run) {
  Run& r = runs_[run];
  if (folding()) {
    const std::uint8_t* k = head(run);
    for (std::size_t i = 0; i < key_length_; ++i) r.folded[i] = fold_byte(k[i], mode_);
  }
  aim(run);
}

void KeySorter::aim(std::size_t run) {
  Run& r = runs_[run];
  const std::uint8_t* raw = window_slot(r.window + r.at);
  r.key = folding() ? r.folded.data() : raw;
  prefix_[run] = order_of(raw, 0);
}

// The order in which a scan of the runs from the first place on would pick
// them: the smallest key; among equal character keys the lower place, among
// equal numbers the higher one (a scan takes an equal number as smaller).
bool KeySorter::before(std::size_t a, std::size_t b) const {
  return prefix_[a] == prefix_[b] ? tie_before(a, b) : prefix_[a] < prefix_[b];
}

// The tournament is played again from the leaves: after a run gave its
// place to another, the places rank differently among equal keys.
void KeySorter::rebuild_tree() {
  tree_.assign(std::max<std::size_t>(runs_.size(), 1), 0);
  if (!runs_.empty()) tree_[0] = play(1);
}

// The winner of the matches under `node` (the leaves are nodes k .. 2k - 1
// for k runs); the loser of each match stays at its node.
std::uint32_t KeySorter::play(std::size_t node) {
  const std::size_t k = runs_.size();
  if (node >= k) return static_cast<std::uint32_t>(node - k);
  std::uint32_t a = play(2 * node), b = play(2 * node + 1);
  if (before(b, a)) std::swap(a, b);
  tree_[node] = b;
  return a;
}

// The run that won has a new head: it plays the losers on its way up.
void KeySorter::replay(std::uint32_t run) {
  std::uint32_t winner = run;
  std::uint64_t p = prefix_[run];
  for (std::size_t node = (runs_.size() + run) >> 1; node > 0; node >>= 1) {
    std::uint32_t other = tree_[node];
    std::uint64_t q = prefix_[other];
    bool wins = q == p ? tie_before(other, winner) : q < p;
    tree_[node] = wins ? winner : other;
    winner = wins ? other : winner;
    p = wins ? q : p;
  }
  tree_[0] = winner;
}

// Reads the next window-sized part of a run into its window.
bool KeySorter::refill(Run& r) {
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(window_, r.file_left));
  std::size_t bytes = n * entry_size_;
  if (n > 0 && spill_.read_at(r.file_at, window_slot(r.window), bytes) != static_cast<long>(bytes)) {
    engine_report(messages_, 702, {"(temp file)"});
    return false;
  }
  r.file_at += bytes;
  r.file_left -= n;
  r.count = n;
  r.at = 0;
  return true;
}

void KeySorter::copy_out(const std::uint8_t* e, std::uint8_t* key, std::int32_t& record) const {
  std::memcpy(key, e, key_length_);
  const std::uint8_t* r = e + key_length_;
  record = static_cast<std::int32_t>(std::uint32_t{r[0]} | (std::uint32_t{r[1]} << 8) | (std::uint32_t{r[2]} << 16) |
                                     (std::uint32_t{r[3]} << 24));
}

int KeySorter::next(std::uint8_t* key, std::int32_t& record) {
  if (!merging_) {
    if (read_ >= filled_) return 0;
    copy_out(slot(read_++), key, record);
    return 1;
  }
  if (runs_.empty()) return 0;
  std::uint32_t best = tree_[0];
  Run& r = runs_[best];
  copy_out(window_slot(r.window + r.at), key, record);
  if (++r.at < r.count || r.file_left > 0) {
    if (r.at == r.count && !refill(r)) return -1;
    fold_head(best);
    replay(best);
    return 1;
  }
  // The exhausted run leaves, and the last run takes its place in the
  // list (and with it the place's rank among equal keys).
  std::size_t last = runs_.size() - 1;
  if (best != last) {
    runs_[best] = runs_[last];
    aim(best);  // the folded copy moved with it
  }
  runs_.pop_back();
  prefix_.pop_back();
  rebuild_tree();
  return 1;
}

}  // namespace zolt::db
