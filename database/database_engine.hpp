// The database engine of one program: the table of open data files, the
// index side attached to it, the comparison mode that DBexact switches, the
// selection stack, and the operations behind the DB built-in functions in
// engine terms (plain values in, results, numbers and texts out). The
// built-in handlers move arguments and results over the ValueStack and turn
// the results into the language's numbers.
//
// DatabaseHandle: 1 + the slot of a data file, or 1 + the slot of an index;
// the two kinds are numbered independently, 0 names nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/data_file.hpp"
#include "format/dates.hpp"

namespace zolt::db {

// A rule's value: a text or a number, by the kind on top of the ValueStack.
struct DbValue {
  bool is_text = false;
  std::string_view text;
  double number = 0.0;
  static DbValue of(std::string_view s) { return {true, s, 0.0}; }
  static DbValue of(double x) { return {false, {}, x}; }
};

// What a range walk takes from each record it visits.
enum class RangeMeasure { FieldValue, NotEmpty };

class DatabaseEngine {
 public:
  static constexpr int kSelectionDepth = 50;

  // The engine over the host's files (or the files `opener` makes, for
  // data and index files alike), with its index side unless
  // `with_indexes` is off.
  DatabaseEngine(common::Messages& messages, host::FileSystem& fs, host::Clock& clock, FileOpener opener = nullptr,
                 bool with_indexes = true);
  ~DatabaseEngine();

  DataFileTable& files() { return files_; }
  const DataFileTable& files() const { return files_; }
  IndexHooks* indexes() { return indexes_.get(); }
  // Replaces the index side (null: data files without indexes).
  void attach_indexes(std::unique_ptr<IndexHooks> indexes);

  // The slot a handle names (handle - 1 as a signed 16-bit number).
  static int slot_of(std::uint16_t handle) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(handle - 1)); }

  // --- Selection stack (DBrseek, database fields on screens)
  // save_selection: 510 "Stack overflow" when 50 are saved already;
  // restore_selection: 509 "Stack underflow" when none is saved.
  void save_selection();
  void restore_selection();
  int saved_selections() const { return depth_; }

  // ZOLT_EXCLUSIVE=1: the program is the only one using its files (see
  // DataFileTable::set_exclusive). Set before any file is opened.
  void set_exclusive(bool on) { files_.set_exclusive(on); }

  // --- DBexact: true exact, false without regard to case.
  void set_exact(bool on);
  bool exact() const { return files_.compare_mode() == CompareMode::Exact; }

  // --- Opening, creating, closing. Handles are 0 on failure.
  std::uint16_t use_dbf(std::string_view file);
  std::uint16_t use_ndx(std::string_view file);
  std::uint16_t make_ndx(std::string_view file, std::string_view expression);
  // The operations below answer as the data file's operations they call
  // (database/data_file.hpp); where they refuse on their own it is said.
  // close_ndx: Failed after 710 without an index side.
  DbResult close_dbf();
  DbResult close_ndx(std::uint16_t handle);
  void close_all();
  // Makes everything written to the open files durable; Failed after 703.
  [[nodiscard]] DbResult flush();
  // DBmkdbf: Done when the file was created (it is left closed).
  DbResult make_dbf(std::string_view file, const std::vector<FieldDefinition>& definitions);

  // --- Selecting
  // DBseldbf: false after runtime error 513 when no such data file is open.
  bool select_dbf(std::uint16_t handle);
  // DBselndx: false, without a message, when the index is not one of the
  // current data file's.
  bool select_ndx(std::uint16_t handle);
  // DBreindex: Failed after 706 (handle 0 without a current data file) or
  // 710 (a handle that names no open index).
  DbResult reindex(std::uint16_t handle);

  // --- Positioning and seeking
  DbResult top();
  DbResult bottom();
  DbResult skip(std::int32_t k);
  // DBgo: record 0 is OutOfRange without reading anything.
  DbResult go(std::uint32_t n);
  // DBseek and DBrseek; a handle that names no open data file gives
  // NotFound without a message.
  SeekResult seek(const DbValue& value);
  SeekResult rseek(std::uint16_t handle, const DbValue& value);
  // DBlocate: whether a record whose field equals the value was found.
  bool locate(std::string_view field, const DbValue& value, std::uint32_t start, std::int16_t direction);

  // --- Records and fields
  DbResult append();
  // DBreplace of a value into a field of the current record; the record is
  // written at once (appended when there is no current record). True when
  // the field took the value.
  bool replace(std::string_view field, const DbValue& value, const format::DateFormat& format);
  double rnum(std::string_view field);
  std::string rstr(std::string_view field, const format::DateFormat& format);
  DbResult delete_record();
  DbResult recall_record();
  // DBdeleted: 1, 0, or 65535 without a data file (after 706).
  std::uint16_t deleted();
  DbResult pack();
  DbResult zap();
  std::uint32_t reccount();
  std::uint32_t recno();
  std::uint16_t count_fields();

  // --- Range walks (the statistics functions). `visit(value, times)` is
  // called for the records from `from` on in the current order, `times`
  // counting how often the value repeats; the walk visits to - from + 1
  // records in all, past the end with the blank record's value. False (and
  // nothing visited) for an unknown field or from > to.
  template <class Visit>
  bool walk_range(std::string_view field, std::uint32_t from, std::uint32_t to, RangeMeasure measure, Visit&& visit);
  // The number of records a range covers (after 0 became 1).
  static std::uint32_t range_count(std::uint32_t from, std::uint32_t to) {
    return (to == 0 ? 1 : to) - (from == 0 ? 1 : from) + 1;
  }

  // Looks a field up in the current data file; unknown: 736 with the name
  // between double quotes, and -1.
  FieldRef find_field(std::string_view field);

 private:
  // A field found: its reference and its descriptor (null, ref -1, when
  // there is no such field).
  struct FoundRef {
    FieldRef ref = -1;
    const FieldDescriptor* descriptor = nullptr;
  };
  // find_field with the field's descriptor: the names found lately first,
  // then the data file's own lookup.
  FoundRef find_descriptor(std::string_view field);
  // The place of a name found lately in the current file, null when it is
  // not there (find_descriptor's first step).
  const FoundRef* found_lately(std::string_view field, std::uint64_t& first, std::uint64_t& last,
                               std::uint64_t& asked) const;
  double rnum_of(FoundRef found);
  FoundRef find_descriptor_anew(std::string_view field, std::uint64_t first, std::uint64_t last,
                                std::uint64_t asked);
  double measure_of(FieldRef ref, RangeMeasure measure);
  bool walk_start(std::string_view field, std::uint32_t from, std::uint32_t to, FieldRef& ref);
  void reread_after_rebuild(int data_slot);

  // Names find_field resolved lately, by the name as it was asked (its
  // length and its first and last bytes, see name_words) and the file's
  // generation: a program asks for the same few fields again and again, and
  // a file's fields never change while it is open (the descriptor stays
  // where it is). Each name has one place, by its bytes; a name that comes
  // to a taken place takes it over.
  struct FoundField {
    std::uint64_t first = 0, last = 0;
    std::uint64_t asked = 0;  // the length, and the generation above bit 32
    FoundRef found;
  };

  common::Messages& messages_;
  DataFileTable files_;
  std::array<FoundField, 16> found_{};
  std::unique_ptr<IndexHooks> indexes_;
  std::array<int, kSelectionDepth> saved_{};
  int depth_ = 0;
};

template <class Visit>
bool DatabaseEngine::walk_range(std::string_view field, std::uint32_t from, std::uint32_t to, RangeMeasure measure,
                                Visit&& visit) {
  FieldRef ref = -1;
  if (!walk_start(field, from, to, ref)) return false;
  std::uint32_t n = range_count(from, to);
  files_.dbf_read(static_cast<std::int32_t>(from == 0 ? 1 : from));
  for (std::uint32_t i = 0; i < n; ++i) {
    visit(measure_of(ref, measure), std::uint64_t{1});
    DbResult r = files_.dbf_skip(1);
    if (r == DbResult::PastEnd || is_failure(r)) {
      // Past the end every further skip would read the last record and run
      // off again: the values left are all the blank buffer's, so they are
      // taken here without touching the file.
      if (i + 1 < n) visit(measure_of(ref, measure), std::uint64_t{n - i - 1});
      break;
    }
  }
  return true;
}

}  // namespace zolt::db
