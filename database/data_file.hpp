// The table of open data files (.DBF) and everything done to a data file:
// creating and opening it, its record buffer, reading, writing and appending
// records with their indexes kept in step, the deletion mark, pack and zap,
// field access and field_assign, and the byte-range locks by which several
// programs share one file. Every operation works on the current data file.
//
// File layout (all numbers little-endian):
//
//   offset  width  header
//        0      1  0x03; 0x83 when a field has type M (not checked on read)
//        1      3  last update: year - 1900, month, day
//        4      4  record count (the file length must agree; it is repaired
//                  at open in favour of this count)
//        8      2  header length = 32 x (fields + 1) + 1, at most 32767
//       10      2  record length = 1 + the widths (written, never read)
//       12     20  zero
//   then one 32-byte descriptor per field:
//        0     11  name, upper case, NUL-padded (byte 10 always NUL)
//       11      1  type letter C, N, F, D, L or M
//       12      4  zero
//       16      1  width; for C the low byte of a 16-bit width
//       17      1  decimals; for C the high byte of the width
//       18     14  zero
//   then 0x0D (the last byte the header length covers), the records from the
//   header length on (record n at header length + (n - 1) x record length:
//   a deletion mark, blank or "*", then the fields in descriptor order), and
//   0x1A behind the last record.
//
// System calls: opening takes the header-byte lock, reads the header twice
// (its fixed part, then all of it), asks the length once and repairs it
// only when it disagrees with the count; closing writes the update date
// when it moved on, makes the file durable (fdatasync) and lets every lock
// go. Reading, writing and appending say what they make beside their code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/number_format.hpp"
#include "database/engine_file.hpp"
#include "database/engine_locks.hpp"
#include "database/entry_pool.hpp"
#include "database/index_hooks.hpp"
#include "host/file_locks.hpp"

namespace zolt::host {
class Clock;
class FileSystem;
}  // namespace zolt::host

namespace zolt::common {
class Messages;
}

namespace zolt::db {

// Record numbers stay below the length of the whole-file lock, so every
// record lock lies inside it; a header counting more is no database.
inline constexpr std::uint32_t kMaxRecordCount = 999999999;

// Where the engine's files come from: engine_open in the running program,
// a file that fails on command in tests, a file in memory in the fuzzer.
// Returns null after reporting 700 or 701.
using FileOpener = std::function<std::unique_ptr<host::SharedFile>(
    common::Messages& messages, const std::string& host_path, const std::string& shown_name, OpenMode mode)>;

// One field handed to dbf_create; the name is cut at its first character
// that is not a letter, digit or "_" and at 10 characters.
struct FieldDefinition {
  std::string name;
  char type = 'C';
  int width = 0;
  int decimals = 0;
};

// Which of its file-wide locks a program holds on a data file besides its
// record lock: none, the whole-file range, or the header byte alone.
enum class LockState : std::uint8_t { None, WholeFile, HeaderByte };

// One open data file (an entry of the DataFileTable).
struct DataFile {
  std::string name;       // the completed DOS name, upper case
  std::unique_ptr<host::SharedFile> file;
  host::FileIdentity identity;
  std::uint32_t generation = 0;
  std::int32_t locked_record = 0;  // the record lock held, 0 when none
  LockState lock_state = LockState::None;
  std::int32_t current_record = 0;  // 0 never positioned, -1 past the end
  int record_length = 0;
  // The old-record buffer, the record buffer, a NUL.
  std::vector<std::uint8_t> buffers;
  std::vector<FieldDescriptor> fields;
  std::array<std::uint8_t, 3> last_update{};  // year - 1900, month, day
  std::uint32_t header_count = 0;
  std::uint16_t header_length = 0;
  // The count the file length gave when it was last asked: records up to
  // it are read without asking again (a read that finds less asks).
  std::int32_t known_count = 0;
  // The record whose bytes as the file holds them are in the old-record
  // buffer, 0 when none; good only while this program holds its lock, so
  // a write need not read the record again for its old keys.
  std::int32_t known_record = 0;
  // Held alone (exclusive mode): appended records not yet written, from
  // record pending_first on, and a count the header does not show yet.
  std::vector<std::uint8_t> pending;
  std::int32_t pending_first = 0;
  bool count_dirty = false;
  // Opened only to look (OpenFor::Look): nothing is ever written to it.
  bool look_only = false;

  std::uint8_t* old_record() { return buffers.data(); }
  std::uint8_t* record() { return buffers.data() + record_length; }
};

// How a data file is opened: for use, as the applications open it (a
// length that disagrees with the header count is repaired), or only to
// look at it, leaving its bytes as they are.
enum class OpenFor { Use, Look };

class DataFileTable final : public DataFileAccess {
 public:
  DataFileTable(common::Messages& messages, host::FileSystem& fs, host::Clock& clock, FileOpener opener = nullptr);
  ~DataFileTable() override;
  DataFileTable(const DataFileTable&) = delete;
  DataFileTable& operator=(const DataFileTable&) = delete;

  // The index side; null while no index module is attached (every data file
  // then has no index).
  void attach_indexes(IndexHooks* indexes) { indexes_ = indexes; }
  IndexHooks* indexes() const { return indexes_; }
  void set_compare_mode(CompareMode mode) { mode_ = mode; }
  // Exclusive mode: this program is the only one using its files. Each is
  // locked once when it is opened (a file another program holds is refused
  // with 719 "locking a file" and its name) and stays locked until it is
  // closed; the count and appended records stay in memory and reach the
  // file in large writes, all of it by dbf_flush and closing. Every other
  // program is refused such a file in the same way.
  void set_exclusive(bool on) { exclusive_ = on; }
  // Bounds every lock wait of this table and of the indexes opened after
  // it (see WaitLimit): a wait that runs out gives Refused from the locks
  // and Failed from the operations that needed them, after `refused` was
  // told.
  void set_wait_limit(WaitLimit limit) { wait_limit_ = std::move(limit); }
  const WaitLimit* wait_limit() const override { return wait_limit_.seconds >= 0 ? &wait_limit_ : nullptr; }
  bool exclusive() const override { return exclusive_; }
  bool look_only(int slot) const override { return is_open(slot) && pool_[slot].look_only; }

  // --- Files
  // dbf_open: the slot of the file, which becomes current; an open file of
  // that name (or the same file under another name) gives its slot and the
  // current file stays. -1 after 701, 705, 707 or 708.
  // OpenFor::Look writes nothing: no repair of the length or of the
  // end-of-file byte, no rebuild of an index left half changed (such an
  // index is refused with 711); the records are those the header counts,
  // as far as the file holds them; every write, pack, zap and count change
  // is refused with 703 "writing to file".
  int dbf_open(std::string_view name, OpenFor how = OpenFor::Use);
  // dbf_create: Done, or Failed after 700, 703 or 707. Without `keep` an existing
  // file is replaced and an open file of that name is closed first; with it
  // either refuses (700). The new file is left closed.
  DbResult dbf_create(std::string_view name, const std::vector<FieldDefinition>& definitions, bool keep);
  // dbf_close: closes the current file with its indexes; the newest open
  // file becomes current. Done, or Failed (706 when none is current).
  DbResult dbf_close();
  // dbf_close_all: closes every file; Failed when any close failed.
  DbResult dbf_close_all();
  // dbf_flush: everything written to the open files and their indexes is
  // made durable (the only place besides closing that waits on the disk).
  // Done, or Failed after 703.
  [[nodiscard]] DbResult dbf_flush();
  int dbf_select(int slot);
  bool dbf_is_open(int slot) const { return is_open(slot); }

  // --- Records of the current file
  // dbf_read: Done; OutOfRange when n is not a record number (buffer
  // blanked, current record unchanged); Failed. Record n stays locked.
  DbResult dbf_read(std::int32_t n);
  // dbf_write: writes the record buffer as record n, or appends it when n is
  // not a record number. Done; Failed; Refused when a unique index holds its
  // key for another record (714).
  DbResult dbf_write(std::int32_t n) {
    if (current_ < 0) return no_current_file();
    if (refuse_change(current_)) return DbResult::Failed;
    return write_record(current_, n);
  }
  // dbf_top, dbf_bottom: Done positioned; PastEnd no record (buffer blank,
  // past the end); Failed.
  DbResult dbf_top();
  DbResult dbf_bottom();
  // dbf_skip: Done moved; OutOfRange stopped at the first record; PastEnd
  // ran past the last; Failed.
  DbResult dbf_skip(std::int32_t k);
  // dbf_seek in the selected index, else the newest: Exact; Longer, a longer
  // key begins with the value; NotFound (buffer blank, current record 0);
  // Failed (718 without an index; 713 with the index's name when it names a
  // record the file does not have, the current record and its buffer as
  // they were).
  SeekResult dbf_seek(const SeekValue& value);
  // dbf_delete, dbf_recall: Done; OutOfRange n is not a record number;
  // Failed.
  DbResult dbf_delete(std::int32_t n);
  DbResult dbf_recall(std::int32_t n);
  // 1 when the buffer's mark is "*", 0 otherwise, -1 (706) without a file.
  int dbf_deleted();
  std::int32_t dbf_recno() const;
  // The count the file length gives; -1 without a current file.
  std::int32_t dbf_reccount();
  // dbf_pack, dbf_zap (records first to last), dbf_set_count (the file cut
  // to m records): Done, or Failed; the indexes are rebuilt and the file
  // has no current record.
  DbResult dbf_pack();
  DbResult dbf_zap(std::int32_t first, std::int32_t last);
  DbResult dbf_set_count(int slot, std::int32_t m);
  // dbf_lock: n > 0 record n, 0 the header byte, -1 (or less) the whole
  // file. Done; Failed; Refused busy when not waiting.
  DbResult dbf_lock(std::int32_t n, bool wait);
  // dbf_unlock: -1 everything (index locks first), 0 the header byte, a
  // positive value the record lock. Done, or Failed.
  DbResult dbf_unlock(int which);

  // --- Fields
  int field_count_current() const { return field_count(current_); }
  // generation(current()), 0 without a current file (a freed slot holds 0).
  std::uint32_t current_generation() const { return current_ >= 0 ? pool_[current_].generation : 0; }
  FieldRef field_find(std::string_view name) const { return field_find(current_, name); }
  // Field number 1..count of the current file, -1 otherwise.
  FieldRef field_ref(int number) const;
  char field_type(FieldRef ref) const;  // 0 when invalid
  int field_width(FieldRef ref) const;  // -1 when invalid
  int field_decimals(FieldRef ref) const;
  std::uint8_t* field_ptr(FieldRef ref);
  // The field's bytes (at most 256, up to a NUL); valid until the next call.
  std::string_view field_str(FieldRef ref);
  double field_value(FieldRef ref);
  // field_value for `d`, the descriptor field(ref) gave: the checks of the
  // reference are not made again. A whole number right-aligned in its field
  // is read in place.
  double field_value(FieldRef ref, const FieldDescriptor& d) {
    const std::uint8_t* p = pool_[field_ref_slot(ref)].record() + d.offset;
    double value = 0.0;
    if (d.width <= 49 && common::read_plain_integer({reinterpret_cast<const char*>(p), d.width}, value)) return value;
    return field_text_value(ref);
  }
  // 1 or 0; -1 for D, M and invalid refs.
  int field_logical(FieldRef ref);
  // field_assign of a text (C, D, L) or a number (N, F): Stored; NotADate
  // (left blank); TooWide (left "*"); TakesNoValue for a type that takes
  // none. A number given to C, D or L, or a text to N or F, is converted
  // first (digits, a day number, non-zero for true; the text read as a
  // number). Only the record buffer changes.
  AssignResult field_assign(FieldRef ref, std::string_view text);
  AssignResult field_assign(FieldRef ref, double value);
  // field_assign for `d`, the descriptor field(ref) gave.
  AssignResult field_assign(FieldRef ref, const FieldDescriptor& d, std::string_view text);
  AssignResult field_assign(FieldRef ref, const FieldDescriptor& d, double value);

  // The current record buffer and record length (null and 0 without one).
  std::uint8_t* current_record_buffer() { return record_buffer(current_); }
  int current_record_length() const { return record_length(current_); }
  const DataFile* file_at(int slot) const { return is_open(slot) ? &pool_[slot] : nullptr; }

  // --- DataFileAccess
  common::Messages& messages() override { return messages_; }
  host::FileSystem& file_system() override { return fs_; }
  host::Clock& clock() override { return clock_; }
  CompareMode compare_mode() const override { return mode_; }
  int current() const override { return current_; }
  int select(int slot) override { return dbf_select(slot); }
  bool is_open(int slot) const override { return pool_.in_use(slot); }
  int newest() const override { return anchor_; }
  int older(int slot) const override { return is_open(slot) ? pool_.prev(slot) : -1; }
  std::uint32_t generation(int slot) const override { return is_open(slot) ? pool_[slot].generation : 0; }
  const std::string& name(int slot) const override;
  int find_open(std::string_view completed_name) const override;
  int field_count(int slot) const override;
  FieldRef field_find(int slot, std::string_view name) const override;
  const FieldDescriptor* field(FieldRef ref) const override;
  int record_length(int slot) const override { return is_open(slot) ? pool_[slot].record_length : 0; }
  std::uint8_t* record_buffer(int slot) override { return is_open(slot) ? pool_[slot].record() : nullptr; }
  std::uint8_t* old_buffer(int slot) override { return is_open(slot) ? pool_[slot].old_record() : nullptr; }
  void blank_buffers(int slot) override;
  std::int32_t recno(int slot) const override;
  std::int32_t reccount(int slot) override;
  int read_records(int slot, std::int32_t first, int count, std::uint8_t* target) override;
  DbResult lock(int slot, std::int32_t n, bool wait) override;
  void give_way(int keep_slot) override;

 private:
  std::string host_path_of(const std::string& completed) const;
  // The open file with this completed name or this identity, -1.
  int find_same(const std::string& completed, const std::string& host_path) const;
  // Record n into `target`, its lock taken (waiting for it): Done;
  // OutOfRange (the record buffer blanked) when the file has no record n;
  // Failed after a message.
  DbResult read_into(int slot, std::int32_t n, std::uint8_t* target);
  // read_into once record n, within the count last seen, is locked.
  [[gnu::always_inline]] DbResult read_held(int slot, std::int32_t n, std::uint8_t* target);
  [[gnu::cold]] DbResult record_not_read(int slot, std::int32_t n, long got);
  DbResult write_record(int slot, std::int32_t n);
  // 706 "No open database" and Failed.
  [[gnu::cold]] DbResult no_current_file();
  // Every index of the file locked and marked for a change (those that are
  // so already stay as they are): false after a message.
  bool mark_indexes(int first_index);
  // The lock of record n (n > 0), of the header byte (0) or of the whole
  // file (-1 or less), as dbf_lock; a record's lock replaces the one held.
  // A record's lock, asked for by nearly every read and write, is had
  // inline when it comes at once.
  [[gnu::always_inline]] DbResult lock_slot(int slot, std::int32_t n, bool wait);
  DbResult lock_file_wide(int slot, std::int32_t n, bool wait);
  // lock_slot(slot, 0, wait): the header byte (held with the whole file).
  DbResult lock_header(int slot, bool wait);
  // The lock of `what` (a record, 0 the header byte, -1 the whole file) at
  // [offset, offset + length), noted in the file's state once held; a wait
  // (lock_waiting, after a first request that gave `first`) lets the other
  // files' locks go (give_way).
  DbResult take_lock(int slot, std::uint64_t offset, std::uint64_t length, bool wait, std::int32_t what);
  DbResult lock_waiting(int slot, std::uint64_t offset, std::uint64_t length, bool wait, std::int32_t what,
                        host::LockStatus first);
  static void note_lock(DataFile& f, std::int32_t what) {
    if (what > 0) {
      f.locked_record = what;
    } else {
      f.lock_state = what == 0 ? LockState::HeaderByte : LockState::WholeFile;
    }
  }
  // lock_region_after a first request that gave `first`, under the bound
  // on waits; one that runs out tells the bound's `refused` of `what`.
  DbResult lock_within(DataFile& f, std::uint64_t offset, std::uint64_t length, bool wait, const GiveWay& give_way,
                       std::int32_t what, host::LockStatus first);
  DbResult unlock_slot(int slot, int which);
  // Lets the record lock go, or the header byte's (none held, or the file
  // held alone: Done).
  DbResult release_record(DataFile& f);
  DbResult release_header(DataFile& f);
  DbResult close_slot(int slot);
  void blank_record(DataFile& f);
  DbResult top_or_bottom(bool top);
  DbResult set_mark(std::int32_t n, std::uint8_t mark);
  // A file opened only to look refuses a change: 703 with its name, true.
  bool refuse_change(int slot) { return pool_[slot].look_only && refused_change(slot); }
  bool refused_change(int slot);
  std::string key_text(int index, const IndexKey& key) const;
  // A number field's text read as a number (field_value's longer way).
  double field_text_value(FieldRef ref);
  // Writes record-length bytes at record n's place; false after 703 (with
  // the record's number when `name_the_record`).
  [[gnu::always_inline]] bool put_record(DataFile& f, std::int32_t n, const std::uint8_t* bytes,
                                         bool name_the_record);
  [[gnu::cold]] bool record_not_written(const DataFile& f, std::int32_t n, bool name_the_record);
  [[gnu::always_inline]] void touch(DataFile& f);
  // Exclusive mode: writes the appended records kept in memory (with the
  // end-of-file byte) and the count: false after 703.
  bool write_pending(DataFile& f);
  // Takes the whole-file lock for good, with the byte that tells others the
  // file is held alone; false after 719.
  bool hold_alone(DataFile& f);

  common::Messages& messages_;
  host::FileSystem& fs_;
  host::Clock& clock_;
  FileOpener opener_;
  IndexHooks* indexes_ = nullptr;
  CompareMode mode_ = CompareMode::Exact;
  bool exclusive_ = false;
  WaitLimit wait_limit_;
  bool closing_ = false;  // exclusive mode lets locks go only while a file closes
  EntryPool<DataFile> pool_;
  int anchor_ = -1;
  int current_ = -1;
  std::uint32_t next_generation_ = 1;
  // The update date last read (year - 1900, month, day), and when.
  std::array<std::uint8_t, 3> date_{};
  bool date_known_ = false;
  std::int64_t date_read_at_ = 0;
  std::array<char, 257> field_text_{};
};

inline DbResult DataFileTable::take_lock(int slot, std::uint64_t offset, std::uint64_t length, bool wait,
                                         std::int32_t what) {
  DataFile& f = pool_[slot];
  host::LockStatus first = f.file->lock(offset, length);
  if (first != host::LockStatus::Granted) return lock_waiting(slot, offset, length, wait, what, first);
  note_lock(f, what);
  return DbResult::Done;
}

inline DbResult DataFileTable::lock_slot(int slot, std::int32_t n, bool wait) {
  DataFile& f = pool_[slot];
  if (n <= 0) return lock_file_wide(slot, n, wait);
  if (n == f.locked_record || f.lock_state == LockState::WholeFile) return DbResult::Done;
  if (release_record(f) != DbResult::Done) return DbResult::Failed;
  return take_lock(slot, LOCK_BASE + static_cast<std::uint64_t>(n), 1, wait, n);
}

inline DbResult DataFileTable::lock_header(int slot, bool wait) {
  const LockState held = pool_[slot].lock_state;
  if (held == LockState::WholeFile || held == LockState::HeaderByte) return DbResult::Done;
  return take_lock(slot, LOCK_BASE, 1, wait, 0);
}

inline DbResult DataFileTable::release_header(DataFile& f) {
  if (f.lock_state != LockState::HeaderByte || (exclusive_ && !closing_)) return DbResult::Done;
  DbResult r = unlock_region(messages_, *f.file, LOCK_BASE, 1);
  f.lock_state = LockState::None;
  return r;
}

inline DbResult DataFileTable::release_record(DataFile& f) {
  if (f.locked_record == 0 || (exclusive_ && !closing_)) return DbResult::Done;
  DbResult r = unlock_region(messages_, *f.file, LOCK_BASE + static_cast<std::uint64_t>(f.locked_record), 1);
  f.locked_record = 0;
  if (f.lock_state != LockState::WholeFile) f.known_record = 0;
  return r;
}

}  // namespace zolt::db
