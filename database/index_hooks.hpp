// Where data files and index files meet. The data-file side (the table of
// open data files, database/data_file.hpp) keeps every open index in step
// through IndexHooks, which the index side implements; the index side
// (index files and key expressions) reaches records, fields, locks and the
// engine's settings through DataFileAccess, which the data-file side
// implements. Both speak in slots: data-file slots of the DataFileTable and
// index slots of the index table, so a DatabaseHandle is slot + 1 of either.
//
// Results are the outcomes of database/db_result.hpp (DbResult, IndexSeek,
// EntryFind, IndexEnd, KeyAdd, KeyRemove) where the declaration names one;
// the others are slots, counts and record numbers, as each one says.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "database/db_result.hpp"
#include "database/engine_compare.hpp"
#include "database/field_ref.hpp"

namespace zolt::host {
class Clock;
class FileSystem;
}  // namespace zolt::host

namespace zolt::common {
class Messages;
}

namespace zolt::db {

struct WaitLimit;

// A key as an index stores it: a character key is exactly the index's key
// length in bytes (a value of another length is padded with blanks or
// cut); a numeric or date key is the 8 bytes of a double, little-endian
// (a date as its julian day number, an empty date BLANK_DATE). Only the
// first `length` bytes mean anything: a key is made on every write, and
// the bytes behind it are left as they are (not even set at first).
struct IndexKey {
  static constexpr int kMaxLength = 100;
  std::array<std::uint8_t, kMaxLength> bytes;
  int length = 0;
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length)}; }
};

// A search value as a rule gives it to DBseek: a text or a number.
struct SeekValue {
  bool is_text = true;
  std::string_view text;
  double number = 0.0;
};

// What the index side may ask of the open data files. Slots name entries of
// the DataFileTable; a slot that holds no open file gives the null answer
// (-1, 0, null or an empty name).
class DataFileAccess {
 public:
  virtual ~DataFileAccess() = default;

  virtual common::Messages& messages() = 0;
  // DOS names of index files become host paths through it.
  virtual host::FileSystem& file_system() = 0;
  // The program clock (DATE() and TIME() read its now(); lock waits use
  // its sleep_to_next_second()).
  virtual host::Clock& clock() = 0;
  // The engine's comparison mode as DBexact last set it.
  virtual CompareMode compare_mode() const = 0;
  // Exclusive mode (see DataFileTable::set_exclusive).
  virtual bool exclusive() const { return false; }
  // The file of `slot` was opened only to look (see OpenFor::Look): its
  // indexes are read, never written or rebuilt.
  virtual bool look_only(int /*slot*/) const { return false; }
  // The bound on lock waits (see WaitLimit in engine_locks.hpp); null when
  // waits have none.
  virtual const WaitLimit* wait_limit() const { return nullptr; }

  // --- The open data files
  // The current data file, -1 when none.
  virtual int current() const = 0;
  // dbf_select: makes `slot` current when it is open; returns the slot that
  // was current before either way.
  virtual int select(int slot) = 0;
  virtual bool is_open(int slot) const = 0;
  // The newest open file (the anchor) and, from any open file, the next
  // older one: the order in which buffer stealing goes round the files.
  virtual int newest() const = 0;
  virtual int older(int slot) const = 0;
  // Changes whenever a slot is given to another open file, so a key
  // expression can tell that an aliased file it bound is gone.
  virtual std::uint32_t generation(int slot) const = 0;
  // The completed DOS name (upper case, with its extension) of an open file.
  virtual const std::string& name(int slot) const = 0;
  // The open data file whose completed name equals `completed_name` in the
  // comparison mode, -1 when none.
  virtual int find_open(std::string_view completed_name) const = 0;

  // --- Fields
  // -1 when the slot holds no open file.
  virtual int field_count(int slot) const = 0;
  // field_find on the file of `slot` (at most 10 characters, case ignored):
  // the FieldRef, or -1.
  virtual FieldRef field_find(int slot, std::string_view name) const = 0;
  // The descriptor a FieldRef names; null when the ref is invalid.
  virtual const FieldDescriptor* field(FieldRef ref) const = 0;

  // --- Records
  virtual int record_length(int slot) const = 0;
  // The current record buffer (record-length bytes, then a NUL) and the
  // old-record buffer directly in front of it, so both together hold two
  // adjacent records. Null when the slot is not open.
  virtual std::uint8_t* record_buffer(int slot) = 0;
  virtual std::uint8_t* old_buffer(int slot) = 0;
  // Fills both buffers with blanks.
  virtual void blank_buffers(int slot) = 0;
  // dbf_recno and dbf_reccount of the file of `slot` (-1 when not open).
  virtual std::int32_t recno(int slot) const = 0;
  virtual std::int32_t reccount(int slot) = 0;
  // Reads `count` whole records from record `first` on into `target`
  // (count x record length bytes), with no record lock: the number of whole
  // records read (fewer at the end of the file), or -1 after 702 "reading
  // from file" with the file's name, "Record: " and the record number.
  virtual int read_records(int slot, std::int32_t first, int count, std::uint8_t* target) = 0;
  // dbf_lock on the file of `slot`: record n, 0 the header byte, -1 the
  // whole file (which first releases every lock of the file, its indexes'
  // included); Done, Failed, or Refused busy when not waiting.
  virtual DbResult lock(int slot, std::int32_t n, bool wait) = 0;
  // Before a program waits for a lock: releases every index lock it holds
  // (their changes written first) and the record locks of the open files
  // other than `keep_slot`, so that no other program waits on it in turn.
  virtual void give_way(int keep_slot) = 0;
};

// What a data file needs of the open index files. Index slots are the
// indexes' entries in the index table; the DB functions hand them in as
// handle - 1, so every operation checks its slot (an invalid one gives the
// operation's failure).
class IndexHooks {
 public:
  virtual ~IndexHooks() = default;

  // --- The index table, as the DB functions use it
  // ndx_open: the index for the current data file, which becomes its
  // selected index; a name already open gives that slot and changes
  // nothing. The slot, or -1 after a message.
  virtual int ndx_open(std::string_view name) = 0;
  // ndx_create: builds the index from every record of the current data file
  // and selects it; the slot, or -1 after a message.
  virtual int ndx_create(std::string_view name, std::string_view expression, bool unique, bool keep) = 0;
  // ndx_close: Done, or 710 "closing index file" and Failed (an invalid
  // slot too).
  virtual DbResult ndx_close(int slot) = 0;
  // ndx_select: `slot` becomes the selected index of the current data file
  // when it is one of its indexes; -1 deselects.
  virtual void ndx_select(int slot) = 0;
  // ndx_reindex: rebuilds index `slot` (whichever file it belongs to), or
  // with -1 every index of the current data file. The data file stays
  // locked as a whole and its record buffers are left blank. Done or
  // Failed.
  virtual DbResult ndx_reindex(int slot) = 0;
  // The data-file slot an index belongs to, -1 when the slot is not open.
  virtual int owner(int slot) const = 0;

  // --- The indexes of one data file
  // Its newest index, then each next older one; -1 ends the list.
  virtual int first_index(int data_slot) const = 0;
  virtual int next_index(int slot) const = 0;
  // The index that orders the file, -1 for record order.
  virtual int selected_index(int data_slot) const = 0;
  // Closes every index of the file (the file is being closed): Done or
  // Failed.
  virtual DbResult close_indexes(int data_slot) = 0;
  // Releases the lock of every index of the file (written back first):
  // Done or Failed.
  virtual DbResult unlock_indexes(int data_slot) = 0;
  // Writes every index of the file back and makes it durable: Done or
  // Failed.
  virtual DbResult flush_indexes(int /*data_slot*/) { return DbResult::Done; }
  // Releases the locks the file's indexes hold at this moment (written back
  // first), leaving those that hold none untouched.
  virtual void release_index_locks(int /*data_slot*/) {}
  // Rebuilds every index of the file from its records (after pack and zap;
  // the file is locked as a whole already): Done or Failed.
  virtual DbResult rebuild_indexes(int data_slot) = 0;

  // --- One index
  virtual const std::string& index_name(int slot) const = 0;
  virtual bool is_unique(int slot) const = 0;
  // 'C', 'N' or 'D', as the key expression produced it.
  virtual char key_type(int slot) const = 0;
  // The key of the record held in `record` (a record image of the index's
  // data file, e.g. its record buffer or its old-record buffer). False
  // after a message.
  virtual bool eval_key(int slot, const std::uint8_t* record, IndexKey& key) = 0;
  // True when index `slot` is known to give both record images the same
  // key without evaluating it (a key that is one text field of the file:
  // the field's bytes are the same); false says nothing.
  virtual bool same_key(int /*slot*/, const std::uint8_t* /*a*/, const std::uint8_t* /*b*/) { return false; }
  // ndx_seek for a rule's value, converted by the key type (a date index
  // reads a text as YYYYMMDD, 723 "Illegal date" when it is not one, and a
  // number as a day number; a numeric index reads a text as a number; a
  // character index refuses a number with Failed and no message); see
  // IndexSeek; `record` is current_record(slot) after Exact and Longer, 0
  // otherwise.
  virtual IndexSeek seek(int slot, const SeekValue& value, std::int32_t& record) = 0;
  // ndx_find_entry for the entry (key, record); see EntryFind.
  virtual EntryFind find_entry(int slot, const IndexKey& key, std::int32_t record) = 0;
  // ndx_add_key: Added; NotUnique refused (a unique index holds the key);
  // Present the entry exists already; Failed.
  virtual KeyAdd add_key(int slot, const IndexKey& key, std::int32_t record) = 0;
  // The key of a record just appended, which its next write may well
  // replace: as add_key, but the index may hold the entry back until it is
  // next used otherwise, so that removing it again costs no change of the
  // tree. The position afterwards is on no entry of the record.
  virtual KeyAdd add_appended_key(int slot, const IndexKey& key, std::int32_t record) {
    return add_key(slot, key, record);
  }
  // ndx_remove_key: Removed; NoSuchEntry; Failed.
  virtual KeyRemove remove_key(int slot, const IndexKey& key, std::int32_t record) = 0;
  // ndx_top, ndx_bottom: Positioned; Empty the index holds no key; Failed.
  virtual IndexEnd top(int slot) = 0;
  virtual IndexEnd bottom(int slot) = 0;
  // ndx_skip: the number of entries moved, with the sign of n; -n on a
  // failure.
  virtual std::int32_t skip(int slot, std::int32_t n) = 0;
  // The record number of the entry at the current position, 0 when the
  // position is on no entry (none yet, or past the end).
  virtual std::int32_t current_record(int slot) = 0;
  // ndx_lock: Done, Failed, or Refused busy when not waiting.
  virtual DbResult lock(int slot, bool wait) = 0;
  // Before a record of the index's file is written: the index locked and
  // marked as changing, so that a program stopped between the record and
  // its keys leaves an index the next program knows to rebuild. Done or
  // Failed.
  virtual DbResult begin_change(int /*slot*/) { return DbResult::Done; }
  // Whether the lock and the mark of begin_change are still held (a wait
  // for another index's lock may have let them go).
  virtual bool change_ready(int /*slot*/) { return true; }

  // --- Over the indexes of one data file, from `first_index` (as
  // first_index gave it) on: asked on every write, so in one call.
  // Whether any of them is unique.
  virtual bool any_unique(int first_index) const {
    for (int x = first_index; x >= 0; x = next_index(x)) {
      if (is_unique(x)) return true;
    }
    return false;
  }
  // Whether change_ready holds for every one of them.
  virtual bool all_change_ready(int first_index) {
    for (int x = first_index; x >= 0; x = next_index(x)) {
      if (!change_ready(x)) return false;
    }
    return true;
  }
};

// The index side over the data files; defined by the index files' module.
std::unique_ptr<IndexHooks> make_index_hooks(DataFileAccess& files);

}  // namespace zolt::db
