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

// Character keys in the index's mode; numbers as numbers, where equal
// counts as less, so sorting and merging never take equal numbers for
// equal.
int KeySorter::compare(const std::uint8_t* a, const std::uint8_t* b) const {
  if (!numeric_) return compare_bytes(a, b, key_length_, mode_);
  int c = compare_numbers(key_number(a), key_number(b));
  return c == 0 ? -1 : c;
}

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

// sort_entries over the buffer. In the case-blind mode the keys are folded
// once into a copy that carries each entry behind its folded key, sorted
// there bytewise (the same answers in the same places, so the same order as
// comparing folded bytes one by one), and copied back.
void KeySorter::sort_buffer() {
  if (numeric_) {
    sort_entries(buffer_.get(), filled_, entry_size_,
                 [this](const std::uint8_t* a, const std::uint8_t* b) { return compare(a, b); });
    return;
  }
  const std::size_t kl = key_length_;
  if (!folding()) {
    sort_entries(buffer_.get(), filled_, entry_size_,
                 [kl](const std::uint8_t* a, const std::uint8_t* b) { return compare_memory(a, b, kl); });
    return;
  }
  const std::size_t w = kl + entry_size_;
  std::vector<std::uint8_t> copy(filled_ * w);
  for (std::size_t i = 0; i < filled_; ++i) {
    std::uint8_t* c = copy.data() + i * w;
    const std::uint8_t* e = slot(i);
    for (std::size_t k = 0; k < kl; ++k) c[k] = fold_byte(e[k], mode_);
    std::memcpy(c + kl, e, entry_size_);
  }
  sort_entries(copy.data(), filled_, w, [kl](const std::uint8_t* a, const std::uint8_t* b) {
    return compare_memory(a, b, kl);
  });
  for (std::size_t i = 0; i < filled_; ++i) std::memcpy(slot(i), copy.data() + i * w + kl, entry_size_);
}

// Sorts the buffer and writes it behind the runs already spilled.
bool KeySorter::spill() {
  sort_buffer();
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
    sort_buffer();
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
  heap_.resize(runs_.size());
  prefix_.resize(runs_.size());
  heap_prefix_.resize(runs_.size());
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    runs_[i].window = i * window_;
    if (!refill(runs_[i])) return false;
    fold_head(i);
    place(i, i);
    sift_up(i);
  }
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
  r.key = folding() ? r.folded.data() : window_slot(r.window + r.at);
  std::uint64_t p = 0;
  if (key_length_ >= 8) {
    std::memcpy(&p, r.key, 8);
    if constexpr (std::endian::native == std::endian::little) p = __builtin_bswap64(p);
  } else {
    for (std::size_t i = 0; i < 8; ++i) p = (p << 8) | (i < key_length_ ? r.key[i] : 0);
  }
  prefix_[run] = p;
}

// The order in which a scan of the runs from the first place on would pick
// them: the smallest key; among equal character keys the lower place, among
// equal numbers the higher one (a scan takes an equal number as smaller).
bool KeySorter::before(std::size_t a, std::size_t b) {
  const std::uint8_t* x = runs_[a].key;
  const std::uint8_t* y = runs_[b].key;
  if (numeric_) {
    int c = compare_numbers(key_number(x), key_number(y));
    return c < 0 || (c == 0 && a > b);
  }
  // Most keys differ in their first eight bytes.
  if (prefix_[a] != prefix_[b]) return prefix_[a] < prefix_[b];
  int c = key_length_ > 8 ? compare_memory(x + 8, y + 8, key_length_ - 8) : 0;
  return c < 0 || (c == 0 && a < b);
}

void KeySorter::sift_up(std::size_t i) {
  while (i > 0) {
    std::size_t parent = (i - 1) / 2;
    if (!before_at(i, parent)) return;
    std::size_t a = heap_[i], b = heap_[parent];
    place(i, b);
    place(parent, a);
    i = parent;
  }
}

// Down from place i in one comparison a level: the hole left by the entry
// goes down the smaller children to the bottom, and the entry climbs back
// from there. The next head of a run is seldom small, so it climbs little.
void KeySorter::sift_down(std::size_t i) {
  const std::size_t n = heap_.size();
  const std::size_t run = heap_[i];
  const std::uint64_t prefix = prefix_[run];
  std::size_t j = i;
  while (true) {
    std::size_t l = 2 * j + 1;
    if (l >= n) break;
    std::size_t c = l + 1 < n && before_at(l + 1, l) ? l + 1 : l;
    move(j, c);
    j = c;
  }
  while (j > i) {
    std::size_t parent = (j - 1) / 2;
    if (numeric_ || prefix == heap_prefix_[parent] ? !before(run, heap_[parent]) : prefix > heap_prefix_[parent]) break;
    move(j, parent);
    j = parent;
  }
  place(j, run);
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
  std::size_t best = heap_[0];
  Run& r = runs_[best];
  copy_out(window_slot(r.window + r.at), key, record);
  if (++r.at < r.count || r.file_left > 0) {
    if (r.at == r.count && !refill(r)) return -1;
    fold_head(best);
    sift_down(0);
    return 1;
  }
  // The exhausted run leaves the heap, and the last run takes its place in
  // the list (and with it the place's rank among equal keys).
  place(0, heap_.back());
  heap_.pop_back();
  heap_prefix_.pop_back();
  if (!heap_.empty()) sift_down(0);
  std::size_t last = runs_.size() - 1;
  if (best != last) {
    runs_[best] = runs_[last];
    aim(best);  // the folded copy moved with it
    std::size_t at = place_of(last);
    place(at, best);
    sift_up(at);
    sift_down(place_of(best));
  }
  runs_.pop_back();
  prefix_.pop_back();
  return 1;
}

}  // namespace zolt::db
