// The sort of an index rebuild: every record's key with its record number
// goes into one sort buffer of at most 65502 bytes; when the records do not
// fit, each full buffer is sorted and spilled to a spill file as a run, and
// the runs (at most 600) are merged back through equal windows of the same
// buffer, or, when a run's part of that would be small, through windows of
// kMergeReadBytes each in a merge buffer of their own (at most
// kMergeBytes), so the spill file is read back in large blocks. Equal keys
// come out as sort_entries and the merge leave them:
// among equal character keys the run with the lowest number wins, among
// equal numeric keys the last run looked at (the run numbers being the
// places in the list of runs, where an exhausted run gives its place to
// the last). The merge keeps the runs' heads in a heap ordered that way;
// keys compare with memcmp, in the case-blind mode over copies folded
// once.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "database/engine_compare.hpp"
#include "database/index_file.hpp"
#include "host/spill_file.hpp"

namespace zolt::common {
class Messages;
}

namespace zolt::db {

inline constexpr std::size_t kMergeReadBytes = 32768;    // a run's window while merging, at least
inline constexpr std::size_t kMergeBytes = 8u << 20;       // the most the windows take together

struct SortLimits {
  std::size_t most_bytes = 65502;  // the largest sort buffer asked for
  std::size_t max_runs = 600;
};

class KeySorter final : public SortedKeys {
 public:
  KeySorter(common::Messages& messages, int key_length, bool numeric, CompareMode mode, SortLimits limits = {});

  // Sort memory for `records` keys: false after 709 "building index file"
  // with "(not enough memory)", or with "(Too make records)" when no buffer
  // within the limit leaves few enough runs.
  bool start(std::int32_t records);
  // Appends a key; a full buffer is sorted and spilled first (false after
  // 703 "writing to file" "(temp file)", or 704 "closing file" "(temp
  // file)" when the spill file's name cannot be removed).
  bool add(const std::uint8_t* key, std::int32_t record);
  // Sorts what the buffer holds; with runs spilled, spills this last one
  // too and fills every run's window. False after a message (702 or 703
  // with "(temp file)"; more runs than the limit is 735 "[1]", fatal).
  bool finish();
  // The keys in order.
  int next(std::uint8_t* key, std::int32_t& record) override;

  std::size_t runs() const { return runs_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  struct Run {
    std::uint64_t file_at = 0;     // next unread byte of the run in the spill file
    std::uint64_t file_left = 0;   // entries not yet read into the window
    std::size_t window = 0;        // first entry of its window in the buffer
    std::size_t count = 0, at = 0; // entries in the window, and the next one
    std::array<std::uint8_t, kMaxKeyLength> folded{};  // its head's key, folded (case-blind mode)
    const std::uint8_t* key = nullptr;  // the head's key as compared: in the window, or the folded copy
  };

  int compare(const std::uint8_t* a, const std::uint8_t* b) const;
  void sort_buffer();
  bool folding() const { return !numeric_ && mode_ == CompareMode::IgnoreCase; }
  const std::uint8_t* head(std::size_t run) { return window_slot(runs_[run].window + runs_[run].at); }
  void fold_head(std::size_t run);
  // Points the run's key at its head (or the folded copy) and takes its
  // first eight bytes, in the order memcmp gives them, as its prefix.
  void aim(std::size_t run);
  // The run at place a comes out before the one at place b.
  bool before(std::size_t a, std::size_t b);
  // The same for two places of the heap, their prefixes compared there
  // first (character keys).
  bool before_at(std::size_t i, std::size_t j) {
    if (!numeric_ && heap_prefix_[i] != heap_prefix_[j]) return heap_prefix_[i] < heap_prefix_[j];
    return before(heap_[i], heap_[j]);
  }
  void sift_up(std::size_t i);
  void sift_down(std::size_t i);
  void place(std::size_t i, std::size_t run) {
    heap_[i] = run;
    heap_prefix_[i] = prefix_[run];
  }
  // The run at place `from` moves to place `to`.
  void move(std::size_t to, std::size_t from) {
    heap_[to] = heap_[from];
    heap_prefix_[to] = heap_prefix_[from];
  }
  // Where the run stands in the heap (asked only when a run is used up).
  std::size_t place_of(std::size_t run) const {
    return static_cast<std::size_t>(std::find(heap_.begin(), heap_.end(), run) - heap_.begin());
  }
  std::uint8_t* slot(std::size_t i) { return buffer_.get() + i * entry_size_; }
  std::uint8_t* window_slot(std::size_t i) { return windows_ + i * entry_size_; }
  bool spill();
  bool refill(Run& r);
  void copy_out(const std::uint8_t* e, std::uint8_t* key, std::int32_t& record) const;

  common::Messages& messages_;
  std::size_t key_length_;
  std::size_t entry_size_;  // the key, then the record number
  bool numeric_;
  CompareMode mode_;
  SortLimits limits_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;  // entries the buffer holds
  std::size_t filled_ = 0;
  std::size_t window_ = 0;  // entries per run window while merging
  std::unique_ptr<std::uint8_t[]> merge_buffer_;  // the windows, when not in the sort buffer
  std::uint8_t* windows_ = nullptr;
  host::SpillFile spill_;
  std::uint64_t spill_end_ = 0;
  std::vector<Run> runs_;
  std::vector<std::size_t> heap_;     // places of the runs, the next to come out first
  std::vector<std::uint64_t> prefix_; // each run's head key, its first eight bytes big-endian
  std::vector<std::uint64_t> heap_prefix_;  // the prefix of the run at each place of the heap
  bool merging_ = false;
  std::size_t read_ = 0;  // next entry while streaming the one in-memory run
};

}  // namespace zolt::db
