/*
 * Carries out database operations by turning handles into slots and field names into references,
 * then calling the table of data files. Most work applies to the current data file, so a file has
 * to be opened or selected before records are read or written. Field lookups share a small cache
 * keyed by name and file generation, which makes repeated access cheap. The index side is
 * optional: it is owned here, while the table holds only a pointer to it. Operations that rebuild
 * an index read the current record again afterwards, because later writes store whatever the
 * record buffer holds.
 */
#include "database/database_engine.hpp"

#include <algorithm>
#include <cstring>

#include "common/messages.hpp"
#include "common/number_format.hpp"
#include "database/engine_messages.hpp"
#include "database/index.hpp"

namespace zolt::db {
namespace {

// A number in exactly `width` characters: right-aligned, asterisks when it
// does not fit; wider than the formatter reaches, blanks in front.
std::string number_image(double value, int width, int decimals) {
  // The formatter is never asked for more than kFormatMax characters. A width of kFormatMax + 3
  // gets three blanks in front, so the result still has exactly width characters.
  int inner = std::min(width, common::kFormatMax);
  common::NumberText t = common::format_number(value, inner, decimals);
  std::string s(static_cast<std::size_t>(width - inner), ' ');
  s.append(t.view());
  return s;
}

// A name of 1 to 16 bytes as two words that, with its length, tell it
// from every other: its first and last eight bytes (four below eight, and
// the first, middle and last byte below four; they overlap). False for a
// longer or empty name.
[[gnu::always_inline]] inline bool name_words(std::string_view name, std::uint64_t& first, std::uint64_t& last) {
  const char* p = name.data();
  const std::size_t n = name.size();
  if (n == 0 || n > 16) return false;
  // The first, middle and last byte cover every byte of names this short. "ID" yields I, D, D, and
  // only the length in the caller's key tells it from "IDD".
  if (n < 4) {
    first = static_cast<std::uint8_t>(p[0]) | static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[n / 2])) << 8 |
            static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[n - 1])) << 16;
    last = 0;
  } else if (n < 8) {
    // Two overlapping reads cover 4 to 7 bytes without reading past the name: "NAME1" gives "NAME"
    // and "AME1".
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    first = a;
    last = b;
  } else {
    // The same overlap for 8 to 16 bytes: "CUSTOMER_NO" gives "CUSTOMER" and "TOMER_NO".
    std::memcpy(&first, p, 8);
    std::memcpy(&last, p + n - 8, 8);
  }
  return true;
}

// The place of a name among the names found lately (16 of them).
std::size_t found_place(std::uint64_t first, std::uint64_t asked) { return ((first ^ asked) * 0x9E3779B97F4A7C15u) >> 60; }

}  // namespace

// The table gets a copy of opener, since the body still needs it for the index side and only there
// moves it away. Without indexes, indexes_ stays null, and the index operations test for that.
DatabaseEngine::DatabaseEngine(common::Messages& messages, host::FileSystem& fs, host::Clock& clock, FileOpener opener,
                               bool with_indexes)
    : messages_(messages), files_(messages, fs, clock, opener) {
  if (with_indexes) attach_indexes(std::make_unique<IndexTable>(files_, std::move(opener)));
}

// indexes_ is declared after files_ and so is destroyed before it. Detaching first keeps the table
// from holding a pointer to a destroyed index side while it is itself destroyed.
DatabaseEngine::~DatabaseEngine() { files_.attach_indexes(nullptr); }

void DatabaseEngine::attach_indexes(std::unique_ptr<IndexHooks> indexes) {
  indexes_ = std::move(indexes);
  // The table receives a plain pointer, so it must be told of each change of owner. Null detaches
  // the index side.
  files_.attach_indexes(indexes_.get());
}

void DatabaseEngine::save_selection() {
  if (depth_ >= kSelectionDepth) {
    messages_.raise_runtime_error(common::RuntimeError::StackOverflow);
    return;
  }
  // The slot is saved as it is, also when it is negative because no file is current.
  saved_[static_cast<std::size_t>(depth_++)] = files_.current();
}

void DatabaseEngine::restore_selection() {
  if (depth_ == 0) {
    messages_.raise_runtime_error(common::RuntimeError::StackUnderflow);
    return;
  }
  files_.dbf_select(saved_[static_cast<std::size_t>(--depth_)]);
}

// The mode lives in the table, and locate reads it from there for its comparisons.
void DatabaseEngine::set_exact(bool on) { files_.set_compare_mode(on ? CompareMode::Exact : CompareMode::IgnoreCase); }

[[gnu::always_inline]] inline const DatabaseEngine::FoundRef* DatabaseEngine::found_lately(
    std::string_view field, std::uint64_t& first, std::uint64_t& last, std::uint64_t& asked) const {
  // Each file opened has a generation of its own: it tells the file and its
  // slot at once.
  asked = field.size() | std::uint64_t{files_.current_generation()} << 32;
  if (!name_words(field, first, last)) return nullptr;
  // The hash keeps the top four bits of a product, so the place is 0 to 15 and fits the 16 entries
  // of found_. Changing the size of one means changing the other.
  const FoundField& place = found_[found_place(first, asked)];
  // Different names can share a place, so the whole key is compared. An unused entry has a length
  // of 0 and cannot match, because name_words turns empty names away.
  return place.first == first && place.last == last && place.asked == asked ? &place.found : nullptr;
}

[[gnu::always_inline]] inline DatabaseEngine::FoundRef DatabaseEngine::find_descriptor(std::string_view field) {
  std::uint64_t first = 0, last = 0, asked = 0;
  // The key is made from the bytes as asked, so "name" and "NAME" are cached separately. On a miss
  // the words already computed are passed on for storing the answer.
  if (const FoundRef* found = found_lately(field, first, last, asked)) return *found;
  return find_descriptor_anew(field, first, last, asked);
}

DatabaseEngine::FoundRef DatabaseEngine::find_descriptor_anew(std::string_view field, std::uint64_t first,
                                                              std::uint64_t last, std::uint64_t asked) {
  FieldRef ref = files_.field_find(field);
  const FieldDescriptor* d = ref < 0 ? nullptr : files_.field(ref);
  if (d == nullptr) {
    std::string shown(field.substr(0, std::min<std::size_t>(field.size(), 64)));
    for (char& c : shown) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    engine_report(messages_, 736, {"\"", shown, "\""});
    // An unknown name is not cached, so asking again looks it up again and reports 736 again.
    return {};
  }
  // A name of more than 16 bytes (no words) has no place.
  if (field.size() <= 16) found_[found_place(first, asked)] = {first, last, asked, {ref, d}};
  return {ref, d};
}

FieldRef DatabaseEngine::find_field(std::string_view field) { return find_descriptor(field).ref; }

// --- Opening, creating, closing ----------------------------------------------

std::uint16_t DatabaseEngine::use_dbf(std::string_view file) {
  int slot = files_.dbf_open(file);
  if (slot < 0) return 0;
  // A file that was open already becomes current too, as a fresh open does:
  // the calls without a handle that follow mean the file just named.
  files_.dbf_select(slot);
  // The result is not looked at: a file whose first record cannot be read still gets its handle.
  files_.dbf_top();
  return static_cast<std::uint16_t>(slot + 1);
}

std::uint16_t DatabaseEngine::use_ndx(std::string_view file) {
  if (indexes_ == nullptr || files_.current() < 0) return 0;
  return static_cast<std::uint16_t>(indexes_->ndx_open(file) + 1);
}

std::uint16_t DatabaseEngine::make_ndx(std::string_view file, std::string_view expression) {
  if (indexes_ == nullptr) return 0;
  // Noted before the index is created, so that the reread goes to the file that was current when
  // the call began.
  int data = files_.current();
  int slot = indexes_->ndx_create(file, expression, false, false);
  if (slot >= 0) reread_after_rebuild(data);
  return static_cast<std::uint16_t>(slot + 1);
}

void DatabaseEngine::reread_after_rebuild(int data_slot) {
  // A rebuild leaves the record buffer blank; read the current record again
  // so that a later write cannot store the blank buffer over it.
  if (!files_.is_open(data_slot)) return;
  std::int32_t n = files_.recno(data_slot);
  // No record is current, so there is nothing to read back.
  if (n <= 0) return;
  // dbf_read works on the current file, so the data file is selected for the read and the earlier
  // selection is put back afterwards.
  int before = files_.dbf_select(data_slot);
  files_.dbf_read(n);
  files_.dbf_select(before);
}

DbResult DatabaseEngine::close_dbf() { return files_.dbf_close(); }

DbResult DatabaseEngine::close_ndx(std::uint16_t handle) {
  if (indexes_ == nullptr) {
    engine_report(messages_, 710);
    return DbResult::Failed;
  }
  return indexes_->ndx_close(slot_of(handle));
}

void DatabaseEngine::close_all() { files_.dbf_close_all(); }

DbResult DatabaseEngine::make_dbf(std::string_view file, const std::vector<FieldDefinition>& definitions) {
  return files_.dbf_create(file, definitions, false);
}

DbResult DatabaseEngine::flush() { return files_.dbf_flush(); }

// --- Selecting ---------------------------------------------------------------

bool DatabaseEngine::select_dbf(std::uint16_t handle) {
  // Handle 0 becomes slot -1: 0 - 1 wraps to 65535, which is -1 as a signed 16-bit number.
  int slot = slot_of(handle);
  if (!files_.dbf_is_open(slot)) {
    messages_.raise_runtime_error(common::RuntimeError::InvalidHandle);
    return false;
  }
  files_.dbf_select(slot);
  return true;
}

bool DatabaseEngine::select_ndx(std::uint16_t handle) {
  int slot = slot_of(handle);
  // The test for a current file has to come before the comparison. A slot without an open index
  // has a negative owner, which could otherwise equal the negative number that means no current
  // file.
  if (indexes_ == nullptr || files_.current() < 0 || indexes_->owner(slot) != files_.current()) return false;
  indexes_->ndx_select(slot);
  return true;
}

DbResult DatabaseEngine::reindex(std::uint16_t handle) {
  int data = files_.current();
  if (handle == 0) {
    if (data < 0) {
      engine_report(messages_, 706);
      return DbResult::Failed;
    }
    if (indexes_ == nullptr) return DbResult::Done;  // no index to rebuild
    DbResult r = indexes_->ndx_reindex(-1);
    reread_after_rebuild(data);
    return r;
  }
  int slot = slot_of(handle);
  if (indexes_ == nullptr || indexes_->owner(slot) < 0) {
    engine_report(messages_, 710);
    return DbResult::Failed;
  }
  // The index may belong to a file other than the current one, so the reread is aimed at its
  // owner. It runs whatever the rebuild returned.
  data = indexes_->owner(slot);
  DbResult r = indexes_->ndx_reindex(slot);
  reread_after_rebuild(data);
  return r;
}

// --- Positioning and seeking -------------------------------------------------

DbResult DatabaseEngine::top() { return files_.dbf_top(); }
DbResult DatabaseEngine::bottom() { return files_.dbf_bottom(); }
DbResult DatabaseEngine::skip(std::int32_t k) { return files_.dbf_skip(k); }

DbResult DatabaseEngine::go(std::uint32_t n) {
  if (n == 0) return DbResult::OutOfRange;
  return files_.dbf_read(static_cast<std::int32_t>(n));
}

SeekResult DatabaseEngine::seek(const DbValue& value) {
  SeekValue v{value.is_text, value.text, value.number};
  return files_.dbf_seek(v);
}

SeekResult DatabaseEngine::rseek(std::uint16_t handle, const DbValue& value) {
  int slot = slot_of(handle);
  // Tested before the selection is saved, so a handle without an open file leaves the stack and
  // the current file alone.
  if (!files_.dbf_is_open(slot)) return SeekResult::NotFound;
  save_selection();
  files_.dbf_select(slot);
  SeekResult r = seek(value);
  restore_selection();
  return r;
}

// Turns the value into the bytes the field would hold, then compares them record by record, from
// start on in the current order. The search stops on the matching record, which stays current.
bool DatabaseEngine::locate(std::string_view field, const DbValue& value, std::uint32_t start,
                            std::int16_t direction) {
  FieldRef ref = find_field(field);
  if (ref < 0) return false;
  char type = files_.field_type(ref);
  int w = files_.field_width(ref);
  std::string image;
  switch (type) {
    case 'C':
      if (value.is_text) {
        image.assign(static_cast<std::size_t>(w), ' ');
        // Text is padded or cut to the field's width. In a field of 4, "AB" becomes "AB" and two
        // blanks, and "ABCDEF" becomes "ABCD".
        std::memcpy(image.data(), value.text.data(), std::min(value.text.size(), image.size()));
      } else {
        image = number_image(value.number, w, 0);
        // Asterisks mean the number does not fit. Searching for them could match a field that is
        // itself filled with asterisks.
        if (!image.empty() && image[0] == '*') return false;
      }
      break;
    case 'N':
    case 'F': {
      double x = value.number;
      if (value.is_text) {
        std::size_t used = 0;
        x = common::read_decimal(value.text, &used);
        // Text without a readable number ends the search here; otherwise it would look for 0.
        if (used == 0) return false;
      }
      // The field's own decimals are used because bytes are compared, not numbers: 12.5 in width 8
      // with 2 decimals becomes three blanks and "12.50".
      image = number_image(x, w, files_.field_decimals(ref));
      if (!image.empty() && image[0] == '*') return false;
      break;
    }
    default: return false;
  }

  int step = direction < 0 ? -1 : 1;
  std::int32_t first = static_cast<std::int32_t>(start);
  // A start of 0 means record 1, as does one above 2147483647, which turns negative in the cast.
  if (first <= 0) first = 1;
  // A comparison counts only while the buffer holds a record: a read or a
  // skip that ran off leaves it blank, and a blank search image must not
  // "find" that.
  bool holds = files_.dbf_read(first) == DbResult::Done;
  // The field pointer is fetched anew on each call, so the comparison uses the buffer as the
  // latest read or skip left it.
  auto matches = [&] {
    const std::uint8_t* p = files_.field_ptr(ref);
    return holds && p != nullptr &&
           compare_bytes(p, reinterpret_cast<const std::uint8_t*>(image.data()), image.size(),
                         files_.compare_mode()) == 0;
  };
  while (!matches()) {
    DbResult r = files_.dbf_skip(step);
    if (r != DbResult::Done) {
      // After OutOfRange the buffer is taken to hold a record still, and the final comparison
      // below counts. After any other result that ended the loop it cannot match.
      holds = r == DbResult::OutOfRange;
      break;
    }
  }
  return matches();
}

// --- Records and fields --------------------------------------------------------

DbResult DatabaseEngine::append() {
  // Blanking comes first, because the write stores the buffer and the new record would otherwise
  // repeat the current one's contents.
  if (std::uint8_t* p = files_.current_record_buffer()) {
    std::memset(p, ' ', static_cast<std::size_t>(files_.current_record_length()));
  }
  return files_.dbf_write(0);
}

bool DatabaseEngine::replace(std::string_view field, const DbValue& value, const format::DateFormat& format) {
  const auto [ref, d] = find_descriptor(field);
  if (d == nullptr) return false;
  // This start value lets an unknown field type pass the write test below, although the result is
  // still false.
  AssignResult assigned = AssignResult::TakesNoValue;
  switch (d->type) {
    case 'C':
      // A number goes into a text field right-aligned without decimals: 7 in width 4 becomes three
      // blanks and "7".
      assigned = value.is_text ? files_.field_assign(ref, *d, value.text)
                               : files_.field_assign(ref, *d, number_image(value.number, d->width, 0));
      break;
    case 'D': {
      // Text is read in the order the format gives, while a number is taken as a Julian day
      // already. Both end as the same eight characters.
      double julian = value.is_text ? format::parse_date(value.text, format.order) : value.number;
      char date[8];
      format::julian_to_date(date, julian);
      assigned = files_.field_assign(ref, *d, std::string_view(date, 8));
      break;
    }
    case 'N':
    case 'F':
      assigned = files_.field_assign(ref, *d, value.is_text ? common::read_decimal(value.text) : value.number);
      break;
    case 'L': {
      bool yes = false;
      if (value.is_text) {
        // Only the first character counts: "yes" stores Y, while "1" and empty text store N.
        char c = value.text.empty() ? '\0' : value.text[0];
        yes = c == 'T' || c == 'Y' || c == 't' || c == 'y';
      } else {
        yes = value.number != 0.0;
      }
      assigned = files_.field_assign(ref, *d, yes ? std::string_view("Y") : std::string_view("N"));
      break;
    }
    default: engine_report(messages_, 737, {"[2]"}); break;
  }
  bool result = assigned == AssignResult::Stored;
  // A value the field refused (an invalid date, a number too wide) leaves
  // the buffer blank or starred; writing that over the record on file would
  // lose what it held. A new record (no current one) is still appended.
  std::int32_t n = files_.dbf_recno();
  // Record number 0 makes dbf_write append. A refused value on record 5 writes nothing; with no
  // current record, a record is appended and the result is still false.
  if (assigned == AssignResult::Stored || assigned == AssignResult::TakesNoValue || n == 0) files_.dbf_write(n);
  return result;
}

double DatabaseEngine::rnum(std::string_view field) {
  // The most common case by far, in line: a number field (asked again).
  const auto [ref, d] = find_descriptor(field);
  if (d != nullptr && d->type == 'N') return files_.field_value(ref, *d);
  // The descriptor already found is handed on, so the other types need no second lookup.
  return rnum_of({ref, d});
}

double DatabaseEngine::rnum_of(FoundRef found) {
  const auto [ref, d] = found;
  if (d == nullptr) return 0.0;
  switch (d->type) {
    case 'C': return common::read_decimal(files_.field_str(ref));
    case 'D': {
      double julian = 0.0;
      // A blank or unreadable date counts as 0, as an unknown field does.
      return format::date_to_julian(files_.field_str(ref), julian) == 0 ? julian : 0.0;
    }
    case 'N':
    case 'F': return files_.field_value(ref, *d);
    case 'L': return files_.field_logical(ref) == 1 ? 1.0 : 0.0;
    default: return 0.0;
  }
}

std::string DatabaseEngine::rstr(std::string_view field, const format::DateFormat& format) {
  FieldRef ref = find_field(field);
  if (ref < 0) return {};
  switch (files_.field_type(ref)) {
    case 'C': return std::string(common::trim_blanks(files_.field_str(ref), false));
    case 'D': {
      double julian = 0.0;
      // Set back to 0 so that the value formatted does not depend on what a failed conversion left
      // behind.
      if (format::date_to_julian(files_.field_str(ref), julian) != 0) julian = 0.0;
      return std::string(format_date(static_cast<std::uint32_t>(julian), format).view());
    }
    case 'N':
    case 'F': return std::string(common::trim_blanks(files_.field_str(ref), true));
    // Any answer other than 1 reads as "N", matching the 0 that rnum gives.
    case 'L': return files_.field_logical(ref) == 1 ? "Y" : "N";
    default: return {};
  }
}

DbResult DatabaseEngine::delete_record() { return files_.dbf_delete(files_.dbf_recno()); }
DbResult DatabaseEngine::recall_record() { return files_.dbf_recall(files_.dbf_recno()); }
std::uint16_t DatabaseEngine::deleted() { return static_cast<std::uint16_t>(files_.dbf_deleted()); }
DbResult DatabaseEngine::pack() { return files_.dbf_pack(); }
// The range from 1 to the record count covers the whole file.
DbResult DatabaseEngine::zap() { return files_.dbf_zap(1, files_.dbf_reccount()); }
std::uint32_t DatabaseEngine::reccount() { return static_cast<std::uint32_t>(files_.dbf_reccount()); }
std::uint32_t DatabaseEngine::recno() { return static_cast<std::uint32_t>(files_.dbf_recno()); }

std::uint16_t DatabaseEngine::count_fields() {
  int n = files_.field_count_current();
  // A negative count, the answer without a usable file, becomes 0 rather than wrapping to a large
  // unsigned number.
  return n < 0 ? 0 : static_cast<std::uint16_t>(n);
}

// --- Range walks ---------------------------------------------------------------

bool DatabaseEngine::walk_start(std::string_view field, std::uint32_t from, std::uint32_t to, FieldRef& ref) {
  ref = find_field(field);
  // The limits are compared as given, before range_count turns 0 into 1. So 0 to 0 passes and
  // covers one record, while 1 to 0 is refused.
  return ref >= 0 && from <= to;
}

// NotEmpty yields 1 or 0, so adding up the results counts the filled fields. Blank text and the
// number 0 count as empty, and types other than C, N and F give 0 whatever they hold.
double DatabaseEngine::measure_of(FieldRef ref, RangeMeasure measure) {
  if (measure == RangeMeasure::FieldValue) return files_.field_value(ref);
  switch (files_.field_type(ref)) {
    case 'C': return common::trim_blanks(files_.field_str(ref), false).empty() ? 0.0 : 1.0;
    case 'N':
    case 'F': return files_.field_value(ref) != 0.0 ? 1.0 : 0.0;
    default: return 0.0;
  }
}

}  // namespace zolt::db
