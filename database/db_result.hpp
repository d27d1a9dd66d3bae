// What the operations of the database engine come to. A failure has been
// shown (as an engine message) by the time it is returned; an end
// condition is not a failure and shows nothing. The DB built-in functions
// turn these into the numbers the language gives to rules, in one place
// (builtins/database.cpp).
#pragma once

#include <cstdint>

namespace zolt::db {

// The result of an operation on the data files (their records, locks,
// creation and closing). Each declaration says which of these it returns.
enum class DbResult : std::int8_t {
  Done = 0,        // did what was asked
  OutOfRange = 1,  // the record asked for is not there: a number that is no
                   // record (read, delete, recall), a skip back that stopped
                   // at the first record
  PastEnd = 3,     // no record to stand on: an empty file (top, bottom), a
                   // skip that ran past the last record; the buffer is blank
  Failed = -1,     // failed, after its message
  Refused = -2,    // another program holds the lock (when not waiting), or a
                   // unique index holds the key for another record (714)
};

// Failed or Refused: the operation did not happen (an end condition did).
constexpr bool is_failure(DbResult r) { return static_cast<int>(r) < 0; }

// The result of a seek in an index.
enum class SeekResult : std::int8_t {
  Exact = 0,     // a key equal to the value; its record is read
  Longer = 1,    // a longer key that begins with the value; its record is read
  NotFound = 3,  // no such key: the buffer is blank, no current record
  Failed = -1,   // failed, after its message
};

// What field_assign did with a value.
enum class AssignResult : std::int8_t {
  Stored = 0,         // the field holds the value
  NotADate = -2,      // not a valid date: the field is left blank
  TooWide = -3,       // a number too wide for the field: it is left "*"
  TakesNoValue = -5,  // a type that takes no value (M), or no such field
};

}  // namespace zolt::db
