// The table of open data files: opening, creating and closing, the
// selection, and the byte-range locks of each file.
#include "database/data_file.hpp"
#include "format/byte_writer.hpp"

#include <algorithm>

#include "format/byte_reader.hpp"
#include "database/conversions.hpp"
#include "database/engine_locks.hpp"
#include "database/engine_messages.hpp"
#include "host/clock.hpp"
#include "host/file_system.hpp"

namespace zolt::db {
namespace {

// Covers the mark byte, the date (3), the record count (4) and the header length (2). The stored
// record length behind them is not read; dbf_open adds up the field widths instead.
constexpr int kHeaderBytesRead = 10;
constexpr int kMaxHeaderLength = 32767;
constexpr int kMaxRecordLength = 32767;


// Packs year, month and day with the year highest, so comparing two values as integers compares
// the dates: 92,2,29 gives a smaller number than 92,3,1.
std::uint32_t date_value(const std::uint8_t* d) { return std::uint32_t{d[0]} << 16 | std::uint32_t{d[1]} << 8 | d[2]; }

std::array<std::uint8_t, 3> today(host::Clock& clock) {
  host::LocalTime t = clock.now();
  return {static_cast<std::uint8_t>(t.year - 1900), static_cast<std::uint8_t>(t.month),
          static_cast<std::uint8_t>(t.day)};
}

bool name_character(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

DataFileTable::DataFileTable(common::Messages& messages, host::FileSystem& fs, host::Clock& clock, FileOpener opener)
    : messages_(messages), fs_(fs), clock_(clock), opener_(std::move(opener)), pool_(messages, 10, 5) {
  if (!opener_) opener_ = engine_open;
}

DataFileTable::~DataFileTable() {
  // The runtime closes everything in its exit routine; what is left here is
  // released without messages.
  // Records still held in memory (exclusive mode) are written first.
  for (int s = 0; s < pool_.count(); ++s) {
    // Pending records need the file still open, so they are written before the close. The indexes
    // are not called from here.
    if (pool_.in_use(s) && pool_[s].file) {
      write_pending(pool_[s]);
      pool_[s].file->close();
    }
  }
}

std::string DataFileTable::host_path_of(const std::string& completed) const { return fs_.host_path(completed); }

const std::string& DataFileTable::name(int slot) const {
  // The empty string is static because a reference is returned, which has to stay valid for a slot
  // that is not open.
  static const std::string empty;
  return is_open(slot) ? pool_[slot].name : empty;
}

int DataFileTable::find_open(std::string_view completed_name) const {
  for (int s = anchor_; s >= 0; s = pool_.prev(s)) {
    if (compare_texts(pool_[s].name, completed_name, mode_) == 0) return s;
  }
  return -1;
}

// The name is tried first because it costs no system call. The identity then catches the same file
// reached by another path; when the path yields no identity, as before a file is created, the
// answer is -1.
int DataFileTable::find_same(const std::string& completed, const std::string& host_path) const {
  int s = find_open(completed);
  if (s >= 0) return s;
  std::optional<host::FileIdentity> id = host::identity_of(host_path);
  if (!id) return -1;
  for (int t = anchor_; t >= 0; t = pool_.prev(t)) {
    if (pool_[t].identity == *id) return t;
  }
  return -1;
}

int DataFileTable::dbf_select(int slot) {
  int before = current_;
  if (is_open(slot)) current_ = slot;
  return before;
}

// --- Opening -----------------------------------------------------------------

int DataFileTable::dbf_open(std::string_view given, OpenFor how) {
  // The new entry is built in the local f and moved into the pool only after the last check, so a
  // failed opening leaves the table, the newest file and the current file as they were. Until then
  // the header-byte lock is held, or the whole file in exclusive mode.
  std::string completed = name_complete(given, "DBF");
  std::string path = host_path_of(completed);
  if (path.empty()) {
    engine_report(messages_, 701, {completed});
    return -1;
  }
  int same = find_same(completed, path);
  if (same >= 0) return same;

  std::unique_ptr<host::SharedFile> file = opener_(messages_, path, completed, OpenMode::Existing);
  if (!file) return -1;
  DataFile f;
  f.name = completed;
  f.file = std::move(file);
  if (auto id = f.file->identity()) f.identity = *id;

  // 707 is shown without the file's name, the others with it.
  auto give_up = [&](int message) {
    // In exclusive mode there is no separate header-byte lock to give back; hold_alone's locks end
    // with the close. The -1 returned lets a failed check end dbf_open in one statement.
    if (!exclusive_) unlock_region(messages_, *f.file, LOCK_BASE, 1);
    f.file->close();
    if (message == 707) {
      engine_report(messages_, message);
    } else if (message != 0) {
      engine_report(messages_, message, {completed});
    }
    return -1;
  };
  if (exclusive_) {
    if (!hold_alone(f)) {
      f.file->close();
      return -1;
    }
  } else {
    // The first request does not wait, so that a refusal can be examined before deciding whether
    // waiting makes sense.
    DbResult r = lock_region(messages_, clock_, *f.file, LOCK_BASE, 1, false);
    if (r == DbResult::Refused) {
      // Busy: a file held alone by another program is refused, any other
      // holder is waited for.
      if (f.file->test(kHeldAloneByte, 1) == host::LockStatus::Busy) {
        engine_report(messages_, 719, {completed});
        f.file->close();
        return -1;
      }
      // This file has no slot yet, so lock_waiting cannot be used and give_way gets -1, which lets
      // the record locks of all the open files go. For the same reason lock_state is not noted,
      // and the byte is released directly at the end.
      r = lock_within(f, LOCK_BASE, 1, true, [this] { give_way(-1); }, 0, f.file->lock(LOCK_BASE, 1));
    }
    if (r != DbResult::Done) {
      f.file->close();
      return -1;
    }
  }
  std::array<std::uint8_t, kHeaderBytesRead> head{};
  if (f.file->read_at(0, head.data(), head.size()) != kHeaderBytesRead) return give_up(705);
  format::ByteReader hr(head.data(), head.size());
  hr.u8();
  for (auto& b : f.last_update) b = hr.u8();
  f.header_count = hr.u32();
  f.header_length = hr.u16();
  // The limits are checked before the header length sizes a buffer and the count enters the length
  // arithmetic below.
  if (f.header_length > kMaxHeaderLength || f.header_count > kMaxRecordCount) return give_up(705);

  std::vector<std::uint8_t> header(f.header_length);
  if (f.file->read_at(0, header.data(), header.size()) != static_cast<long>(header.size())) return give_up(705);
  // Descriptors stand at 32, 64, ... up to the first one that begins with
  // 0x0D or that the header no longer holds whole.
  std::size_t stop = 32;
  while (stop + 32 <= header.size() && header[stop] != 0x0D) stop += 32;
  // The first 32 bytes are the fixed part, hence the minus one. With a header length of 97 and two
  // fields, stop goes 32, 64, 96 and ends there, since 128 passes 97; 96 / 32 - 1 gives 2.
  std::size_t count = stop / 32 - 1;
  if (count == 0) return give_up(705);  // a file without fields holds nothing
  f.fields.resize(count);
  // Field offsets begin at 1 because byte 0 of a record is the deletion mark.
  std::uint32_t offset = 1;
  for (std::size_t k = 0; k < count; ++k) {
    format::ByteReader d(header.data() + 32 * (k + 1), 32);
    FieldDescriptor& fd = f.fields[k];
    auto name = d.bytes(11);
    std::copy(name.begin(), name.end(), fd.name.begin());
    fd.name[10] = '\0';
    fd.type = static_cast<char>(d.u8());
    d.bytes(4);
    std::uint8_t w = d.u8(), dec = d.u8();
    // A character field uses the decimals byte as the high half of its width: 44 and 1 give 44 +
    // 256 = 300.
    fd.width = fd.type == 'C' ? static_cast<std::uint16_t>(w | dec << 8) : w;
    fd.decimals = fd.type == 'C' ? 0 : dec;
    fd.offset = static_cast<std::uint16_t>(offset);
    offset += fd.width;
    // Checking after each field keeps the next offset within 16 bits, and the sum itself cannot
    // overflow 32.
    if (offset > kMaxRecordLength) return give_up(707);
  }
  // Being at least 1, even with zero-width fields, the record length can be divided by below.
  f.record_length = static_cast<int>(offset);
  // One allocation holds the old-record buffer, the record buffer and a closing NUL. record()
  // finds its half by adding record_length, so the two must stay in step.
  f.buffers.assign(2 * static_cast<std::size_t>(f.record_length) + 1, ' ');
  f.buffers.back() = '\0';

  std::optional<std::uint64_t> size = f.file->size();
  if (!size) return give_up(708);
  // The division drops the end-of-file byte when records are longer than one byte. With header 97,
  // record length 20 and three records the size is 158, and 61 / 20 gives 3.
  std::int64_t by_length = (static_cast<std::int64_t>(*size) - f.header_length) / f.record_length;
  // Division rounds toward zero, so a file a few bytes shorter than its header would otherwise
  // seem to hold 0 records and agree with a count of 0.
  if (static_cast<std::int64_t>(*size) < f.header_length) by_length = -1;
  f.look_only = how == OpenFor::Look;
  if (f.look_only) {
    // Taken as it is: the records the header counts, as far as the file
    // holds them.
    f.known_count = static_cast<std::int32_t>(std::min<std::int64_t>(f.header_count, std::max<std::int64_t>(by_length, 0)));
  } else if (static_cast<std::int64_t>(f.header_count) > std::max<std::int64_t>(by_length, 0) + 1) {
    // More records claimed than an interrupted append could explain: a
    // damaged count. It is brought down to the records the file holds,
    // and the file is left as it is (growing it to the claim could take
    // the whole disk).
    f.header_count = static_cast<std::uint32_t>(std::max<std::int64_t>(by_length, 0));
    std::uint8_t stored[4];
    format::put32(stored, f.header_count);
    if (!f.file->write_at(4, stored, 4)) return give_up(708);
  } else {
    // end is where the 0x1A belongs: header 97 and three records of 20 bytes give 157, for a file
    // of 158 bytes.
    std::uint64_t end = f.header_length + std::uint64_t{f.header_count} * f.record_length;
    std::uint8_t eof = 0x1A, behind = 0x1A;
    // The byte is read only when the length is exactly right. Otherwise behind keeps its starting
    // 0x1A and the comparison of the counts alone decides on the repair.
    if (*size == end + 1 && f.file->read_at(end, &behind, 1) != 1) return give_up(708);
    if (by_length != static_cast<std::int64_t>(f.header_count) || behind != 0x1A) {
      // The end-of-file byte goes behind the last record again, as every
      // change of the count writes it; the file grows by one record at
      // most (an append stopped between its count and its record).
      if (!f.file->truncate(end + 1) || !f.file->write_at(end, &eof, 1)) return give_up(708);
    }
  }

  if (!f.look_only) f.known_count = static_cast<std::int32_t>(f.header_count);
  // Each opening gets a new number, so a slot used again can be told from its earlier file.
  // Numbering starts at 1, which leaves 0 for no file.
  f.generation = next_generation_++;
  int slot = pool_.take(anchor_);
  pool_[slot] = std::move(f);
  anchor_ = current_ = slot;
  if (exclusive_) {
    // With this state noted, later lock requests on the file return at once without a system call.
    pool_[slot].lock_state = LockState::WholeFile;
  } else {
    unlock_region(messages_, *pool_[slot].file, LOCK_BASE, 1);
  }
  return slot;
}

bool DataFileTable::refused_change(int slot) {
  engine_report(messages_, 703, {pool_[slot].name});
  // The constant true is the answer refuse_change passes on: the change is refused.
  return true;
}

bool DataFileTable::hold_alone(DataFile& f) {
  // Neither request waits. The first byte is the one dbf_open tests to tell a file held alone from
  // one that is merely busy. On failure nothing is unlocked here, so the caller has to close the
  // file.
  if (f.file->lock(kHeldAloneByte, 1) != host::LockStatus::Granted ||
      f.file->lock(LOCK_BASE, kWholeFileLockLength) != host::LockStatus::Granted) {
    engine_report(messages_, 719, {f.name});
    return false;
  }
  return true;
}

// Records go out before the count, and a failure returns before the count is touched, so the
// header does not come to claim records whose write failed. What could not be written stays
// pending and is tried again at the next flush or close.
bool DataFileTable::write_pending(DataFile& f) {
  if (!f.pending.empty()) {
    // The end-of-file byte is added only for this one write and taken off again, so the buffer
    // holds whole records when more are appended. With header 97, record length 20 and
    // pending_first 4 the write starts at 157, over the old end-of-file byte.
    f.pending.push_back(0x1A);
    bool written = f.file->write_at(f.header_length + static_cast<std::uint64_t>(f.pending_first - 1) *
                                                          static_cast<std::uint64_t>(f.record_length),
                                    f.pending.data(), f.pending.size());
    f.pending.pop_back();
    if (!written) {
      engine_report(messages_, 703, {f.name});
      return false;
    }
    f.pending.clear();
  }
  if (f.count_dirty) {
    std::uint8_t count[4];
    format::put32(count, static_cast<std::uint32_t>(f.known_count));
    if (!f.file->write_at(4, count, 4)) {
      engine_report(messages_, 703, {f.name, "count update"});
      return false;
    }
    f.count_dirty = false;
  }
  return true;
}

// --- Creating ----------------------------------------------------------------

DbResult DataFileTable::dbf_create(std::string_view given, const std::vector<FieldDefinition>& defs, bool keep) {
  std::size_t count = defs.size();
  // The 34 are the 32 fixed bytes, the 0x0D and the 0x1A. The limit allows 1022 fields: 32 x 1022
  // + 34 is 32738, while 1023 fields would need 32770.
  if (32 * count + 34 > static_cast<std::size_t>(kMaxHeaderLength)) {
    engine_report(messages_, 700, {"Too Many Fields", given});
    return DbResult::Failed;
  }
  std::string completed = name_complete(given, "DBF");
  if (count == 0) {
    engine_report(messages_, 700, {completed});
    return DbResult::Failed;
  }
  std::string path = host_path_of(completed);
  if (path.empty()) {
    engine_report(messages_, 700, {completed});
    return DbResult::Failed;
  }

  // Zero filling supplies the NUL padding of the names and the reserved bytes, which are not
  // written again below.
  std::vector<std::uint8_t> header(32 * count + 34, 0);
  bool memo = false;
  std::uint32_t record_length = 1;
  for (std::size_t k = 0; k < count; ++k) {
    const FieldDefinition& def = defs[k];
    std::uint8_t* d = header.data() + 32 * (k + 1);
    for (std::size_t i = 0; i < 10 && i < def.name.size(); ++i) {
      char c = upper(def.name[i]);
      // The name ends at the first character not allowed, so "unit price" becomes UNIT. Stopping
      // at 10 characters leaves byte 10 NUL.
      if (!name_character(c)) break;
      d[i] = static_cast<std::uint8_t>(c);
    }
    char type = upper(def.type);
    if (type != 'D' && type != 'L' && type != 'N' && type != 'M' && type != 'F') type = 'C';
    d[11] = static_cast<std::uint8_t>(type);
    int width = std::max(def.width, 1);
    int decimals = def.decimals;
    switch (type) {
      case 'L': width = 1; break;
      case 'D': width = 8; break;
      case 'M':
        width = 10;
        memo = true;
        break;
      case 'N':
      case 'F':
        width = std::clamp(width, 1, 19);
        if (width <= 2) {
          decimals = 0;
        } else if (decimals >= width - 1) {
          // Room is kept for one digit and the point: width 5 with 4 decimals is brought down to
          // 3, as in "9.999".
          decimals = width - 2;
        }
        break;
      // The cap is what the two width bytes of a character field can hold; the record length check
      // after the loop is stricter.
      default: width = std::min(width, 65535); break;
    }
    if (type == 'C') {
      format::put16(d + 16, static_cast<std::uint32_t>(width));
    } else {
      d[16] = static_cast<std::uint8_t>(width);
      d[17] = static_cast<std::uint8_t>(decimals);
    }
    record_length += static_cast<std::uint32_t>(width);
  }
  // Fields that add up past what a record may hold would make a file no one
  // can open; refuse it before anything is touched.
  if (record_length > kMaxRecordLength) {
    engine_report(messages_, 707);
    return DbResult::Failed;
  }

  // An open file of this name is dealt with only after the definitions have passed, so a bad
  // definition does not close it. Closing works on the current file, which is why the old one is
  // selected first.
  int same = find_same(completed, path);
  if (same >= 0) {
    if (keep) {
      engine_report(messages_, 700, {completed});
      return DbResult::Failed;
    }
    dbf_select(same);
    if (dbf_close() != DbResult::Done) return DbResult::Failed;
  }

  header[0] = memo ? 0x83 : 0x03;
  std::array<std::uint8_t, 3> date = today(clock_);
  std::copy(date.begin(), date.end(), header.begin() + 1);
  // Two fields give a header length of 97: the 0x0D stands at 96 as its last byte and the 0x1A at
  // 97, where the first record will go.
  format::put16(header.data() + 8, static_cast<std::uint32_t>(32 * (count + 1) + 1));
  format::put16(header.data() + 10, record_length);
  header[32 * (count + 1)] = 0x0D;
  header[32 * (count + 1) + 1] = 0x1A;

  std::unique_ptr<host::SharedFile> file =
      opener_(messages_, path, completed, keep ? OpenMode::CreateNew : OpenMode::CreateOver);
  if (!file) return DbResult::Failed;
  bool written = file->write_at(0, header.data(), header.size());
  // The file is closed even after a failed write, and a failed close counts as a failure too,
  // since it may be the first sign of lost data.
  bool closed = file->close();
  if (!written || !closed) {
    engine_report(messages_, 703, {completed});
    return DbResult::Failed;
  }
  return DbResult::Done;
}

// --- Closing -----------------------------------------------------------------

DbResult DataFileTable::dbf_close() {
  if (current_ < 0) {
    engine_report(messages_, 706);
    return DbResult::Failed;
  }
  return close_slot(current_);
}

// Failures are collected rather than returned, so the slot is freed whatever goes wrong. The order
// matters: indexes first, while their data file is still open, then pending records, the date, the
// sync, and only then the locks.
DbResult DataFileTable::close_slot(int slot) {
  bool failed = false;
  // Lets unlock_slot and the release functions work in exclusive mode, where they otherwise do
  // nothing. It has to be cleared again before the next file is used.
  closing_ = true;
  if (indexes_ != nullptr && indexes_->close_indexes(slot) != DbResult::Done) failed = true;
  if (!write_pending(pool_[slot])) failed = true;
  {
    DataFile& f = pool_[slot];
    // The header byte is locked so that reading the date and writing it back are one step to other
    // programs. The date only moves forward: one already on file that is equal or later is left
    // alone.
    if (lock_slot(slot, 0, true) != DbResult::Done) {
      failed = true;
    } else {
      std::array<std::uint8_t, 3> on_file{};
      if (f.file->read_at(1, on_file.data(), 3) != 3) {
        engine_report(messages_, 702, {f.name});
        failed = true;
      } else if (!f.look_only && date_value(on_file.data()) < date_value(f.last_update.data()) &&
                 !f.file->write_at(1, f.last_update.data(), 3)) {
        engine_report(messages_, 703, {f.name});
        failed = true;
      }
    }
  }
  if (!pool_[slot].file->sync()) {
    engine_report(messages_, 703, {pool_[slot].name});
    failed = true;
  }
  if (unlock_slot(slot, -1) != DbResult::Done) failed = true;
  closing_ = false;
  // The file is taken out before its slot is freed, so it can still be closed and its result
  // reported.
  std::unique_ptr<host::SharedFile> file = std::move(pool_[slot].file);
  int neighbour = pool_.free(slot);
  if (slot == anchor_) anchor_ = neighbour;
  // The newest open file becomes current, even when the closed one was not the newest; -1 when
  // none is left.
  current_ = anchor_;
  if (!file->close()) failed = true;
  return failed ? DbResult::Failed : DbResult::Done;
}

DbResult DataFileTable::dbf_flush() {
  DbResult result = DbResult::Done;
  for (int s = anchor_; s >= 0; s = pool_.prev(s)) {
    // Indexes and pending records are written before the sync, which would otherwise miss them. A
    // failure does not stop the loop, so the other files are still flushed.
    if (indexes_ != nullptr && indexes_->flush_indexes(s) != DbResult::Done) result = DbResult::Failed;
    if (!write_pending(pool_[s])) result = DbResult::Failed;
    if (!pool_[s].file->sync()) {
      engine_report(messages_, 703, {pool_[s].name});
      result = DbResult::Failed;
    }
  }
  return result;
}

DbResult DataFileTable::dbf_close_all() {
  // Every file is closed even when one of them fails: a failed close still
  // releases its entry, and the files behind it must not stay open.
  DbResult result = DbResult::Done;
  // The loop ends because close_slot frees the slot and moves anchor_ on even when it reports a
  // failure.
  while (anchor_ >= 0) {
    current_ = anchor_;
    if (close_slot(current_) != DbResult::Done) result = DbResult::Failed;
  }
  return result;
}

// --- Locks -------------------------------------------------------------------

DbResult DataFileTable::dbf_lock(std::int32_t n, bool wait) {
  if (current_ < 0) {
    engine_report(messages_, 706);
    return DbResult::Failed;
  }
  return lock_slot(current_, n, wait);
}

DbResult DataFileTable::lock(int slot, std::int32_t n, bool wait) {
  if (!is_open(slot)) {
    engine_report(messages_, 706);
    return DbResult::Failed;
  }
  return lock_slot(slot, n, wait);
}

// Lets go of the index locks of each open file, keep_slot included, but of record locks only in
// the other files. Header-byte and whole-file locks stay. In exclusive mode unlock_slot returns at
// once, so record locks are not touched.
void DataFileTable::give_way(int keep_slot) {
  for (int s = anchor_; s >= 0; s = pool_.prev(s)) {
    if (indexes_ != nullptr) indexes_->release_index_locks(s);
    if (s != keep_slot && pool_[s].locked_record != 0) unlock_slot(s, 1);
  }
}

// Waits go through give_way: a record or header wait never holds an index
// lock, so the index lock holders, who wait for nothing, always get on.
DbResult DataFileTable::lock_file_wide(int slot, std::int32_t n, bool wait) {
  if (n == 0) return lock_header(slot, wait);
  if (pool_[slot].lock_state == LockState::WholeFile) return DbResult::Done;
  // The file's other locks go first because the range covers the header byte and the records, and
  // lock_state can note only one file-wide lock. For a moment nothing is held, so another program
  // may change the file in between.
  if (unlock_slot(slot, -1) != DbResult::Done) return DbResult::Failed;
  return take_lock(slot, LOCK_BASE, kWholeFileLockLength, wait, -1);
}

DbResult DataFileTable::lock_waiting(int slot, std::uint64_t offset, std::uint64_t length, bool wait,
                                     std::int32_t what, host::LockStatus first) {
  auto let_go = [this, slot] { give_way(slot); };
  DbResult r = lock_within(pool_[slot], offset, length, wait, let_go, what, first);
  // The lock is noted only once it is held; after a refusal or failure the state still shows what
  // the file had before.
  if (r == DbResult::Done) note_lock(pool_[slot], what);
  return r;
}

DbResult DataFileTable::lock_within(DataFile& f, std::uint64_t offset, std::uint64_t length, bool wait,
                                    const GiveWay& give_way, std::int32_t what, host::LockStatus first) {
  DbResult r = lock_region_after(messages_, clock_, *f.file, offset, length, wait, give_way, wait_limit_.seconds,
                                 first);
  // The callback is told only when waiting was asked for; a refusal of a request that does not
  // wait is an ordinary answer.
  if (r == DbResult::Refused && wait && wait_limit_.refused) wait_limit_.refused(f.name, what);
  return r;
}

DbResult DataFileTable::dbf_unlock(int which) {
  if (current_ < 0) {
    engine_report(messages_, 706);
    return DbResult::Failed;
  }
  return unlock_slot(current_, which);
}

DbResult DataFileTable::unlock_slot(int slot, int which) {
  if (exclusive_ && !closing_) return DbResult::Done;  // held until the file closes
  // Index locks go before the data file's. If that fails, the data file's own locks are left in
  // place and the caller gets Failed.
  if (which == -1 && indexes_ != nullptr && indexes_->unlock_indexes(slot) != DbResult::Done) return DbResult::Failed;
  DataFile& f = pool_[slot];
  DbResult r = DbResult::Done;
  // One unlock covers the whole range, so the record lock is noted as gone with it. known_record
  // is cleared because the old-record buffer counts only under a lock. The state is reset even
  // when the unlock fails.
  if (f.lock_state == LockState::WholeFile && which == -1) {
    r = unlock_region(messages_, *f.file, LOCK_BASE, kWholeFileLockLength);
    f.lock_state = LockState::None;
    f.locked_record = 0;
    f.known_record = 0;
    return r;
  }
  // Every lock asked for is let go; one release failing is the answer even
  // when a later one succeeds.
  if (which == -1 || which == 0) r = release_header(f);
  // A positive value is not a record number here: whichever record lock the file holds is
  // released, which is why give_way can simply pass 1.
  if ((which == -1 || which > 0) && release_record(f) != DbResult::Done) r = DbResult::Failed;
  return r;
}

}  // namespace zolt::db
