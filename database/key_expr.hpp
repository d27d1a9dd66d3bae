// Key expressions: the small expression language that orders an index
// (UPPER(NAME), DTOS(BORN)+STR(NUM,5,0), STOCK->PRICE*2). The compiler turns
// a text into a KeyExpression bound to one data file; the executor evaluates
// it against a record image of that file and gives a typed value in the
// 1000-byte work buffer. Four types: C text, N double, D YYYYMMDD, L logical.
//
// Compiled form, read from its first byte on:
//   1 byte  3 (number constant), 8 bytes the double slot of the data file
//   1 byte  2 (text constant), 1 byte n (text length + NUL, n <= 255),
//   n bytes the expression text with its NUL
//   rest    the expression in prefix order: an operator code, its right
//           operand, then its left operand; a function code, its argument
//           count, then the arguments from the last to the first.
// Codes: 0 .T., 1 .F., 2 text (length byte, characters), 3 number (double),
// 4 + 5 - 6 * 7 / 8 power 9 .AND. 10 .OR. 11 .NOT. (one operand), 12 >=
// 13 <= 14 > 15 < 16 = 17 <> 18 $, 19 DATE 20 DTOC 21 CTOD 22 RECNO
// 23 RECCOUNT 24 TIME 25 STR 26 VAL 27 SUBSTR 28 IIF 29 DELETED 31 UPPER
// 32 DTOS 33 SOUNDEX, 81 field (4 bytes: the number of its binding).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/engine_compare.hpp"
#include "database/field_ref.hpp"
#include "host/clock.hpp"

namespace zolt::common {
class Messages;
}

namespace zolt::db {

inline constexpr std::size_t kWorkBufferSize = 1000;
inline constexpr std::size_t kOperatorStackSize = 64;
inline constexpr std::size_t kCodeSpace = kWorkBufferSize - kOperatorStackSize;  // 936 bytes

// What key expressions see of the open data files. Files are data-file
// slots; a slot that holds no open file gives the null answer.
class KeyFiles {
 public:
  virtual ~KeyFiles() = default;
  virtual common::Messages& messages() = 0;
  // field_find on the file of `file` (at most 10 characters, case
  // ignored): the field's number and descriptor, or none.
  virtual std::optional<std::pair<int, FieldDescriptor>> find_field(int file, std::string_view name) = 0;
  // The open data file whose completed name (upper case, with ".DBF")
  // matches `completed_name`, -1 when none.
  virtual int find_file(std::string_view completed_name) = 0;
  // Changes whenever the slot is given to another open file.
  virtual std::uint32_t generation(int file) = 0;
  // The current record buffer of a file (for fields reached through an
  // alias); empty when the file is not open.
  virtual std::span<const std::uint8_t> record_buffer(int file) = 0;
  // dbf_reccount of the file, -1 when it is not open.
  virtual std::int32_t reccount(int file) = 0;
  // The program clock's local date and time (DATE(), TIME()).
  virtual host::LocalTime now() = 0;
};

// A field reference fixed at compile time. The descriptor is a copy: a
// data file's fields never change while it is open, and the generation
// tells when the slot has passed to another file.
struct KeyBinding {
  int file = -1;
  int number = 0;
  FieldDescriptor field;
  std::uint32_t generation = 0;
};

struct KeyExpression {
  std::vector<std::uint8_t> code;  // the compiled form described above
  std::vector<KeyBinding> bindings;
  int file = -1;                   // the data file it was compiled for
  std::string text;                // the expression text, for messages
  std::size_t body = 0;            // where the expression part of `code` begins
};

// The record a key is computed from: an image of the expression's own data
// file (its record buffer, its old-record buffer, or a record read during a
// rebuild) and that record's number for RECNO().
struct KeyRecord {
  std::span<const std::uint8_t> bytes;
  std::int32_t recno = 0;
};

// A value in the work buffer, valid until the next execution.
struct KeyValue {
  char type = 0;  // 'C', 'N', 'D' or 'L'
  std::span<const std::uint8_t> bytes;
  double number() const;  // N (and a D already converted by the caller)
  bool truth() const;     // L
  std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
};

// The field an expression is made of and nothing else, when it is a
// character field of the expression's own data file: its value is then
// the field's bytes as the record holds them. Null otherwise.
const FieldDescriptor* lone_text_field(const KeyExpression& k);

class KeyMachine {
 public:
  explicit KeyMachine(KeyFiles& files) : files_(files) {}

  // expr_compile: the compiled form of `text` (up to its first NUL) for
  // data file `file`, or none after one of the messages 721, 724-726,
  // 728-732 with the text. Fields are looked up in `file`, or after
  // NAME-> in the open data file of that name.
  std::unique_ptr<KeyExpression> expr_compile(std::string_view text, int file);

  // expr_execute: evaluates `k` on `record` with text comparisons in
  // `mode`. The value lies at the start of the work buffer, followed by a
  // NUL when there is room. None after a message: 722 for a null
  // expression, 721 when an aliased file is no longer open, 726 when the
  // work buffer is exhausted, 727 for a wrong type ("Expression:" and the
  // text), 731 for a field of a type expressions cannot read.
  std::optional<KeyValue> expr_execute(const KeyExpression* k, const KeyRecord& record, CompareMode mode);

  // expr_result_type: the type letter of the last value produced.
  char expr_result_type() const { return result_type_; }

 private:
  KeyFiles& files_;
  std::array<std::uint8_t, kWorkBufferSize> work_{};
  char result_type_ = 0;
};

}  // namespace zolt::db
