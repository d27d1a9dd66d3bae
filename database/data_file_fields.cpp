// Fields of the open data files: lookup by name, the descriptors, reading a
// field's bytes as text, number or truth, and field_assign, which stores a
// value into the record buffer in the field's stored form.
#include <algorithm>
#include <cstring>

#include "common/number_format.hpp"
#include "database/conversions.hpp"
#include "database/data_file.hpp"
#include "format/dates.hpp"

namespace zolt::db {
namespace {

// Only ASCII a to z change; accented and other high bytes pass through as they are, whatever the
// locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool true_letter(std::uint8_t c) { return c == 'Y' || c == 'y' || c == 'T' || c == 't' || c == '1'; }

}  // namespace

int DataFileTable::field_count(int slot) const {
  return is_open(slot) ? static_cast<int>(pool_[slot].fields.size()) : -1;
}

// Case is ignored and the first match in descriptor order wins. The wanted name ends at its first
// blank or NUL, so "qty x" finds QTY, and characters past the tenth are not compared.
FieldRef DataFileTable::field_find(int slot, std::string_view name) const {
  if (!is_open(slot)) return -1;
  // The name in capitals: at most 10 characters, up to a blank or a NUL.
  std::array<char, 10> wanted{};
  std::size_t n = 0;
  for (; n < name.size() && n < 10; ++n) {
    if (name[n] == ' ' || name[n] == '\0') break;
    wanted[n] = upper(name[n]);
  }
  // An empty name, or one starting with a blank, must stop here: with nothing to compare, it would
  // match a descriptor whose stored name is blank.
  if (n == 0) return -1;
  const std::vector<FieldDescriptor>& fields = pool_[slot].fields;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const std::array<char, 11>& stored = fields[k].name;
    bool equal = true;
    for (std::size_t i = 0; i < n && equal; ++i) equal = upper(stored[i]) == wanted[i];
    // The stored name must end where the wanted one does, or "NA" would find NAME. Ten matched
    // characters fill the longest name, so no end is looked for.
    if (equal && (n == 10 || stored[n] == ' ' || stored[n] == '\0')) return make_field_ref(slot, static_cast<int>(k));
  }
  return -1;
}

// The checked way to a descriptor for the public accessors; null means a closed slot or a number
// out of range. The pointer leads into the slot's own list, so it must not be kept once that list
// changes.
const FieldDescriptor* DataFileTable::field(FieldRef ref) const {
  int slot = field_ref_slot(ref), k = field_ref_number(ref);
  if (!is_open(slot) || k < 0 || k >= static_cast<int>(pool_[slot].fields.size())) return nullptr;
  return &pool_[slot].fields[static_cast<std::size_t>(k)];
}

// Callers count fields from 1 and references from 0. If the current slot is not open, field_count
// gives -1 and every number is refused.
FieldRef DataFileTable::field_ref(int number) const {
  if (number < 1 || number > field_count(current_)) return -1;
  return make_field_ref(current_, number - 1);
}

char DataFileTable::field_type(FieldRef ref) const {
  const FieldDescriptor* d = field(ref);
  return d != nullptr ? d->type : '\0';
}

int DataFileTable::field_width(FieldRef ref) const {
  const FieldDescriptor* d = field(ref);
  return d != nullptr ? d->width : -1;
}

int DataFileTable::field_decimals(FieldRef ref) const {
  const FieldDescriptor* d = field(ref);
  return d != nullptr ? d->decimals : -1;
}

std::uint8_t* DataFileTable::field_ptr(FieldRef ref) {
  const FieldDescriptor* d = field(ref);
  return d != nullptr ? pool_[field_ref_slot(ref)].record() + d->offset : nullptr;
}

// The text is copied into a buffer shared by the whole table, so the next call overwrites what an
// earlier view shows. It ends at a NUL or after 256 bytes; trailing blanks stay.
std::string_view DataFileTable::field_str(FieldRef ref) {
  const std::uint8_t* p = field_ptr(ref);
  if (p == nullptr) return {};
  std::size_t n = std::min<std::size_t>(field(ref)->width, 256);
  std::memcpy(field_text_.data(), p, n);
  field_text_[n] = '\0';
  return {field_text_.data(), strnlen(field_text_.data(), n)};
}

double DataFileTable::field_value(FieldRef ref) {
  const FieldDescriptor* d = field(ref);
  return d != nullptr ? field_value(ref, *d) : text_to_double({});
}

double DataFileTable::field_text_value(FieldRef ref) { return text_to_double(field_str(ref)); }

// Character fields are judged by their numeric value, not by a letter. The answer -1 means no
// truth value: an unknown reference or another type, such as a date.
int DataFileTable::field_logical(FieldRef ref) {
  const FieldDescriptor* d = field(ref);
  if (d == nullptr) return -1;
  switch (d->type) {
    case 'C':
    case 'N':
    case 'F': return field_value(ref) != 0.0 ? 1 : 0;
    case 'L': return d->width > 0 && true_letter(*field_ptr(ref)) ? 1 : 0;
    default: return -1;
  }
}

AssignResult DataFileTable::field_assign(FieldRef ref, std::string_view text) {
  const FieldDescriptor* d = field(ref);
  return d != nullptr ? field_assign(ref, *d, text) : AssignResult::TakesNoValue;
}

AssignResult DataFileTable::field_assign(FieldRef ref, double value) {
  const FieldDescriptor* d = field(ref);
  return d != nullptr ? field_assign(ref, *d, value) : AssignResult::TakesNoValue;
}

// This overload and the numeric one hand over to each other: text for N and F goes there, numbers
// for C, D and L come here. Each type is stored directly in just one of them, so the calls end.
AssignResult DataFileTable::field_assign(FieldRef ref, const FieldDescriptor& d, std::string_view text) {
  std::uint8_t* p = pool_[field_ref_slot(ref)].record() + d.offset;
  std::size_t w = d.width;
  switch (d.type) {
    case 'C': put_blank_padded(p, w, text.data(), text.size()); return AssignResult::Stored;
    case 'D': {
      // Blanking comes before the checks, so a refused date leaves the field empty, not with its
      // old value.
      std::memset(p, ' ', w);
      double julian = 0.0;
      // The width test keeps the eight-byte copy inside the field; the Julian number itself is not
      // used.
      if (text.size() != 8 || format::date_to_julian(text, julian) != 0 || w < 8) return AssignResult::NotADate;
      std::memcpy(p, text.data(), 8);
      return AssignResult::Stored;
    }
    case 'N':
    case 'F': return field_assign(ref, d, text_to_double(text));
    case 'L': {
      if (w == 0) return AssignResult::Stored;
      std::uint8_t c = text.empty() ? 0 : static_cast<std::uint8_t>(text[0]);
      *p = c == 1 || c == 'T' || c == 'Y' || c == 't' || c == 'y' ? 'Y' : 'N';
      return AssignResult::Stored;
    }
    default: return AssignResult::TakesNoValue;
  }
}

AssignResult DataFileTable::field_assign(FieldRef ref, const FieldDescriptor& d, double value) {
  int w = d.width;
  switch (d.type) {
    case 'N':
    case 'F': {
      std::uint8_t* p = pool_[field_ref_slot(ref)].record() + d.offset;
      if (w == 0) return AssignResult::Stored;
      // Fields wider than the formatter's reach (made elsewhere) get the
      // number in their rightmost columns.
      int inner = std::min(w, common::kFormatMax);
      char* text = reinterpret_cast<char*>(p + (w - inner));
      if (w > inner) std::memset(p, ' ', static_cast<std::size_t>(w - inner));
      common::format_number_into(text, value, inner, d.decimals);
      // A leading asterisk is the formatter's sign that the number does not fit. The whole field
      // is then filled with asterisks, including the columns left of the formatted part, and the
      // old value is gone.
      if (text[0] == '*') {
        std::memset(p, '*', static_cast<std::size_t>(w));
        return AssignResult::TooWide;
      }
      return AssignResult::Stored;
    }
    case 'C': {
      // No decimals are kept, and the digits start at the left end of a field wider than the
      // formatter's reach, unlike in N and F.
      common::NumberText t = common::format_number(value, std::min(w, common::kFormatMax), 0);
      return field_assign(ref, d, t.view());
    }
    case 'D': {
      char date[8];
      format::julian_to_date(date, value);
      // The length is given because the eight characters carry no closing NUL; the text overload
      // checks the date again before storing it.
      return field_assign(ref, d, std::string_view(date, 8));
    }
    case 'L': return field_assign(ref, d, value != 0.0 ? std::string_view("Y") : std::string_view("N"));
    default: return AssignResult::TakesNoValue;
  }
}

}  // namespace zolt::db
