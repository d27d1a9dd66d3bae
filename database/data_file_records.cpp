// Records of the current data file: reading and writing with the indexes
// kept in step, positioning in record or index order, the deletion mark,
// and the physical removal of records (pack, zap, set count).
#include <algorithm>
#include <cstring>
#include <string>

#include "database/conversions.hpp"
#include "database/data_file.hpp"
#include "database/engine_locks.hpp"
#include "database/engine_messages.hpp"
#include "host/clock.hpp"

namespace zolt::db {
namespace {

// Records count from 1. With a header of 97 bytes and records of 10, record 3 starts at 97 + 2 *
// 10 = 117. The number after the last record gives the place of the end-of-file byte. Callers must
// rule out n below 1.
std::uint64_t record_offset(const DataFile& f, std::int32_t n) {
  return f.header_length + static_cast<std::uint64_t>(n - 1) * static_cast<std::uint64_t>(f.record_length);
}

std::string digits(std::int64_t n) { return std::to_string(n); }

// Appended records kept in memory in exclusive mode before one write.
constexpr std::size_t kPendingBytes = 65536;

}  // namespace

// The blank also lands on the mark byte, so an empty record reads as not deleted.
void DataFileTable::blank_record(DataFile& f) { std::memset(f.record(), ' ', static_cast<std::size_t>(f.record_length)); }

void DataFileTable::blank_buffers(int slot) {
  if (!is_open(slot)) return;
  DataFile& f = pool_[slot];
  std::memset(f.buffers.data(), ' ', f.buffers.size() - 1);
  f.known_record = 0;
}

// The date of the last update. Reading the local date costs more than a
// whole write held alone, so it is read again only once a second has
// passed on the monotonic clock (or no date was read yet). A lock held
// across midnight still dates a later write by its own day.
inline void DataFileTable::touch(DataFile& f) {
  std::int64_t ms = clock_.monotonic_ms();
  // Unsigned: a clock that went back counts as a second gone by.
  if (!date_known_ || static_cast<std::uint64_t>(ms - date_read_at_) >= 1000) {
    host::LocalTime t = clock_.now();
    date_ = {static_cast<std::uint8_t>(t.year - 1900), static_cast<std::uint8_t>(t.month),
             static_cast<std::uint8_t>(t.day)};
    date_known_ = true;
    date_read_at_ = ms;
  }
  f.last_update = date_;
}

// Inside, current_record is 0 when no record is current and -1 past the end; callers see 0 for
// both, while dbf_skip treats them differently.
std::int32_t DataFileTable::recno(int slot) const {
  if (!is_open(slot)) return -1;
  return std::max<std::int32_t>(pool_[slot].current_record, 0);
}

std::int32_t DataFileTable::dbf_recno() const { return current_ < 0 ? 0 : recno(current_); }

std::int32_t DataFileTable::reccount(int slot) {
  if (!is_open(slot)) return -1;
  DataFile& f = pool_[slot];
  // Held alone no one else changes the file; looked at, it is taken as it
  // was at open.
  if (exclusive_ || f.look_only) return f.known_count;
  std::optional<std::uint64_t> size = f.file->size();
  if (!size) {
    engine_report(messages_, kEngineInternal);  // asks for the end of the program
    return -1;
  }
  std::uint64_t n = *size <= f.header_length ? 0 : (*size - f.header_length) / static_cast<std::uint64_t>(f.record_length);
  f.known_count = static_cast<std::int32_t>(std::min<std::uint64_t>(n, kMaxRecordCount));
  return f.known_count;
}

std::int32_t DataFileTable::dbf_reccount() { return current_ < 0 ? -1 : reccount(current_); }

int DataFileTable::read_records(int slot, std::int32_t first, int count, std::uint8_t* target) {
  if (!is_open(slot) || first < 1 || count < 1) return 0;
  DataFile& f = pool_[slot];
  if (!write_pending(f)) return -1;
  std::size_t want = static_cast<std::size_t>(count) * static_cast<std::size_t>(f.record_length);
  long got = f.file->read_at(record_offset(f, first), target, want);
  if (got < 0) {
    engine_report(messages_, 702, {f.name, "Record: ", digits(first)});
    return -1;
  }
  return static_cast<int>(got / f.record_length);
}

// --- Reading and writing -----------------------------------------------------

DbResult DataFileTable::dbf_read(std::int32_t n) {
  if (current_ < 0) {
    engine_report(messages_, 706);
    return DbResult::Failed;
  }
  return read_into(current_, n, pool_[current_].record());
}

// Calls: the record's lock (and the last one's release) unless it is held,
// one read. The length is asked (fstat) only for a record beyond the count
// last seen; a read that comes back short (another program packed the
// file) asks too and finds the record gone.
DbResult DataFileTable::read_into(int slot, std::int32_t n, std::uint8_t* target) {
  if (n < 1 || (n > pool_[slot].known_count && n > reccount(slot))) {
    blank_record(pool_[slot]);
    return DbResult::OutOfRange;
  }
  if (lock_slot(slot, n, true) != DbResult::Done) return DbResult::Failed;
  return read_held(slot, n, target);
}

inline DbResult DataFileTable::read_held(int slot, std::int32_t n, std::uint8_t* target) {
  DataFile& f = pool_[slot];
  const std::size_t length = static_cast<std::size_t>(f.record_length);
  long got = -1;
  if (!f.pending.empty() && n >= f.pending_first) {
    std::memcpy(target, f.pending.data() + static_cast<std::size_t>(n - f.pending_first) * length, length);
    got = f.record_length;
  } else {
    got = f.file->read_at(record_offset(f, n), target, length);
  }
  if (got != f.record_length) return record_not_read(slot, n, got);
  f.current_record = n;
  if (target != f.old_record()) std::memcpy(f.old_record(), target, static_cast<std::size_t>(f.record_length));
  f.known_record = n;
  return DbResult::Done;
}

// A read that came back short found the record gone (another program
// packed the file) or failed.
DbResult DataFileTable::record_not_read(int slot, std::int32_t n, long got) {
  if (got >= 0 && n > reccount(slot)) {
    blank_record(pool_[slot]);
    return DbResult::OutOfRange;
  }
  engine_report(messages_, 702, {digits(n)});
  return DbResult::Failed;
}

inline bool DataFileTable::put_record(DataFile& f, std::int32_t n, const std::uint8_t* bytes, bool name_the_record) {
  if (f.file->write_at(record_offset(f, n), bytes, static_cast<std::size_t>(f.record_length))) return true;
  return record_not_written(f, n, name_the_record);
}

bool DataFileTable::record_not_written(const DataFile& f, std::int32_t n, bool name_the_record) {
  if (name_the_record) {
    engine_report(messages_, 703, {f.name, "Record Number:", digits(n)});
  } else {
    engine_report(messages_, 703, {f.name, {}, {}});
  }
  return false;
}

// Keys of other types than C hold a double in their bytes; memcpy reads it without relying on
// alignment.
std::string DataFileTable::key_text(int index, const IndexKey& key) const {
  char type = indexes_->key_type(index);
  if (type == 'C') return value_to_text(key.view());
  double v = 0.0;
  std::memcpy(&v, key.bytes.data(), sizeof v);
  return value_to_text(v, type);
}

// Every index of the file locked and marked before the record is written:
// a wait for one index's lock lets the others go (give_way), so the round
// is made again until all of them are held at once. Most writes come while
// every index is held marked from the last one: then there is no round.
inline bool DataFileTable::mark_indexes(int first_index) {
  while (!indexes_->all_change_ready(first_index)) {
    for (int x = first_index; x >= 0; x = indexes_->next_index(x)) {
      if (indexes_->begin_change(x) != DbResult::Done) return false;
    }
  }
  return true;
}

DbResult DataFileTable::no_current_file() {
  engine_report(messages_, 706);
  return DbResult::Failed;
}

// Calls of an append: the header-byte lock, the length (the new record's
// number, asked under that lock), the new record's lock taken at once (the
// last one's released), the mark of each index at the first change of its
// lock period, the record and its end-of-file byte in one write, the
// count, the header byte's release. Of a rewrite of the record last read
// or written (its lock held): the record's write alone, its old keys taken
// from the bytes kept of it. Index blocks are written when the index is
// let go, or when their buffer is taken for another block.
DbResult DataFileTable::write_record(int slot, std::int32_t n) {
  int first_index = indexes_ != nullptr ? indexes_->first_index(slot) : -1;
  DataFile& file = pool_[slot];
  bool held =
      n >= 1 && (file.locked_record == n || (file.lock_state == LockState::WholeFile && n <= file.known_count));
  bool append = !held && (n < 1 || n > reccount(slot));
  if (append) {
    if (lock_header(slot, true) != DbResult::Done) return DbResult::Failed;
    n = reccount(slot) + 1;
    // Nobody else can know the new record yet: its lock is free, unless a
    // program still holds it from a longer file; then it goes unlocked.
    lock_slot(slot, n, false);
  } else if (first_index >= 0) {
    DataFile& f = pool_[slot];
    bool known = f.known_record == n && (f.locked_record == n || f.lock_state == LockState::WholeFile);
    if (!known && read_into(slot, n, f.old_record()) != DbResult::Done) return DbResult::Failed;
    // Unchanged means the same bytes: an edit that changes only letter case
    // is a change, whatever the comparison mode.
    if (std::memcmp(f.old_record(), f.record(), static_cast<std::size_t>(f.record_length)) == 0) return DbResult::Done;
  }

  IndexKey key;
  const bool unique = first_index >= 0 && indexes_->any_unique(first_index);
  for (int x = unique ? first_index : -1; x >= 0; x = indexes_->next_index(x)) {
    if (!indexes_->is_unique(x)) continue;
    if (!indexes_->eval_key(x, pool_[slot].record(), key)) {
      unlock_slot(slot, 0);
      return DbResult::Failed;
    }
    EntryFind found = indexes_->find_entry(x, key, n);
    if (found == EntryFind::Failed) {
      unlock_slot(slot, 0);
      return DbResult::Failed;
    }
    if (found == EntryFind::OtherRecords || found == EntryFind::OtherRecordsToEnd) {
      unlock_slot(slot, 0);
      engine_report(messages_, 714, {indexes_->index_name(x), "Key:", key_text(x, key)});
      return DbResult::Refused;
    }
  }

  if (!append && lock_slot(slot, n, true) != DbResult::Done) {
    unlock_slot(slot, 0);
    return DbResult::Failed;
  }
  if (first_index >= 0 && !mark_indexes(first_index)) {
    unlock_slot(slot, 0);
    return DbResult::Failed;
  }
  DataFile& f = pool_[slot];
  f.current_record = n;
  if (append && exclusive_) {
    // Held alone: kept in memory and written with the others in one large
    // write when they fill 64 KB, at a flush or at the close.
    const std::size_t length = static_cast<std::size_t>(f.record_length);
    if (f.pending.empty()) f.pending_first = n;
    f.pending.insert(f.pending.end(), f.record(), f.record() + length);
    f.known_count = n;
    f.count_dirty = true;
    if (f.pending.size() + length > kPendingBytes && !write_pending(f)) return DbResult::Failed;
  } else if (!append && exclusive_ && !f.pending.empty() && n >= f.pending_first) {
    std::memcpy(f.pending.data() + static_cast<std::size_t>(n - f.pending_first) * f.record_length, f.record(),
                static_cast<std::size_t>(f.record_length));
  } else if (append) {
    // The end-of-file byte rides behind the record in the same write: the
    // NUL that ends the record buffer stands in for it meanwhile.
    std::uint8_t* end = f.record() + f.record_length;
    *end = 0x1A;
    bool written = f.file->write_at(record_offset(f, n), f.record(), static_cast<std::size_t>(f.record_length) + 1);
    *end = '\0';
    if (!written) {
      unlock_slot(slot, 0);
      engine_report(messages_, 703, {f.name, "Record Number:", digits(n)});
      return DbResult::Failed;
    }
    std::uint8_t count[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                             static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    if (!f.file->write_at(4, count, 4)) {
      unlock_slot(slot, 0);
      engine_report(messages_, 703, {f.name, "count update"});
      return DbResult::Failed;
    }
    f.known_count = std::max(f.known_count, n);
    release_header(f);
  } else if (!put_record(f, n, f.record(), true)) {
    unlock_slot(slot, 0);
    return DbResult::Failed;
  }

  for (int x = first_index; x >= 0; x = indexes_->next_index(x)) {
    if (!append && indexes_->same_key(x, pool_[slot].old_record(), pool_[slot].record())) continue;
    if (!indexes_->eval_key(x, pool_[slot].record(), key)) return DbResult::Failed;
    if (append) {
      // Its key is most often replaced by the record's next write: the
      // index may hold the entry back until then.
      if (indexes_->add_appended_key(x, key, n) == KeyAdd::Failed) return DbResult::Failed;
      continue;
    }
    IndexKey old_key;
    if (!indexes_->eval_key(x, pool_[slot].old_record(), old_key)) return DbResult::Failed;
    if (old_key.length == key.length && std::memcmp(old_key.bytes.data(), key.bytes.data(),
                                                    static_cast<std::size_t>(key.length)) == 0) {
      continue;
    }
    if (indexes_->remove_key(x, old_key, n) == KeyRemove::Failed) return DbResult::Failed;
    if (indexes_->add_key(x, key, n) == KeyAdd::Failed) return DbResult::Failed;
  }
  DataFile& done = pool_[slot];
  // What the file now holds of record n, for the next write's old keys.
  std::memcpy(done.old_record(), done.record(), static_cast<std::size_t>(done.record_length));
  done.known_record = n;
  touch(done);
  return DbResult::Done;
}

// --- Positioning -------------------------------------------------------------

DbResult DataFileTable::top_or_bottom(bool top) {
  if (current_ < 0) {
    engine_report(messages_, 706);
    return DbResult::Failed;
  }
  int x = indexes_ != nullptr ? indexes_->selected_index(current_) : -1;
  if (x < 0) {
    std::int32_t count = reccount(current_);
    if (count > 0) return dbf_read(top ? 1 : count);
  } else {
    IndexEnd r = top ? indexes_->top(x) : indexes_->bottom(x);
    if (r == IndexEnd::Failed) return DbResult::Failed;
    if (r == IndexEnd::Positioned) {
      DbResult read = dbf_read(indexes_->current_record(x));
      if (read == DbResult::OutOfRange) {
        engine_report(messages_, 713, {indexes_->index_name(x)});
        return DbResult::Failed;
      }
      return read;
    }
  }
  blank_record(pool_[current_]);
  pool_[current_].current_record = -1;
  return DbResult::PastEnd;
}

DbResult DataFileTable::dbf_top() { return top_or_bottom(true); }
DbResult DataFileTable::dbf_bottom() { return top_or_bottom(false); }

DbResult DataFileTable::dbf_skip(std::int32_t k) {
  if (current_ < 0) {
    engine_report(messages_, 706);
    return DbResult::Failed;
  }
  std::int64_t steps = k;
  if (pool_[current_].current_record == 0) {
    DbResult r = dbf_top();
    if (r != DbResult::Done) return r;
  } else if (pool_[current_].current_record == -1) {
    DbResult r = dbf_bottom();
    if (r != DbResult::Done) return r;
    steps += 1;
  }
  if (steps == 0) return DbResult::Done;
  std::int32_t here = pool_[current_].current_record;
  int x = indexes_ != nullptr ? indexes_->selected_index(current_) : -1;
  if (x < 0) {
    std::int64_t target = here + steps;
    // Records up to the count last seen are read without asking the length
    // again; one that turns out gone (another program packed the file)
    // counts as running past the end.
    if (target >= 1 && (target <= pool_[current_].known_count || target <= reccount(current_))) {
      DbResult r = dbf_read(static_cast<std::int32_t>(target));
      if (r != DbResult::OutOfRange) return r;
    }
  } else {
    if (indexes_->current_record(x) != here) {
      if (indexes_->lock(x, true) != DbResult::Done) return DbResult::Failed;
      if (dbf_read(here) != DbResult::Done) return DbResult::Failed;
      IndexKey key;
      if (!indexes_->eval_key(x, pool_[current_].record(), key)) return DbResult::Failed;
      if (indexes_->find_entry(x, key, here) != EntryFind::Found) {
        char number[8];
        long_to_text(here, number, 7);
        engine_report(messages_, 712,
                      {indexes_->index_name(x), "Key:", key_text(x, key), "Record Number:", std::string_view(number, 7)});
        return DbResult::Failed;
      }
    }
    // Counts beyond 32 bits cannot arise from a 32-bit argument plus one;
    // the index walks in 32-bit steps.
    std::int32_t want = static_cast<std::int32_t>(std::clamp<std::int64_t>(steps, INT32_MIN + 1, INT32_MAX));
    std::int32_t moved = indexes_->skip(x, want);
    if (moved == want) return dbf_read(indexes_->current_record(x));
    if (moved == -want) return DbResult::Failed;
  }
  if (steps < 0) {
    DbResult r = dbf_top();
    return r == DbResult::Done ? DbResult::OutOfRange : r;
  }
  pool_[current_].current_record = -1;
  blank_record(pool_[current_]);
  return DbResult::PastEnd;
}

SeekResult DataFileTable::dbf_seek(const SeekValue& value) {
  if (current_ < 0) {
    engine_report(messages_, 706);
    return SeekResult::Failed;
  }
  int x = -1;
  if (indexes_ != nullptr) {
    x = indexes_->selected_index(current_);
    if (x < 0) x = indexes_->first_index(current_);
  }
  if (x < 0) {
    engine_report(messages_, 718, {pool_[current_].name});
    return SeekResult::Failed;
  }
  // The record found is locked only if it can be had at once: a seek that
  // waited for it while holding the index lock could wait for ever on a
  // writer that holds the record and waits for the index. So it lets the
  // index go, waits for the record, and searches again; the record it then
  // finds is read when it is the one now held, else the round repeats.
  int slot = current_;
  for (;;) {
    std::int32_t found = 0;
    SeekResult r = seek_result_of(indexes_->seek(x, value, found));
    if (r == SeekResult::Failed) return SeekResult::Failed;
    if (r == SeekResult::NotFound) {
      blank_record(pool_[slot]);
      pool_[slot].current_record = 0;
      return SeekResult::NotFound;
    }
    if (found < 1 || (found > pool_[slot].known_count && found > reccount(slot))) {
      // The index names a record the file does not have: the record in
      // the buffer, its number and its lock stay as they were.
      engine_report(messages_, 713, {indexes_->index_name(x)});
      return SeekResult::Failed;
    }
    DbResult held = lock_slot(slot, found, false);
    if (held == DbResult::Refused) {
      give_way(slot);
      if (lock_slot(slot, found, true) != DbResult::Done) return SeekResult::Failed;
      continue;
    }
    if (held != DbResult::Done) return SeekResult::Failed;
    DbResult read = read_held(slot, found, pool_[slot].record());
    if (read == DbResult::OutOfRange) {
      // The index names a record the file does not have.
      engine_report(messages_, 713, {indexes_->index_name(x)});
      return SeekResult::Failed;
    }
    if (read != DbResult::Done) return SeekResult::Failed;
    return r;
  }
}

// --- Deletion marks ----------------------------------------------------------

DbResult DataFileTable::set_mark(std::int32_t n, std::uint8_t mark) {
  DbResult r = dbf_read(n);
  if (r != DbResult::Done) return r;
  pool_[current_].record()[0] = mark;
  return is_failure(dbf_write(n)) ? DbResult::Failed : DbResult::Done;
}

DbResult DataFileTable::dbf_delete(std::int32_t n) { return set_mark(n, '*'); }
DbResult DataFileTable::dbf_recall(std::int32_t n) { return set_mark(n, ' '); }

int DataFileTable::dbf_deleted() {
  if (current_ < 0) {
    engine_report(messages_, 706);
    return -1;
  }
  // Looks at the mark in the buffer, not in the file, so a blanked buffer counts as not deleted.
  return pool_[current_].record()[0] == '*' ? 1 : 0;
}

// --- Pack, zap, set count ----------------------------------------------------

DbResult DataFileTable::dbf_pack() {
  if (current_ < 0) {
    engine_report(messages_, 706);
    return DbResult::Failed;
  }
  int slot = current_;
  if (refuse_change(slot) || !write_pending(pool_[slot])) return DbResult::Failed;
  if (lock_slot(slot, -1, true) != DbResult::Done) return DbResult::Failed;
  std::int32_t count = reccount(slot);
  std::int32_t kept = 0;
  for (std::int32_t r = 1; r <= count; ++r) {
    if (read_into(slot, r, pool_[slot].record()) != DbResult::Done) return DbResult::Failed;
    DataFile& f = pool_[slot];
    if (f.record()[0] != ' ') continue;
    ++kept;
    if (kept != r && !put_record(f, kept, f.record(), false)) return DbResult::Failed;
  }
  return dbf_set_count(slot, kept);
}

DbResult DataFileTable::dbf_zap(std::int32_t first, std::int32_t last) {
  if (current_ < 0) {
    engine_report(messages_, 706);
    return DbResult::Failed;
  }
  int slot = current_;
  if (refuse_change(slot) || !write_pending(pool_[slot])) return DbResult::Failed;
  if (lock_slot(slot, -1, true) != DbResult::Done) return DbResult::Failed;
  std::int32_t count = reccount(slot);
  last = std::min(last, count);
  first = std::max(first, 1);
  if (first > last) return dbf_set_count(slot, count);
  std::int32_t gap = last - first + 1;
  DataFile& f = pool_[slot];
  for (std::int32_t r = last + 1; r <= count; ++r) {
    long got = f.file->read_at(record_offset(f, r), f.record(), static_cast<std::size_t>(f.record_length));
    if (got != f.record_length ||
        !f.file->write_at(record_offset(f, r - gap), f.record(), static_cast<std::size_t>(f.record_length))) {
      engine_report(messages_, 702, {f.name});
      return DbResult::Failed;
    }
  }
  return dbf_set_count(slot, count - gap);
}

DbResult DataFileTable::dbf_set_count(int slot, std::int32_t m) {
  if (!is_open(slot)) {
    engine_report(messages_, 706);
    return DbResult::Failed;
  }
  if (refuse_change(slot)) return DbResult::Failed;
  DataFile& f = pool_[slot];
  if (!write_pending(f)) return DbResult::Failed;
  f.known_count = m;
  std::uint8_t eof = 0x1A;
  std::uint8_t count[4] = {static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(m >> 8),
                           static_cast<std::uint8_t>(m >> 16), static_cast<std::uint8_t>(m >> 24)};
  // The count first, then the length, then the end-of-file byte: stopped at
  // any point, the file still holds whole records with their own marks
  // (the end-of-file byte lands on the mark of record m + 1), and the next
  // open cuts it back to the count it finds.
  if (!f.file->write_at(4, count, 4)) {
    engine_report(messages_, 703, {f.name});
    return DbResult::Failed;
  }
  if (!f.file->truncate(record_offset(f, m + 1) + 1)) {
    engine_report(messages_, 708, {f.name});
    return DbResult::Failed;
  }
  if (!f.file->write_at(record_offset(f, m + 1), &eof, 1)) {
    engine_report(messages_, 703, {f.name});
    return DbResult::Failed;
  }
  if (indexes_ != nullptr && indexes_->rebuild_indexes(slot) != DbResult::Done) return DbResult::Failed;
  pool_[slot].current_record = 0;
  unlock_slot(slot, -1);
  return DbResult::Done;
}

}  // namespace zolt::db
