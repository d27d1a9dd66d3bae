// Index files (.NDX): the file format, the block buffers that all open
// indexes share, and the B-tree of one index: searching, walking, adding
// and removing keys with block splits, the header-byte lock with the change
// counter that tells a program its cached blocks are stale, and the writing
// of a whole tree bottom-up from sorted keys. Keys here are bytes: a
// character key of exactly the key length, or the 8 bytes of a double.
//
// File layout (all numbers little-endian); block n lies at 512 x n:
//
//   block 0, the header (the first 280 bytes are read and written):
//     offset  width
//          0      4  root block number, 1 .. next free - 1
//          4      4  next free block number (the blocks in the file)
//          8      1  changes pending: 1 from this engine's first change of
//                    the tree under a lock until the header is written at
//                    unlock (0 otherwise, and as other programs write it);
//                    set with the lock free means its holder died with
//                    changes only half on disk
//          9      3  zero
//         12      2  key length, 1..100
//         14      2  keys per block = 504 / entry size
//         16      2  key type: 0 character, 1 numeric or date (length 8)
//         18      2  entry size = key length rounded up to even, plus 8
//         20      2  change counter
//         22      2  256 for a unique index, else 0
//         24    256  key expression text, NUL-terminated
//        280    232  zero
//   every other block:
//          0      2  key count k, at most keys per block
//          2      2  zero
//          4      .  entries of entry-size bytes: child block (4), record
//                    number (4), key (key length), filler
//   A leaf (the first entry's child is 0) holds k keys. A branch holds k
//   keys and k + 1 children: entry k carries only its child (4 bytes). Every
//   key under child i is not greater than branch key i. Bytes behind the
//   last entry are zero as this engine writes them.
//
// System calls, and why each is needed:
// - lock: the header-byte lock, and one read of the 280 header bytes (the
//   change counter tells whether the cached tree is still the file's); the
//   length is asked only when the counter moved or a mark is found.
//   A lock that is held already costs nothing, and it is kept across
//   operations until the data file's locks are let go.
// - seek, skip, find: branch blocks stay cached (the pool grows for them),
//   so a search reads the leaf it ends in at most.
// - add, remove: the leaves they change, when not cached; the pending mark
//   once per lock period; dirty blocks are written when their buffer is
//   taken for another block and at unlock, where the header follows them,
//   each run of adjacent blocks in one write of up to 64 KB. The key of an
//   appended record that its next write replaces costs no call: it is held
//   back and taken back before it reaches a block.
// - flush and close: one fdatasync each; nothing else waits on the disk.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/block_map.hpp"
#include "database/engine_compare.hpp"
#include "database/engine_locks.hpp"
#include "database/entry_pool.hpp"
#include "host/file_locks.hpp"

namespace zolt::host {
class Clock;
}

namespace zolt::common {
class Messages;
}

namespace zolt::db {

class IndexFile;

inline constexpr std::size_t kBlockSize = 512;
inline constexpr std::size_t kHeaderSize = 280;
inline constexpr int kMaxKeyLength = 100;
// Deeper than any tree of 2^32 blocks with at least 4 keys per block.
inline constexpr std::size_t kMaxTreeDepth = 32;

struct IndexHeader {
  std::uint32_t root = 1;
  std::uint32_t next_free = 2;
  std::uint16_t key_length = 0;
  std::uint16_t keys_per_block = 0;
  std::uint16_t key_type = 0;  // 0 character, 1 numeric or date
  std::uint16_t entry_size = 0;
  std::uint16_t change_counter = 0;
  bool unique = false;
  bool pending = false;  // byte 8: changes of a lock holder not yet all written
  std::string expression;  // at most 255 characters

  bool numeric() const { return key_type == 1; }
};

// The header of a new index with its geometry derived from the key; none
// when the key length is outside 1..100 (or not 8 for a numeric key) or
// fewer than 4 keys fit in a block.
std::optional<IndexHeader> index_geometry(int key_length, bool numeric, bool unique, std::string_view expression);
// Reads header bytes 0..279 and checks that they describe a usable tree:
// the geometry follows from the key length, the root lies inside the file,
// the expression is NUL-terminated. None otherwise.
std::optional<IndexHeader> parse_index_header(std::span<const std::uint8_t> bytes);
// The 280 header bytes; the caller writes zeros behind them.
std::array<std::uint8_t, kHeaderSize> encode_index_header(const IndexHeader& h);

// Orders keys of one index: character keys over their length in the mode
// the index keeps, numeric keys as doubles in a total order (-0 equals 0,
// NaN above everything).
int compare_numbers(double a, double b);
double key_number(const std::uint8_t* key);

// Most keys a block holds: 504 bytes of entries of at least 10 bytes.
inline constexpr int kMaxKeysPerBlock = 50;

// A cached branch block in the form its search reads: the first eight
// bytes of its keys as big-endian words, and its children with the buffer
// last found holding each (a hint, checked before use), so a descent reads
// a few dense lines and probes no map. Made from the image when a search
// meets the branch and the form is older than the tree's shape (branch
// blocks change only when the shape moves); a buffer taken afresh has none.
// The forms of one index lie side by side, apart from the buffers.
struct BranchForm {
  struct Child {
    std::uint32_t block = 0;
    int slot = -1;
  };
  int keys = 0;
  std::array<std::uint64_t, kMaxKeysPerBlock> heads{};
  std::array<Child, kMaxKeysPerBlock + 1> children{};
};

// One block buffer of the shared pool.
struct BlockBuffer {
  IndexFile* owner = nullptr;
  bool dirty = false;
  std::uint32_t block = 0;
  // Its owner's path mark while on the owner's path from the root (never
  // given up then); the path is cut back by moving the mark on.
  std::uint64_t path_mark = 0;
  int position = 0;  // the current entry inside the block
  // A cached leaf's neighbours in its owner's order of use (pool slots,
  // -1 at either end): the order in which leaves came in, where a leaf
  // used again since then is passed over once when a buffer is wanted
  // (and goes to the newest end) rather than moved on every use.
  bool listed = false;
  bool used_again = false;
  int older = -1;
  int newer = -1;
  // The owner's shape + 1 when its form number `form` is made from this
  // branch's image (0: no form).
  std::uint64_t form_shape = 0;
  int form = 0;
  std::array<std::uint8_t, kBlockSize> image{};
};

// BlockBufferPool: one pool of block buffers for every open index (12 at
// first, growing by 5, freely up to kCachedBlocks). Beyond that, when none
// is free, a cached leaf is taken from the indexes round in turn, oldest
// first, where a leaf used again since it came in is passed over once
// (written first when dirty). Branch blocks are never taken while
// the pool may grow: it grows for them, so every open index keeps its
// branch levels and a search reads one leaf at most. Only a pool at its
// limit gives branches up too.
inline constexpr int kCachedBlocks = 16384;  // some 8 MB of blocks kept without asking
class BlockPool {
 public:
  // `free_growth`: the size up to which the pool grows rather than take a
  // cached block.
  explicit BlockPool(common::Messages& messages, int count = 12, int grow = 5, int free_growth = kCachedBlocks);

  // A zeroed buffer for `x`.
  int take(IndexFile& x);
  void give_back(int slot);
  BlockBuffer& operator[](int slot) { return pool_[slot]; }
  int size() const { return pool_.count(); }

  void enroll(IndexFile* x);
  void leave(IndexFile* x);
  // Exclusive mode: the pool grows (to its limit) before it takes a cached
  // block, so changes stay in memory until a flush.
  void set_grow_first(bool on) { grow_first_ = on; }

 private:
  bool grow_first_ = false;
  int free_growth_;
  int steal();

  EntryPool<BlockBuffer> pool_;
  std::vector<IndexFile*> members_;
  std::size_t search_ = 0;  // where the next search for a cached buffer starts
};

// Where the tree writer takes its sorted entries from: 1 an entry, 0 the
// end, -1 a failure (reported).
class SortedKeys {
 public:
  virtual ~SortedKeys() = default;
  virtual int next(std::uint8_t* key, std::int32_t& record) = 0;
};

// The buffers from the root down to the current block, in a fixed array:
// no walk goes deeper than kMaxTreeDepth, a split stands one block more on
// the path for a moment, and a new root one more above it.
class SlotPath {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  int front() const { return slots_[0]; }
  int back() const { return slots_[size_ - 1]; }
  int operator[](std::size_t i) const { return slots_[i]; }
  const int* begin() const { return slots_.data(); }
  const int* end() const { return slots_.data() + size_; }
  void push_back(int slot) {
    assert(size_ < slots_.size());
    slots_[size_++] = slot;
  }
  void push_front(int slot) {
    assert(size_ < slots_.size());
    for (std::size_t i = size_; i > 0; --i) slots_[i] = slots_[i - 1];
    slots_[0] = slot;
    ++size_;
  }
  void pop_back() { --size_; }
  // Keeps the first n (n <= size()).
  void cut_to(std::size_t n) { size_ = n; }
  void clear() { size_ = 0; }

 private:
  std::array<int, kMaxTreeDepth + 2> slots_{};
  std::size_t size_ = 0;
};

// One open index file: its header (authoritative while the lock is held),
// the cache of its block buffers, and the path of buffers from the root
// down to the current block. A block stays in the cache while it is on
// the path: moving along the tree only moves the path.
class IndexFile {
 public:
  static constexpr int kFairShare = 20;

  IndexFile(common::Messages& messages, host::Clock& clock, BlockPool& pool, std::unique_ptr<host::SharedFile> file,
            std::string name);
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  // Reads and checks the header of an existing file: Done, or Failed after 702
  // "reading from file" (short or failing read) or 711 "File is not an
  // index file" (also when the file is shorter than its blocks).
  DbResult load_header();
  const IndexHeader& header() const { return header_; }
  const std::string& name() const { return name_; }
  // The comparison mode of this tree, fixed when it is opened or built.
  CompareMode mode() const { return mode_; }
  void set_mode(CompareMode mode) { mode_ = active_ = mode; }
  bool locked() const { return locked_; }

  // ndx_lock: Done; Refused busy without `wait`; Failed after a message (the header
  // read again is damaged or no longer matches this index: 711, 716).
  // A changed counter means another program changed the tree: every
  // cached block is dropped. A tree left stale by a program that died
  // under the lock (the pending mark set, or more blocks in the file than
  // the header counts) is rebuilt from its data file through `repair`
  // before the caller goes on.
  DbResult lock(bool wait) { return locked_ ? DbResult::Done : take_lock(wait); }
  // Before the data file changes a record whose keys this index holds: the
  // lock is taken and the pending mark set, so a program stopped anywhere
  // between the record and its keys leaves the index marked. Done or
  // Failed.
  DbResult begin_change();
  // The lock is held with the mark set.
  bool change_ready() const { return locked_ && mark_written_; }
  // At open: the header says another program had changes pending (it may
  // still be at work; the lock tells).
  bool looks_stale() const { return looks_stale_; }
  // Rebuilds the tree from the data file while the lock is held: Done or
  // Failed.
  void set_repair(std::function<DbResult()> repair) { repair_ = std::move(repair); }
  // ndx_unlock: writes dirty blocks (they stay cached), the header when it
  // changed, and releases the lock. Done, or Failed after 703 (the lock is kept
  // and the writes stay pending for the next unlock) or 720.
  DbResult unlock();
  // ndx_release_blocks: writes dirty blocks and returns every buffer to
  // the pool. Done, or Failed after 703 (a block that could not be written stays
  // cached, so the header is never written without it).
  DbResult release_blocks();

  // ndx_seek for `value` (a character index compares the shorter of its
  // length and the key length, so a value may be a prefix); see IndexSeek.
  // A rule's search may compare in another `mode` than the tree's own.
  IndexSeek seek(std::span<const std::uint8_t> value, std::optional<CompareMode> mode = std::nullopt);
  // ndx_find_entry for a full key; see EntryFind.
  EntryFind find_entry(std::span<const std::uint8_t> key, std::int32_t record);
  // ndx_skip: the entries moved, with the sign of n; -n on a failure.
  std::int32_t skip(std::int32_t n);
  // ndx_top, ndx_bottom: Positioned; Empty; Failed.
  IndexEnd top();
  IndexEnd bottom();
  // ndx_add_key: Added (behind the entries of an equal key); NotUnique
  // refused by a unique index; Present the entry exists already; Failed.
  KeyAdd add_key(std::span<const std::uint8_t> key, std::int32_t record);
  // The key of a record just appended, which the record's next write is
  // likely to replace: as add_key, but where the entry goes into a leaf
  // with room it is held back, and goes in when anything else uses the
  // index (a seek, a walk, another change, the unlock, a flush). Removing
  // it before that is taking it back, which leaves the tree as adding and
  // removing it would. The mark and the change counter move at once. The
  // position afterwards names no entry of `record`.
  KeyAdd add_key_held(std::span<const std::uint8_t> key, std::int32_t record);
  // ndx_remove_key: Removed; NoSuchEntry; Failed.
  KeyRemove remove_key(std::span<const std::uint8_t> key, std::int32_t record);
  // The record number of the entry at the current position; 0 when the
  // position names no key (no position yet, past the end, a branch).
  std::int32_t current_record();
  // The key at the current position, empty when there is none.
  std::span<const std::uint8_t> current_key();

  // Exclusive mode: the lock, once taken, is kept and the changes stay in
  // the cache until a flush or the close.
  void set_exclusive(bool on) { exclusive_ = on; }
  // What the program lets go of before it waits for this index's lock.
  void set_give_way(std::function<void()> give_way) { give_way_ = std::move(give_way); }
  // Bounds the waits for this index's lock (see WaitLimit).
  void set_wait_limit(WaitLimit limit) { wait_limit_ = std::move(limit); }

  // A file just created: it has no header to read at the first lock.
  void treat_as_new() { new_file_ = true; }

  // --- Building. The caller holds the lock and has released the blocks.
  // Takes the geometry of a new tree; the change counter moves on.
  void begin_build(const IndexHeader& fresh);
  // Writes the whole tree from `keys` (sorted) from block 1 on, then the
  // header block, and sets the file length: Done, or Failed after 703 or (for a
  // unique index) 714 "Key is not unique". `records` is the number of
  // keys expected; a non-unique tree with another count is 735 (fatal).
  DbResult write_tree(SortedKeys& keys, std::int32_t records);
  // After a failed build: an empty tree (one empty leaf, the root) so the
  // header never points into blocks of the failed attempt. Done or Failed.
  DbResult write_empty_tree();
  // Releases the lock, writes what is pending, makes it durable and closes
  // the file: Done or Failed (703 when the disk could not keep it).
  DbResult close();
  // Writes what is pending (the lock stays as it is) and makes the file
  // durable: Done, or Failed after 703.
  DbResult flush();

  // --- For the pool
  int cached_count() const { return static_cast<int>(cache_.size()); }
  // Takes the oldest cached leaf away, passing once over a leaf used again
  // since it came in or was last passed (written first when dirty), or with
  // `branches` any cached block: its slot, or -1 when there is none or it
  // cannot be written.
  int surrender_oldest(bool branches = false);

  // Checks the whole tree as the buffers and the file hold it: every block
  // inside the file and met once, key counts in range, leaves at one depth,
  // keys in order and under their branch keys, no empty block but an
  // empty root. "" when sound, else what is wrong (the first fault);
  // `entries` receives the keys in tree order with their record numbers.
  // A key out of order (or outside its branch keys) does not stop the walk;
  // any other fault does, and then `walked_all` is set false.
  std::string verify(std::vector<std::pair<std::string, std::int32_t>>* entries = nullptr, bool* walked_all = nullptr);

 private:
  struct Moved {
    std::int64_t count;  // with the sign of the direction
    bool ok;
  };

  BlockBuffer& buf(int slot) { return pool_[slot]; }
  BlockBuffer& current() { return pool_[path_.back()]; }
  std::uint8_t* entry(BlockBuffer& b, int i) { return b.image.data() + 4 + static_cast<std::size_t>(i) * es(); }
  std::size_t es() const { return header_.entry_size; }
  int count(const BlockBuffer& b) const;
  void set_count(BlockBuffer& b, int k);
  bool is_leaf(BlockBuffer& b) { return child(b, 0) == 0; }
  std::uint32_t child(BlockBuffer& b, int i);
  void zero_tail(BlockBuffer& b);
  int compare_key(const std::uint8_t* stored, std::span<const std::uint8_t> value, std::size_t n) const;

  bool read_exactly(std::uint64_t offset, std::uint8_t* target, std::size_t n);
  bool write_buffer(BlockBuffer& b);
  bool write_dirty();
  int write_back();
  int write_header();
  bool block_ok(BlockBuffer& b);
  // down: 0 descended, 1 cannot (a leaf, or the position is outside the
  // block), -1 after 702.
  int down(bool backwards);
  // The descent of down() into child block `c` of the current branch (the
  // one at its position) when that child is cached and sound to enter:
  // true, and it is current. False changes nothing, and down() takes the
  // same step the long way (reading the block, or reporting the damage).
  [[gnu::always_inline]] bool enter_cached(std::uint32_t c) { return enter_slot(c, cache_.slot_of(c)); }
  // The same with the buffer a branch's form names for the child, looked
  // up again (and the hint mended) when that buffer no longer holds it.
  [[gnu::always_inline]] bool enter_child(BranchForm::Child& c);
  // The descent into `slot` (-1: not cached) holding block `c`.
  [[gnu::always_inline]] bool enter_slot(std::uint32_t c, int slot);
  // Makes the form of a cached branch from its image.
  BranchForm& make_form(BlockBuffer& b);
  // up: 0 the parent is current, 1 the root is, -1 no path.
  int up();
  void to_root();
  void drop_buffers();
  // What a stored key that is not below `value` says of it, by the
  // search's own `order`: Exact, Longer or Between (see IndexSeek).
  template <class Order>
  IndexSeek match_code(const std::uint8_t* stored, std::span<const std::uint8_t> value, Order order) const;
  [[gnu::always_inline]] IndexSeek seek_unlocked(std::span<const std::uint8_t> value);
  // Calls `use(order)` with the comparison of the file's kind and the
  // active mode for `value`: order(stored) is positive when the stored key
  // sorts before the value, 0 when it equals it over the compared length,
  // negative when it sorts after (with the sign of compare_key(stored,
  // value, n)).
  template <class Use>
  auto with_order(std::span<const std::uint8_t> value, Use use) const;
  // The descent of seek_unlocked with `order` (see with_order).
  template <class Order>
  IndexSeek seek_with(std::span<const std::uint8_t> value, Order order);
  EntryFind find_unlocked(std::span<const std::uint8_t> key, std::int32_t record);
  Moved skip_unlocked(std::int32_t n);
  IndexEnd top_or_bottom(bool top);
  KeyAdd add(std::span<const std::uint8_t> key, std::int32_t record, bool may_hold);
  int insert(const std::uint8_t* e);
  // Puts a held-back entry into the tree: 0, or -1 (the entry stays held,
  // the mark set, so a later try or the next program finds it).
  int settle() { return held_ ? settle_held() : 0; }
  int settle_held();
  int remove_current();
  // 702 "reading from file" for a tree that cannot be as it is; -1.
  int corrupt();
  void bound_blocks(std::optional<std::uint64_t> size);
  static bool fits_file(const IndexHeader& h, std::optional<std::uint64_t> size);

  common::Messages& messages_;
  host::Clock& clock_;
  BlockPool& pool_;
  std::unique_ptr<host::SharedFile> file_;
  std::string name_;
  std::function<void()> give_way_;
  WaitLimit wait_limit_;
  std::function<DbResult()> repair_;
  bool looks_stale_ = false;
  bool exclusive_ = false;
  bool closing_ = false;
  bool mark_written_ = false;  // the pending mark is on disk for this lock period
  // Sets the pending mark on disk before the first change of a lock period
  // reaches the file: true, or false after 703.
  bool mark_pending();
  DbResult take_lock(bool wait);
  bool stale_under_lock(const IndexHeader& h, std::optional<std::uint64_t> size) const;
  IndexHeader header_;
  CompareMode mode_ = CompareMode::Exact;
  CompareMode active_ = CompareMode::Exact;  // the mode of the comparisons under way
  bool locked_ = false;
  bool new_file_ = false;
  std::uint16_t counter_seen_ = 0;
  SlotPath path_;  // buffer slots from the root down, each also in the cache
  // Every buffer of this index by block number; its leaves linked through
  // their buffers from the one that came in first to the newest.
  BlockMap cache_;
  int oldest_ = -1;
  int newest_ = -1;
  void cache_put(int slot);
  void use_leaf(int slot) {
    BlockBuffer& b = buf(slot);
    if (b.listed) {
      b.used_again = true;
    } else {
      list_newest(slot);
    }
  }
  void list_newest(int slot);
  void unlist(int slot);
  // Marks of the buffers on the path; a fresh buffer's mark is 0.
  std::uint64_t path_mark_ = 1;
  bool on_path(const BlockBuffer& b) const { return b.path_mark == path_mark_; }
  void push_path(int slot) {
    pool_[slot].path_mark = path_mark_;
    path_.push_back(slot);
  }
  std::uint64_t block_bound_ = 0;  // the blocks a walk can meet
  std::size_t descents_ = 0;       // within one walk: more than block_bound_ is a loop
  // The current leaf was entered by moving on from the leaf before it.
  bool stepped_ = false;
  // What write_dirty gathers: the dirty blocks with their buffers, and the
  // bytes of a run of them.
  static constexpr std::size_t kBlocksPerWrite = 65536 / kBlockSize;
  std::vector<std::pair<std::uint32_t, int>> dirty_;
  std::vector<std::uint8_t> run_;
  // An entry of add_key_held not in the tree yet.
  bool held_ = false;
  std::int32_t held_record_ = 0;
  std::array<std::uint8_t, kMaxKeyLength> held_key_{};
  void hold(std::span<const std::uint8_t> key, std::int32_t record);
  bool hold_in_hinted_leaf(std::span<const std::uint8_t> key, std::int32_t record);
  // Moves on whenever a block splits or leaves the tree, or the cache is
  // given up: branch keys stay as they are between two moves.
  std::uint64_t shape_ = 0;
  // The branches' forms made at shape forms_shape_ (all older ones go),
  // each named by the buffer it was made for.
  std::vector<BranchForm> forms_;
  std::uint64_t forms_shape_ = 0;
  // The leaf a key was last held for (0: none), at which shape.
  std::uint32_t hint_block_ = 0;
  std::uint64_t hint_shape_ = 0;
  std::array<std::uint8_t, kMaxKeyLength> hint_key_{};
};

}  // namespace zolt::db
