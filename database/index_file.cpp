#include "database/index_file.hpp"
#include "format/byte_writer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "format/byte_reader.hpp"
#include "database/engine_locks.hpp"
#include "database/engine_messages.hpp"

namespace zolt::db {
namespace {

constexpr int kHeaderReadTries = 3;

}  // namespace

// --- Header ------------------------------------------------------------------

std::optional<IndexHeader> index_geometry(int key_length, bool numeric, bool unique, std::string_view expression) {
  if (key_length < 1 || key_length > kMaxKeyLength || (numeric && key_length != 8)) return std::nullopt;
  IndexHeader h;
  h.key_length = static_cast<std::uint16_t>(key_length);
  h.entry_size = static_cast<std::uint16_t>(((key_length + 1) & ~1) + 8);
  h.keys_per_block = static_cast<std::uint16_t>(504 / h.entry_size);
  if (h.keys_per_block < 4) return std::nullopt;
  h.key_type = numeric ? 1 : 0;
  h.unique = unique;
  h.expression = std::string(expression.substr(0, 255));
  return h;
}

std::optional<IndexHeader> parse_index_header(std::span<const std::uint8_t> bytes) {
  format::ByteReader r(bytes.data(), bytes.size());
  std::uint32_t root = r.u32();
  std::uint32_t next_free = r.u32();
  std::uint8_t pending = r.u8();
  r.bytes(3);  // reserved
  std::uint16_t key_length = r.u16();
  std::uint16_t keys_per_block = r.u16();
  std::uint16_t key_type = r.u16();
  std::uint16_t entry_size = r.u16();
  std::uint16_t counter = r.u16();
  std::uint16_t unique = r.u16();
  std::span<const std::uint8_t> text = r.bytes(256);
  if (!r.ok()) return std::nullopt;
  if (key_type > 1) return std::nullopt;
  auto h = index_geometry(key_length, key_type == 1, unique != 0, {});
  if (!h || h->entry_size != entry_size || h->keys_per_block != keys_per_block) return std::nullopt;
  if (root < 1 || root >= next_free) return std::nullopt;
  const std::uint8_t* nul = std::find(text.begin(), text.end(), std::uint8_t{0}).base();
  if (nul == text.data() + text.size()) return std::nullopt;
  h->root = root;
  h->next_free = next_free;
  h->change_counter = counter;
  h->pending = pending != 0;
  h->expression.assign(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(nul - text.data()));
  return h;
}

std::array<std::uint8_t, kHeaderSize> encode_index_header(const IndexHeader& h) {
  std::array<std::uint8_t, kHeaderSize> b{};
  format::put32(&b[0], h.root);
  format::put32(&b[4], h.next_free);
  b[8] = h.pending ? 1 : 0;
  format::put16(&b[12], h.key_length);
  format::put16(&b[14], h.keys_per_block);
  format::put16(&b[16], h.key_type);
  format::put16(&b[18], h.entry_size);
  format::put16(&b[20], h.change_counter);
  format::put16(&b[22], h.unique ? 256 : 0);
  std::size_t n = std::min<std::size_t>(h.expression.size(), 255);
  std::memcpy(&b[24], h.expression.data(), n);
  return b;
}

int compare_numbers(double a, double b) {
  bool na = a != a, nb = b != b;
  if (na || nb) return na == nb ? 0 : na ? 1 : -1;
  return a < b ? -1 : a > b ? 1 : 0;
}

double key_number(const std::uint8_t* key) {
  std::uint64_t bits = std::uint64_t{format::load32(key)} | (std::uint64_t{format::load32(key + 4)} << 32);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// --- The shared block buffers -----------------------------------------------

BlockPool::BlockPool(common::Messages& messages, int count, int grow, int free_growth)
    : free_growth_(free_growth), pool_(messages, count, grow) {}

int BlockPool::take(IndexFile& x) {
  int s = -1;
  int limit = grow_first_ ? kPoolMaxEntries : free_growth_;
  if (pool_.first_free() < pool_.count() || pool_.count() + pool_.step() <= limit) {
    s = pool_.take(-1);
  } else {
    s = steal();
    if (s < 0) s = pool_.take(-1);
  }
  BlockBuffer& b = pool_[s];
  if (b.owner != nullptr) b = BlockBuffer{};  // taken from a cache (a free slot comes zeroed)
  b.owner = &x;
  return s;
}

int BlockPool::steal() {
  std::size_t n = members_.size();
  bool at_limit = pool_.count() + pool_.step() > kPoolMaxEntries;
  for (bool branches : {false, true}) {
    if (branches && !at_limit) break;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t at = (search_ + i) % n;
      IndexFile* m = members_[at];
      if (m->cached_count() == 0) continue;
      int s = m->surrender_oldest(branches);
      if (s < 0) continue;
      // An index left below its fair share is spared next time.
      search_ = m->cached_count() < IndexFile::kFairShare ? (at + 1) % n : at;
      return s;
    }
  }
  return -1;
}

void BlockPool::give_back(int slot) { pool_.free(slot); }

void BlockPool::enroll(IndexFile* x) { members_.push_back(x); }

void BlockPool::leave(IndexFile* x) {
  members_.erase(std::remove(members_.begin(), members_.end(), x), members_.end());
  search_ = 0;
}

// --- One index: blocks ---------------------------------------------------------

IndexFile::IndexFile(common::Messages& messages, host::Clock& clock, BlockPool& pool, std::unique_ptr<host::SharedFile> file,
                     std::string name)
    : messages_(messages), clock_(clock), pool_(pool), file_(std::move(file)), name_(std::move(name)) {
  pool_.enroll(this);
}

IndexFile::~IndexFile() {
  drop_buffers();
  pool_.leave(this);
}

int IndexFile::count(const BlockBuffer& b) const { return format::load16(b.image.data()); }
void IndexFile::set_count(BlockBuffer& b, int k) { format::put16(b.image.data(), static_cast<std::uint32_t>(k)); }
std::uint32_t IndexFile::child(BlockBuffer& b, int i) { return format::load32(entry(b, i)); }

// Zeroes everything behind the block's last entry (for a branch, behind the
// child of its last entry).
void IndexFile::zero_tail(BlockBuffer& b) {
  int k = count(b);
  std::size_t end = 4 + static_cast<std::size_t>(k) * es() + (is_leaf(b) ? 0 : 4);
  if (end < kBlockSize) std::memset(b.image.data() + end, 0, kBlockSize - end);
}

int IndexFile::compare_key(const std::uint8_t* stored, std::span<const std::uint8_t> value, std::size_t n) const {
  if (header_.numeric()) return compare_numbers(key_number(value.data()), key_number(stored));
  return compare_bytes(value.data(), stored, n, active_);
}

int IndexFile::corrupt() {
  engine_report(messages_, 702, {name_});
  return -1;
}

bool IndexFile::read_exactly(std::uint64_t offset, std::uint8_t* target, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    long r = file_->read_at(offset + got, target + got, n - got);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool IndexFile::write_buffer(BlockBuffer& b) {
  if (!file_->write_at(std::uint64_t{b.block} * kBlockSize, b.image.data(), kBlockSize)) {
    engine_report(messages_, 703, {name_});
    return false;
  }
  b.dirty = false;
  return true;
}

int IndexFile::write_header() {
  auto bytes = encode_index_header(header_);
  if (!file_->write_at(0, bytes.data(), bytes.size())) {
    engine_report(messages_, 703, {name_});
    return -1;
  }
  return 0;
}

// A block read from the file must fit the geometry: no more keys than a
// block holds, and (in a branch) children inside the file.
bool IndexFile::block_ok(BlockBuffer& b) {
  int k = count(b);
  if (k > header_.keys_per_block) return false;
  if (is_leaf(b)) return true;
  for (int i = 0; i <= k; ++i) {
    std::uint32_t c = child(b, i);
    if (c == 0 || c >= header_.next_free) return false;
  }
  return true;
}

int IndexFile::down(bool backwards) {
  std::uint32_t c = header_.root;
  if (!path_.empty()) {
    BlockBuffer& b = current();
    if (is_leaf(b) || b.position < 0 || b.position > count(b)) return 1;
    c = child(b, b.position);
  }
  // A walk that enters more blocks than the file has, or a path deeper
  // than any tree, goes round in circles: the tree is damaged.
  if (++descents_ > block_bound_ + 4 * kMaxTreeDepth || path_.size() >= kMaxTreeDepth) {
    return corrupt();
  }
  if (c == 0 || c >= header_.next_free) return corrupt();
  int slot = -1;
  auto cached = cache_.find(c);
  if (cached != cache_.end()) {
    slot = cached->second;
    if (on_path(buf(slot))) return corrupt();  // a child that leads back up the path
  } else {
    slot = pool_.take(*this);
    BlockBuffer& b = buf(slot);
    b.block = c;
    if (!read_exactly(std::uint64_t{c} * kBlockSize, b.image.data(), kBlockSize) || !block_ok(b)) {
      pool_.give_back(slot);
      return corrupt();
    }
    cache_[c] = slot;
  }
  push_path(slot);
  BlockBuffer& b = buf(slot);
  int k = count(b);
  bool leaf = is_leaf(b);
  if (leaf) use_leaf(slot);
  b.position = backwards ? (leaf ? k - 1 : k) : 0;
  return 0;
}

// A search starts its descent with no descents counted, so within it only
// the depth bounds the walk (the count stays below its bound there); the
// caller sets the position of the block entered.
inline bool IndexFile::enter_child(BranchForm::Child& c) {
  // A buffer given up comes back zeroed or holding another block, so one
  // that names this index and the child's block is the child's.
  if (static_cast<unsigned>(c.slot) >= static_cast<unsigned>(pool_.size()) || buf(c.slot).owner != this ||
      buf(c.slot).block != c.block) {
    c.slot = cache_.slot_of(c.block);
  }
  return enter_slot(c.block, c.slot);
}

inline bool IndexFile::enter_slot(std::uint32_t c, int slot) {
  // c - 1 wraps for block 0: one comparison keeps c inside 1 .. next free - 1.
  if (path_.size() >= kMaxTreeDepth || c - 1 >= header_.next_free - 1) return false;
  if (slot < 0) return false;
  BlockBuffer& b = buf(slot);
  if (on_path(b)) return false;
  ++descents_;
  push_path(slot);
  if (is_leaf(b)) use_leaf(slot);
  return true;
}

BranchForm& IndexFile::make_form(BlockBuffer& b) {
  // A branch buffer given up leaves its form behind; no more forms than
  // cached blocks are kept: beyond that the shape moves on and all go.
  if (forms_shape_ == shape_ && forms_.size() >= cache_.size() + kMaxTreeDepth) ++shape_;
  if (forms_shape_ != shape_) {
    forms_.clear();
    forms_shape_ = shape_;
  }
  b.form = static_cast<int>(forms_.size());
  b.form_shape = shape_ + 1;
  BranchForm& f = forms_.emplace_back();
  // A cached branch holds no more keys than its block can.
  const int k = std::min(count(b), kMaxKeysPerBlock);
  for (int i = 0; i < k; ++i) f.heads[static_cast<std::size_t>(i)] = big_endian_word(entry(b, i) + 8);
  for (int i = 0; i <= k; ++i) f.children[static_cast<std::size_t>(i)] = {child(b, i), -1};
  f.keys = k;
  return f;
}

int IndexFile::up() {
  if (path_.empty()) return -1;
  if (path_.size() == 1) return 1;
  buf(path_.back()).path_mark = 0;
  path_.pop_back();
  return 0;
}

// A buffer of this index joins its cache under its block number; a leaf
// counts as just used.
void IndexFile::cache_put(int slot) {
  BlockBuffer& b = buf(slot);
  cache_[b.block] = slot;
  if (is_leaf(b)) use_leaf(slot);
}

// The leaf becomes the newest in the order of use, the last one given up.
void IndexFile::list_newest(int slot) {
  unlist(slot);
  BlockBuffer& b = buf(slot);
  b.listed = true;
  b.used_again = false;
  b.older = newest_;
  b.newer = -1;
  if (newest_ >= 0) buf(newest_).newer = slot;
  newest_ = slot;
  if (oldest_ < 0) oldest_ = slot;
}

void IndexFile::unlist(int slot) {
  BlockBuffer& b = buf(slot);
  if (!b.listed) return;
  if (b.older >= 0) {
    buf(b.older).newer = b.newer;
  } else {
    oldest_ = b.newer;
  }
  if (b.newer >= 0) {
    buf(b.newer).older = b.older;
  } else {
    newest_ = b.older;
  }
  b.listed = false;
  b.older = b.newer = -1;
}

// The path cut back to the root in one step: the mark moves on, and only
// the root takes it.
void IndexFile::to_root() {
  if (path_.size() <= 1) return;
  ++path_mark_;
  buf(path_.front()).path_mark = path_mark_;
  path_.cut_to(1);
}

// Everything cached goes, changes and a held-back entry included (a
// rebuild takes every key from the data file again).
void IndexFile::drop_buffers() {
  held_ = false;
  ++shape_;
  for (const auto& [block, slot] : cache_) pool_.give_back(slot);
  path_.clear();
  cache_.clear();
  oldest_ = newest_ = -1;
}

int IndexFile::surrender_oldest(bool branches) {
  // Leaves on the path are passed over; there are no more of them than
  // the path is deep. A leaf used again since it came in or was last
  // passed goes to the newest end, once: behind it come only leaves that
  // go the same way, so a second round gives one up (the newest is taken
  // when it is the last one left).
  for (int slot = oldest_; slot >= 0;) {
    BlockBuffer& b = buf(slot);
    const int next = b.newer;
    if (on_path(b)) {
      slot = next;
      continue;
    }
    if (b.used_again && next >= 0) {
      list_newest(slot);
      slot = next;
      continue;
    }
    if (b.dirty && !write_buffer(b)) return -1;
    unlist(slot);
    cache_.erase(b.block);
    return slot;
  }
  if (!branches) return -1;
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    int slot = it->second;
    if (on_path(buf(slot))) continue;
    if (buf(slot).dirty && !write_buffer(buf(slot))) return -1;
    unlist(slot);
    cache_.erase(it);
    return slot;
  }
  return -1;
}

// --- Header, locks, release ---------------------------------------------------

DbResult IndexFile::load_header() {
  std::array<std::uint8_t, kHeaderSize> bytes{};
  long got = -1;
  // A failing read is tried again a few times, never without end.
  for (int i = 0; i < kHeaderReadTries && got < 0; ++i) got = file_->read_at(0, bytes.data(), bytes.size());
  if (got < static_cast<long>(kHeaderSize)) {
    engine_report(messages_, 702, {name_});
    return DbResult::Failed;
  }
  auto h = parse_index_header(bytes);
  std::optional<std::uint64_t> size = file_->size();
  if (!h || (!fits_file(*h, size) && !h->pending)) {
    engine_report(messages_, 711, {name_});
    return DbResult::Failed;
  }
  looks_stale_ = stale_under_lock(*h, size);
  header_ = *h;
  header_.pending = false;
  counter_seen_ = header_.change_counter;
  bound_blocks(size);
  return DbResult::Done;
}

// Every block below the next free number is in the file: blocks are written
// before the header that counts them.
bool IndexFile::fits_file(const IndexHeader& h, std::optional<std::uint64_t> size) {
  return !size || std::uint64_t{h.next_free} * kBlockSize <= *size;
}

// Read under the lock, a header still marked pending was left by a holder
// that died before its changes were all written; blocks behind the ones
// the header counts are splits of such a holder. Either way the tree on
// disk is not the one its keys went into.
bool IndexFile::stale_under_lock(const IndexHeader& h, std::optional<std::uint64_t> size) const {
  return h.pending || (size && *size > std::uint64_t{h.next_free} * kBlockSize);
}

// The blocks a walk can meet: those below the next free number that the
// file holds or that splits have added since. A walk of one operation that
// enters more than that goes round in circles.
void IndexFile::bound_blocks(std::optional<std::uint64_t> size) {
  std::uint64_t in_file = size ? *size / kBlockSize : header_.next_free;
  block_bound_ = std::min<std::uint64_t>(header_.next_free, in_file);
}

bool IndexFile::mark_pending() {
  if (mark_written_) return true;
  std::uint8_t one = 1;
  if (!file_->write_at(8, &one, 1)) {
    engine_report(messages_, 703, {name_});
    return false;
  }
  mark_written_ = true;
  return true;
}

DbResult IndexFile::begin_change() {
  if (lock(true) != DbResult::Done) return DbResult::Failed;
  return mark_pending() ? DbResult::Done : DbResult::Failed;
}

DbResult IndexFile::take_lock(bool wait) {
  DbResult r = lock_region(messages_, clock_, *file_, LOCK_BASE, 1, wait, give_way_ ? GiveWay(give_way_) : GiveWay(),
                           wait_limit_.seconds);
  if (r == DbResult::Refused && wait && wait_limit_.refused) wait_limit_.refused(name_, 0);
  if (r != DbResult::Done) return r == DbResult::Refused ? DbResult::Refused : DbResult::Failed;
  if (new_file_) {
    locked_ = true;
    return DbResult::Done;
  }
  std::uint16_t remembered = header_.change_counter;
  std::array<std::uint8_t, kHeaderSize> bytes{};
  long got = -1;
  for (int i = 0; i < kHeaderReadTries && got < 0; ++i) got = file_->read_at(0, bytes.data(), bytes.size());
  // The length is asked only when the tree is not the one cached: another
  // program changed it, or left its changes pending. An unchanged counter
  // with no mark means the file is as this program last had it.
  std::optional<IndexHeader> h;
  if (got >= static_cast<long>(kHeaderSize)) h = parse_index_header(bytes);
  bool unchanged = h && h->change_counter == remembered && !h->pending && counter_seen_ == remembered && !looks_stale_;
  std::optional<std::uint64_t> size = unchanged ? std::nullopt : file_->size();
  int fault = 0;
  if (got < static_cast<long>(kHeaderSize)) {
    fault = 702;
  } else if (!h || (!fits_file(*h, size) && !h->pending)) {
    fault = 711;
  } else if (h->key_length != header_.key_length || h->key_type != header_.key_type ||
             h->expression != header_.expression) {
    fault = 716;  // another program rebuilt it for another key
  }
  if (fault != 0) {
    if (fault == 716) {
      engine_report(messages_, fault);  // shown without the name, as at open
    } else {
      engine_report(messages_, fault, {name_});
    }
    unlock_region(messages_, *file_, LOCK_BASE, 1);
    return DbResult::Failed;
  }
  header_ = *h;
  header_.pending = false;
  counter_seen_ = header_.change_counter;
  if (!unchanged) bound_blocks(size);
  locked_ = true;
  if (header_.change_counter != remembered) {
    // Another program changed the tree: nothing cached can be trusted.
    drop_buffers();
  }
  if (stale_under_lock(*h, size)) {
    looks_stale_ = false;
    drop_buffers();
    if (!repair_ || repair_() != DbResult::Done) {
      unlock();
      return DbResult::Failed;
    }
  }
  return DbResult::Done;
}

// Every dirty block in the order of the file, each run of adjacent blocks
// in one write of up to 64 KB (splits add blocks at the end of the file,
// so a long session's new blocks go out in few calls).
bool IndexFile::write_dirty() {
  dirty_.clear();
  for (const auto& [block, slot] : cache_) {
    if (buf(slot).dirty) dirty_.emplace_back(block, slot);
  }
  std::sort(dirty_.begin(), dirty_.end());
  bool written = true;
  for (std::size_t i = 0; i < dirty_.size();) {
    std::size_t j = i + 1;
    while (j < dirty_.size() && dirty_[j].first == dirty_[j - 1].first + 1 && (j - i) < kBlocksPerWrite) ++j;
    if (j - i == 1) {
      if (!write_buffer(buf(dirty_[i].second))) written = false;
    } else {
      run_.resize((j - i) * kBlockSize);
      for (std::size_t k = i; k < j; ++k) {
        std::memcpy(run_.data() + (k - i) * kBlockSize, buf(dirty_[k].second).image.data(), kBlockSize);
      }
      if (file_->write_at(std::uint64_t{dirty_[i].first} * kBlockSize, run_.data(), run_.size())) {
        for (std::size_t k = i; k < j; ++k) buf(dirty_[k].second).dirty = false;
      } else {
        engine_report(messages_, 703, {name_});
        written = false;
      }
    }
    i = j;
  }
  return written;
}

int IndexFile::write_back() {
  if (settle() != 0) return -1;
  // Every change of a lock period sets the mark (and a write that failed
  // leaves it set): without it no block is dirty, and the cache, which may
  // hold thousands of blocks, is not gone through.
  if (!mark_written_ && header_.change_counter == counter_seen_) return 0;
  // Blocks first, then the header that points into them (which clears the
  // pending mark). Anything that cannot be written stays pending for the
  // next try.
  if (!write_dirty()) return -1;
  if (header_.change_counter != counter_seen_ || mark_written_) {
    if (write_header() != 0) return -1;
    counter_seen_ = header_.change_counter;
    mark_written_ = false;
  }
  return 0;
}

DbResult IndexFile::unlock() {
  if (exclusive_ && !closing_) return DbResult::Done;  // held, changes and all, until a flush or the close
  // What cannot be written keeps the lock, so no other program reads a
  // half-written tree, and a later unlock tries again.
  if (write_back() != 0) return DbResult::Failed;
  if (!locked_) return DbResult::Done;
  locked_ = false;
  return unlock_region(messages_, *file_, LOCK_BASE, 1) == DbResult::Done ? DbResult::Done : DbResult::Failed;
}

DbResult IndexFile::flush() {
  if (write_back() != 0) return DbResult::Failed;
  if (!file_->sync()) {
    engine_report(messages_, 703, {name_});
    return DbResult::Failed;
  }
  return DbResult::Done;
}

DbResult IndexFile::release_blocks() {
  // A block that cannot be written stays cached (and dirty): the header
  // that counts it is not written before it is.
  if (settle() != 0) return DbResult::Failed;
  ++shape_;
  DbResult result = write_dirty() ? DbResult::Done : DbResult::Failed;
  std::vector<int> all;
  all.reserve(cache_.size());
  for (const auto& [block, slot] : cache_) all.push_back(slot);
  ++path_mark_;
  path_.clear();
  cache_.clear();
  oldest_ = newest_ = -1;
  for (int slot : all) {
    BlockBuffer& b = buf(slot);
    b.listed = b.used_again = false;
    b.older = b.newer = -1;
    if (b.dirty) {
      cache_put(slot);
    } else {
      pool_.give_back(slot);
    }
  }
  return result;
}

DbResult IndexFile::close() {
  // A write that failed once is tried once more before the file goes.
  closing_ = true;
  DbResult result = unlock();
  if (result != DbResult::Done) result = unlock();
  if (release_blocks() != DbResult::Done) result = DbResult::Failed;
  if (!file_->sync()) {
    engine_report(messages_, 703, {name_});
    result = DbResult::Failed;
  }
  if (!file_->close()) result = DbResult::Failed;
  return result;
}

// --- Searching and walking ------------------------------------------------------

namespace {

// The first of the k keys (stride bytes apart) that is not below the
// value by `order` (k when all are), as its distance in bytes from the
// first key: of the k + 1 places it may be, one comparison leaves a power
// of two, and each further one halves them, without a branch on the
// outcome.
template <class Order>
[[gnu::always_inline]] inline std::size_t first_not_below(const std::uint8_t* keys, std::size_t stride, int k,
                                                          Order order) {
  const std::size_t places = static_cast<std::size_t>(k) + 1;
  const int halvings = std::bit_width(places) - 1;
  const std::size_t power = std::size_t{1} << halvings;
  // The probes count from the entry before the first place in question,
  // as an address only (it may lie before the block).
  std::uintptr_t before = reinterpret_cast<std::uintptr_t>(keys) - stride;
  if (places > power && order(keys + (places - power - 1) * stride) > 0) before += (places - power) * stride;
  std::size_t span = power * stride;
  auto halve = [&] {
    span /= 2;
    if (order(reinterpret_cast<const std::uint8_t*>(before + span)) > 0) before += span;
  };
  // A block holds at most 50 keys, so at most five halvings follow.
  switch (halvings) {
    case 5:
      halve();
      [[fallthrough]];
    case 4:
      halve();
      [[fallthrough]];
    case 3:
      halve();
      [[fallthrough]];
    case 2:
      halve();
      [[fallthrough]];
    case 1:
      halve();
      [[fallthrough]];
    case 0:
      break;
    default:
      while (span > stride) halve();
  }
  return before + stride - reinterpret_cast<std::uintptr_t>(keys);
}

// Entry numbers from distances of whole entries: x * inverse >> 16 is
// x / stride for every distance inside a block.
std::uint32_t stride_inverse(std::size_t stride) { return static_cast<std::uint32_t>((65536 + stride - 1) / stride); }
int entry_at(std::size_t distance, std::uint32_t inverse) { return static_cast<int>((distance * inverse) >> 16); }

constexpr std::uint64_t kEightBlanks = 0x2020202020202020u;

// The exact order of a value of at least eight bytes: its first eight
// bytes as one number decide most comparisons, the rest a tie.
struct HeadOrder {
  const std::uint8_t* v;
  std::size_t n;
  std::uint64_t head;
  // `s` is the first eight bytes of `stored` as big_endian_word reads them.
  int with_head(std::uint64_t s, const std::uint8_t* stored) const {
    return s != head ? (s < head ? 1 : -1) : compare_after_head(v, stored, n);
  }
  int operator()(const std::uint8_t* stored) const { return with_head(big_endian_word(stored), stored); }
};

// A search for an entry whose key the seek did not find ends where the
// seek did: Failed, Between or Above.
EntryFind no_key_found(IndexSeek seek) {
  if (seek == IndexSeek::Between) return EntryFind::Between;
  if (seek == IndexSeek::Above) return EntryFind::Above;
  return EntryFind::Failed;
}

}  // namespace

// A stored key that is not below the value: Exact the key is the value,
// Longer it begins with a shorter value and goes on, Between it is greater.
template <class Order>
[[gnu::always_inline]] inline IndexSeek IndexFile::match_code(const std::uint8_t* stored,
                                                              std::span<const std::uint8_t> value, Order order) const {
  if (order(stored) != 0) return IndexSeek::Between;
  const std::size_t key_length = header_.key_length;
  if (header_.numeric() || value.size() >= key_length) return IndexSeek::Exact;
  // A shorter value: exact only when the key is the value and blanks, the
  // key without its trailing blanks as long as the value (the first n
  // bytes are the value's already). A value that ends in a blank is
  // therefore never exact.
  const std::size_t n = value.size();
  if (n > 0 && stored[n - 1] == ' ') return IndexSeek::Longer;
  std::size_t i = n;
  for (; key_length - i > 8; i += 8) {
    if (big_endian_word(stored + i) != kEightBlanks) return IndexSeek::Longer;
  }
  if (key_length >= 8) {
    // The last eight bytes of the key, of which the last key_length - i
    // (1 to 8) are the ones still to look at.
    const std::uint64_t tail = big_endian_word(stored + key_length - 8) ^ kEightBlanks;
    return tail << (8 * (8 - (key_length - i))) == 0 ? IndexSeek::Exact : IndexSeek::Longer;
  }
  for (; i < key_length; ++i) {
    if (stored[i] != ' ') return IndexSeek::Longer;
  }
  return IndexSeek::Exact;
}

IndexSeek IndexFile::seek(std::span<const std::uint8_t> value, std::optional<CompareMode> mode) {
  if (header_.numeric() && value.size() != 8) return IndexSeek::Failed;
  if (lock(true) != DbResult::Done || settle() != 0) return IndexSeek::Failed;
  descents_ = 0;
  active_ = mode.value_or(mode_);
  IndexSeek r = seek_unlocked(value);
  active_ = mode_;
  return r;
}

// The comparison of the file's kind and mode is chosen once for a whole
// search.
template <class Use>
auto IndexFile::with_order(std::span<const std::uint8_t> value, Use use) const {
  const std::uint8_t* v = value.data();
  if (header_.numeric()) {
    double wanted = key_number(v);
    return use([wanted](const std::uint8_t* stored) { return compare_numbers(wanted, key_number(stored)); });
  }
  const std::size_t n = std::min<std::size_t>(header_.key_length, value.size());
  if (active_ == CompareMode::Exact && n >= 8) return use(HeadOrder{v, n, big_endian_word(v)});
  const CompareMode mode = active_;
  return use([v, n, mode](const std::uint8_t* stored) { return compare_bytes(v, stored, n, mode); });
}

inline IndexSeek IndexFile::seek_unlocked(std::span<const std::uint8_t> value) {
  return with_order(value, [this, value](auto order) { return seek_with(value, order); });
}

template <class Order>
IndexSeek IndexFile::seek_with(std::span<const std::uint8_t> value, Order order) {
  stepped_ = false;
  to_root();
  if (path_.empty() && down(false) != 0) return IndexSeek::Failed;
  const std::size_t stride = es();
  const std::uint32_t inverse = stride_inverse(stride);
  while (true) {
    BlockBuffer& b = current();
    if constexpr (std::is_same_v<Order, HeadOrder>) {
      // A branch is searched in its form, with the same order: a tie of
      // heads is decided by the rest of the key in the image.
      const bool formed = b.form_shape == shape_ + 1;
      if (!formed) {
        // Most likely a leaf: its lines are asked for at once rather than
        // one probe after another.
        for (std::size_t line = 64; line < kBlockSize; line += 64) __builtin_prefetch(b.image.data() + line);
      }
      BranchForm* form = formed ? &forms_[static_cast<std::size_t>(b.form)] : is_leaf(b) ? nullptr : &make_form(b);
      if (form != nullptr) {
        const std::uint8_t* keys = b.image.data() + 4 + 8;
        const auto* heads = reinterpret_cast<const std::uint8_t*>(form->heads.data());
        const std::size_t at = first_not_below(heads, 8, form->keys, [&](const std::uint8_t* h) {
                                 std::uint64_t s;
                                 std::memcpy(&s, h, sizeof s);
                                 return order.with_head(s, keys + static_cast<std::size_t>(h - heads) / 8 * stride);
                               }) /
                               8;
        b.position = static_cast<int>(at);
        if (!enter_child(form->children[at]) && down(false) != 0) return IndexSeek::Failed;
        continue;
      }
    }
    const int k = count(b);
    const std::uint8_t* keys = b.image.data() + 4 + 8;  // the key of entry 0
    const std::size_t distance = first_not_below(keys, stride, k, order);
    const int at = entry_at(distance, inverse);
    b.position = at;
    if (!is_leaf(b)) {
      if (!enter_cached(format::load32(keys + distance - 8)) && down(false) != 0) return IndexSeek::Failed;
      continue;
    }
    if (at < k) return match_code(keys + distance, value, order);
    if (k == 0) {
      b.position = 1;
      return IndexSeek::Above;
    }
    // Branch keys are upper bounds that removals never lower, so a value
    // above every key of this leaf may still be found at the start of the
    // next one.
    b.position = k - 1;
    Moved m = skip_unlocked(1);
    if (!m.ok) return IndexSeek::Failed;
    if (m.count == 0) return IndexSeek::Above;
    stepped_ = true;
    std::span<const std::uint8_t> key = current_key();
    return key.empty() ? IndexSeek::Between : match_code(key.data(), value, order);
  }
}

std::span<const std::uint8_t> IndexFile::current_key() {
  if (path_.empty()) return {};
  BlockBuffer& b = current();
  if (!is_leaf(b) || b.position < 0 || b.position >= count(b)) return {};
  return {entry(b, b.position) + 8, header_.key_length};
}

std::int32_t IndexFile::current_record() {
  if (path_.empty()) return 0;
  BlockBuffer& b = current();
  if (!is_leaf(b) || b.position < 0 || b.position >= count(b)) return 0;
  return static_cast<std::int32_t>(format::load32(entry(b, b.position) + 4));
}

EntryFind IndexFile::find_entry(std::span<const std::uint8_t> key, std::int32_t record) {
  if (lock(true) != DbResult::Done || settle() != 0) return EntryFind::Failed;
  descents_ = 0;
  return find_unlocked(key, record);
}

EntryFind IndexFile::find_unlocked(std::span<const std::uint8_t> key, std::int32_t record) {
  IndexSeek found = seek_unlocked(key);
  if (found == IndexSeek::Failed || found == IndexSeek::Between || found == IndexSeek::Above) return no_key_found(found);
  std::size_t n = header_.numeric() ? 8 : found == IndexSeek::Longer ? key.size() : header_.key_length;
  std::uint64_t limit = block_bound_ * header_.keys_per_block + 1;
  while (current_record() != record) {
    if (--limit == 0) {
      corrupt();
      return EntryFind::Failed;
    }
    Moved m = skip_unlocked(1);
    if (!m.ok) return EntryFind::Failed;
    if (m.count == 0) return EntryFind::OtherRecordsToEnd;
    stepped_ = current().position == 0;  // moved into the next leaf
    std::span<const std::uint8_t> at = current_key();
    if (at.empty() || compare_key(at.data(), key, n) != 0) return EntryFind::OtherRecords;
  }
  return EntryFind::Found;
}

IndexEnd IndexFile::top() {
  if (lock(true) != DbResult::Done || settle() != 0) return IndexEnd::Failed;
  descents_ = 0;
  return top_or_bottom(true);
}

IndexEnd IndexFile::bottom() {
  if (lock(true) != DbResult::Done || settle() != 0) return IndexEnd::Failed;
  descents_ = 0;
  return top_or_bottom(false);
}

IndexEnd IndexFile::top_or_bottom(bool top) {
  if (!path_.empty()) {
    to_root();
    BlockBuffer& root = current();
    int k = count(root);
    root.position = top ? 0 : (is_leaf(root) ? k - 1 : k);
  }
  while (true) {
    int d = down(!top);
    if (d < 0) return IndexEnd::Failed;
    if (d == 1) break;
  }
  BlockBuffer& leaf = current();
  int k = count(leaf);
  if (!is_leaf(leaf)) {
    corrupt();
    return IndexEnd::Failed;
  }
  if (k == 0) {
    leaf.position = 0;
    return IndexEnd::Empty;
  }
  leaf.position = top ? 0 : k - 1;
  return IndexEnd::Positioned;
}

std::int32_t IndexFile::skip(std::int32_t n) {
  std::int64_t failed = std::clamp<std::int64_t>(-std::int64_t{n}, INT32_MIN, INT32_MAX);
  if (lock(true) != DbResult::Done || settle() != 0) return static_cast<std::int32_t>(failed);
  descents_ = 0;
  Moved m = skip_unlocked(n);
  if (!m.ok) return static_cast<std::int32_t>(failed);
  return static_cast<std::int32_t>(m.count);
}

IndexFile::Moved IndexFile::skip_unlocked(std::int32_t n) {
  // Start on a leaf entry.
  IndexEnd r = IndexEnd::Positioned;
  if (path_.empty()) {
    r = top_or_bottom(true);
  } else {
    BlockBuffer& b = current();
    if (b.position >= count(b)) {
      r = top_or_bottom(false);
    } else if (!is_leaf(b) || b.position < 0) {
      r = top_or_bottom(true);
    }
  }
  if (r == IndexEnd::Empty || n == 0) return {0, true};
  if (r == IndexEnd::Failed) return {0, false};
  bool forward = n > 0;
  std::int64_t remaining = forward ? std::int64_t{n} : -std::int64_t{n};
  std::int64_t moved = 0;
  auto result = [&]() { return Moved{forward ? moved : -moved, true}; };
  while (true) {
    while (true) {
      int d = down(!forward);
      if (d < 0) return {0, false};
      if (d == 1) break;
    }
    BlockBuffer& leaf = current();
    int k = count(leaf);
    std::int64_t can = forward ? k - 1 - leaf.position : leaf.position;
    if (can < 0) can = 0;
    std::int64_t step = std::min(can, remaining);
    leaf.position += static_cast<int>(forward ? step : -step);
    moved += step;
    remaining -= step;
    if (remaining == 0) return result();
    // Up to the nearest branch that can move in the direction of travel.
    while (true) {
      int u = up();
      if (u == 1) {
        if (forward) current().position += 1;  // past the end
        return result();
      }
      if (u < 0) {
        engine_report(messages_, kEngineInternal, {"i4skip"});
        return {0, false};
      }
      BlockBuffer& b = current();
      if (forward ? b.position < count(b) : b.position > 0) {
        b.position += forward ? 1 : -1;
        ++moved;  // from the last key of one leaf to the first of the next
        --remaining;
        break;
      }
    }
  }
}

// --- Adding and removing ------------------------------------------------------

KeyAdd IndexFile::add_key(std::span<const std::uint8_t> key, std::int32_t record) { return add(key, record, false); }

KeyAdd IndexFile::add_key_held(std::span<const std::uint8_t> key, std::int32_t record) {
  return add(key, record, true);
}

int IndexFile::settle_held() {
  held_ = false;
  KeyAdd r = add({held_key_.data(), header_.key_length}, held_record_, false);
  if (r == KeyAdd::Failed) held_ = true;
  return r == KeyAdd::Added ? 0 : -1;
}

void IndexFile::hold(std::span<const std::uint8_t> key, std::int32_t record) {
  held_ = true;
  held_record_ = record;
  std::memcpy(held_key_.data(), key.data(), key.size());
}

// Appended records mostly bring the same key (a blank one) into the same
// leaf. While no block has split or gone since that key was last held for
// a leaf, the branch keys are as they were, so the search for it still
// ends in that leaf; if the leaf has room and holds a greater key than
// it, and no equal one, the place is inside it, as a search from the root
// would find. The mark and the counter move as for any add.
bool IndexFile::hold_in_hinted_leaf(std::span<const std::uint8_t> key, std::int32_t record) {
  if (hint_block_ == 0 || hint_shape_ != shape_) return false;
  if (std::memcmp(hint_key_.data(), key.data(), key.size()) != 0) return false;
  auto it = cache_.find(hint_block_);
  if (it == cache_.end()) return false;
  BlockBuffer& leaf = buf(it->second);
  const int k = count(leaf);
  if (!is_leaf(leaf) || k >= header_.keys_per_block) return false;
  const std::size_t n = header_.numeric() ? 8 : header_.key_length;
  const std::uint8_t* keys = leaf.image.data() + 4 + 8;
  const std::size_t stride = es();
  const std::size_t at =
      with_order(key, [keys, stride, k](auto order) { return first_not_below(keys, stride, k, order); });
  if (at >= static_cast<std::size_t>(k) * stride || compare_key(keys + at, key, n) == 0) return false;
  if (!mark_pending()) return false;  // the full add says so again
  header_.change_counter = static_cast<std::uint16_t>(counter_seen_ + 1);
  hold(key, record);
  return true;
}

KeyAdd IndexFile::add(std::span<const std::uint8_t> key, std::int32_t record, bool may_hold) {
  if (key.size() != header_.key_length) return KeyAdd::Failed;
  if (lock(true) != DbResult::Done || settle() != 0) return KeyAdd::Failed;
  descents_ = 0;
  // Splits up to a new root need a block number for each level.
  if (header_.next_free > UINT32_MAX - kMaxTreeDepth - 1) {
    engine_report(messages_, 703, {name_});
    return KeyAdd::Failed;
  }
  if (may_hold && hold_in_hinted_leaf(key, record)) return KeyAdd::Added;
  EntryFind found = find_unlocked(key, record);
  if (found == EntryFind::Failed) return KeyAdd::Failed;
  if (found == EntryFind::Found) return KeyAdd::Present;
  const bool plain_place = found == EntryFind::Between && !stepped_;
  if ((found == EntryFind::OtherRecords || found == EntryFind::OtherRecordsToEnd) && header_.unique) return KeyAdd::NotUnique;
  if (found == EntryFind::Above || found == EntryFind::OtherRecordsToEnd) {
    if (!is_leaf(current()) && top_or_bottom(false) == IndexEnd::Failed) return KeyAdd::Failed;
    current().position = count(current());
  } else if (stepped_ && current().position == 0) {
    // The place lies at the start of a leaf that was reached by moving on
    // from the leaf before: the entry goes behind that leaf's last key, so
    // the branch key above it stays a bound of both leaves.
    Moved m = skip_unlocked(-1);
    if (!m.ok) return KeyAdd::Failed;
    if (m.count != 0) current().position = count(current());
  }
  if (!mark_pending()) return KeyAdd::Failed;
  header_.change_counter = static_cast<std::uint16_t>(counter_seen_ + 1);
  if (may_hold && count(current()) < header_.keys_per_block) {
    // Adding it here splits nothing, so adding it later, or adding and
    // removing it, leaves the tree as if it had been added now.
    hold(key, record);
    if (plain_place) {
      hint_block_ = current().block;
      hint_shape_ = shape_;
      std::memcpy(hint_key_.data(), key.data(), key.size());
    }
    return KeyAdd::Added;
  }
  std::array<std::uint8_t, 4 + 4 + kMaxKeyLength + 1> e{};
  format::put32(&e[4], static_cast<std::uint32_t>(record));
  std::memcpy(&e[8], key.data(), key.size());
  return insert(e.data()) == 0 ? KeyAdd::Added : KeyAdd::Failed;
}

// Inserts entry `e` at the current position of the current block, splitting
// full blocks upwards (and growing a new root when the root splits).
int IndexFile::insert(const std::uint8_t* e) {
  int b_slot = path_.back();
  {
    BlockBuffer& b = buf(b_slot);
    int k = count(b);
    int pos = b.position;
    if (k < header_.keys_per_block) {
      std::size_t from = 4 + static_cast<std::size_t>(pos) * es();
      std::memmove(b.image.data() + from + es(), b.image.data() + from, kBlockSize - from - es());
      std::memcpy(b.image.data() + from, e, es());
      set_count(b, k + 1);
      b.dirty = true;
      zero_tail(b);
      return 0;
    }
  }
  // Split: the lower half goes to a new block N, B keeps the upper half.
  ++shape_;
  int n_slot = pool_.take(*this);
  BlockBuffer& b = buf(b_slot);
  BlockBuffer& n = buf(n_slot);
  n.dirty = true;
  n.block = b.block;  // until it has its own number below
  n.position = b.position;
  n.image = b.image;
  push_path(n_slot);
  int k = count(b);
  int pos = b.position;
  int h = k / 2;
  bool leaf = is_leaf(b);
  std::size_t lower = 4 + static_cast<std::size_t>(h) * es();
  std::memmove(b.image.data() + 4, b.image.data() + lower, kBlockSize - lower);
  set_count(b, k - h);
  b.position = pos - h;
  b.dirty = true;
  zero_tail(b);
  n.block = header_.next_free++;
  ++block_bound_;
  set_count(n, h);
  std::array<std::uint8_t, 4 + 4 + kMaxKeyLength + 1> s{};
  std::memcpy(s.data(), entry(n, h - 1), es());
  format::put32(&s[0], n.block);
  format::put32(&s[4], 0);
  if (!leaf) set_count(n, h - 1);  // its last entry now serves as its last child
  zero_tail(n);
  cache_put(n_slot);
  if (pos < h) {
    if (insert(e) != 0) return -1;
    up();
  } else {
    up();
    current().position = pos - h;
    if (insert(e) != 0) return -1;
  }
  if (path_.size() == 1) {
    // B was the root: a new root above B and N.
    int r_slot = pool_.take(*this);
    BlockBuffer& r = buf(r_slot);
    r.block = header_.next_free++;
    ++block_bound_;
    r.dirty = true;
    header_.root = r.block;
    set_count(r, 1);
    std::memcpy(entry(r, 0), s.data(), es());
    format::put32(entry(r, 1), buf(path_.front()).block);
    r.position = 1;
    buf(path_.front()).dirty = true;
    cache_[r.block] = r_slot;
    r.path_mark = path_mark_;
    path_.push_front(r_slot);
    return 0;
  }
  up();
  return insert(s.data());
}

KeyRemove IndexFile::remove_key(std::span<const std::uint8_t> key, std::int32_t record) {
  if (key.size() != header_.key_length) return KeyRemove::Failed;
  if (lock(true) != DbResult::Done) return KeyRemove::Failed;
  if (held_ && held_record_ == record && std::memcmp(held_key_.data(), key.data(), key.size()) == 0) {
    held_ = false;  // taken back before it went in: the mark and the counter have moved already
    return KeyRemove::Removed;
  }
  if (settle() != 0) return KeyRemove::Failed;
  descents_ = 0;
  IndexSeek found = seek_unlocked(key);
  if (found == IndexSeek::Failed) return KeyRemove::Failed;
  if (found == IndexSeek::Between || found == IndexSeek::Above) return KeyRemove::NoSuchEntry;
  std::size_t n = header_.numeric() ? 8 : found == IndexSeek::Longer ? key.size() : header_.key_length;
  std::uint64_t limit = block_bound_ * header_.keys_per_block + 1;
  while (current_record() != record) {
    if (--limit == 0) {
      corrupt();
      return KeyRemove::Failed;
    }
    Moved m = skip_unlocked(1);
    if (!m.ok) return KeyRemove::Failed;
    if (m.count == 0) return KeyRemove::NoSuchEntry;
    std::span<const std::uint8_t> at = current_key();
    if (at.empty() || compare_key(at.data(), key, n) != 0) return KeyRemove::NoSuchEntry;
  }
  if (!mark_pending()) return KeyRemove::Failed;
  header_.change_counter = static_cast<std::uint16_t>(counter_seen_ + 1);
  return remove_current() == 0 ? KeyRemove::Removed : KeyRemove::Failed;
}

// Removes the entry at the current position; a block left without entries
// is no longer referenced (its parent loses the entry naming it), except
// the root, which stays as an empty leaf.
int IndexFile::remove_current() {
  while (true) {
    BlockBuffer& b = current();
    int k = count(b);
    bool leaf = is_leaf(b);
    int entries = leaf ? k : k + 1;  // a branch has one child more than keys
    int pos = b.position;
    if (pos < 0 || pos >= entries) return corrupt();
    std::size_t at = 4 + static_cast<std::size_t>(pos) * es();
    // The last child of a full branch has only its 4 bytes in the block.
    if (at + es() < kBlockSize) std::memmove(b.image.data() + at, b.image.data() + at + es(), kBlockSize - at - es());
    b.dirty = true;
    if (entries - 1 > 0) {
      set_count(b, k - 1);
      zero_tail(b);
      return 0;
    }
    if (path_.size() == 1) {
      std::memset(b.image.data(), 0, kBlockSize);  // an empty leaf
      b.position = 0;
      return 0;
    }
    std::memset(b.image.data(), 0, kBlockSize);
    ++shape_;  // its parent loses the entry naming it
    if (up() != 0) {
      engine_report(messages_, kEngineInternal, {"!(leaf_up)"});
      return -1;
    }
  }
}

}  // namespace zolt::db
