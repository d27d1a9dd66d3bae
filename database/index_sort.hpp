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
// the last). The merge plays the runs' heads in a tournament ordered that
// way; keys compare as words in memcmp's order, in the case-blind mode over
// copies folded once.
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
  // file)" when the spill file's name cannot be removed, or 709 "(not
  // enough memory)" for the sort).
  bool add(const std::uint8_t* key, std::int32_t record);
  // Sorts what the buffer holds; with runs spilled, spills this last one
  // too and fills every run's window. False after a message (702 or 703
  // with "(temp file)", 709 "(not enough memory)"; more runs than the limit
  // is 735 "[1]", fatal).
  bool finish();
  // The keys in order.
  int next(std::uint8_t* key, std::int32_t& record) override;

  std::size_t runs() const { return runs_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  // One entry of the buffer in the radix sort: its key's order words and
  // its place in the buffer.
  struct SortItem {
    std::uint64_t order;
    std::uint32_t next;
    std::uint32_t entry;
  };
  struct Run {
    std::uint64_t file_at = 0;     // next unread byte of the run in the spill file
    std::uint64_t file_left = 0;   // entries not yet read into the window
    std::size_t window = 0;        // first entry of its window in the buffer
    std::size_t count = 0, at = 0; // entries in the window, and the next one
    std::array<std::uint8_t, kMaxKeyLength> folded{};  // its head's key, folded (case-blind mode)
    const std::uint8_t* key = nullptr;  // the head's key as compared: in the window, or the folded copy
  };

  // False after 709 "(not enough memory)" (its items and their copy).
  bool sort_buffer();
  // The radix-sorted items in full order; false when two keys are equal.
  bool distinct(SortItem* s);
  // Two items' keys from byte 12 on, as compared; 0 for shorter keys.
  int rest_compare(const SortItem& x, const SortItem& y);
  // The entries in the items' order become the buffer.
  void gather(const SortItem* s);
  // Stable by `order`; returns the array (a or spare) that holds the result.
  static SortItem* radix_sort(SortItem* a, SortItem* spare, std::size_t n);
  bool folding() const { return !numeric_ && mode_ == CompareMode::IgnoreCase; }
  // Eight bytes of the key from `from` (0), or four (from 8), folded as
  // compared and zero behind its end, as one unsigned word in the order
  // memcmp gives them; a numeric key's word from 0 is its number in the
  // order compare_numbers gives (and 0 from 8).
  std::uint64_t order_of(const std::uint8_t* key, std::size_t from) const;
  const std::uint8_t* head(std::size_t run) { return window_slot(runs_[run].window + runs_[run].at); }
  void fold_head(std::size_t run);
  // Points the run's key at its head (or the folded copy) and takes its
  // order word.
  void aim(std::size_t run);
  // The run at place a comes out before the one at place b; tie_before
  // says the same when their order words are equal.
  bool before(std::size_t a, std::size_t b) const;
  bool tie_before(std::size_t a, std::size_t b) const;
  void rebuild_tree();
  std::uint32_t play(std::size_t node);
  void replay(std::uint32_t run);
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
  std::vector<std::uint64_t> prefix_;  // each run's head key, its order word
  // The merge's tournament of k runs: the winner at 0, the loser of each
  // match at nodes 1 .. k - 1.
  std::vector<std::uint32_t> tree_;
  std::unique_ptr<SortItem[]> items_;       // the sort's items, twice the largest buffer's entries
  std::unique_ptr<std::uint8_t[]> sorted_;  // the entries in their order, then swapped with the buffer
  std::uint32_t sorts_ = 0, tried_ = 0, ties_ = 0;  // buffers sorted, radix sorts tried, and found equal keys
  bool merging_ = false;
  std::size_t read_ = 0;  // next entry while streaming the one in-memory run
};

}  // namespace zolt::db
