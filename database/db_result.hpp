// What the operations of the database engine come to. A failure has been
// shown (as an engine message) by the time it is returned; an end
// condition is not a failure and shows nothing. The DB built-in functions
// turn these into the numbers the language gives to rules, in one place
// (builtins/database.cpp). The index outcomes (IndexSeek to KeyRemove) are
// what the index files answer the data files; they reach a rule only as
// one of the engine's results.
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

// Where a search in an index ends (the index side's seek).
enum class IndexSeek : std::int8_t {
  Exact = 0,    // a key equal to the value is current
  Longer = 1,   // a longer key that begins with the value is current
  Between = 2,  // no such key: positioned at the next greater key
  Above = 3,    // no such key: the value is above every key
  Failed = -1,  // failed, after its message
};

// Where a search for one entry (a key and its record) ends.
enum class EntryFind : std::int8_t {
  Found = 0,              // the entry is found and current
  OtherRecords = 1,       // the key is held for other records only,
                          // positioned behind them
  Between = 2,            // as IndexSeek::Between
  Above = 3,              // as IndexSeek::Above
  OtherRecordsToEnd = 4,  // as OtherRecords, the equal keys running to the
                          // end of the index
  Failed = -1,            // failed, after its message
};

// Where a move to the first or the last key of an index ends.
enum class IndexEnd : std::int8_t {
  Positioned = 0,  // on the first (last) key
  Empty = 3,       // the index holds no key
  Failed = -1,     // failed, after its message
};

// What adding an entry (a key and its record) to an index did.
enum class KeyAdd : std::int8_t {
  Added = 0,      // the entry is in the index
  NotUnique = 1,  // refused: a unique index holds the key already
  Present = 2,    // the entry was in the index already
  Failed = -1,    // failed, after its message
};

// What removing an entry from an index did.
enum class KeyRemove : std::int8_t {
  Removed = 0,      // the entry is gone
  NoSuchEntry = 1,  // the index holds no such entry
  Failed = -1,      // failed, after its message
};

// What an index seek comes to for the engine's seek: a key found (exact
// or longer), none (positioned between keys or above them all), or a
// failure.
constexpr SeekResult seek_result_of(IndexSeek seek) {
  switch (seek) {
    case IndexSeek::Exact: return SeekResult::Exact;
    case IndexSeek::Longer: return SeekResult::Longer;
    case IndexSeek::Between:
    case IndexSeek::Above: return SeekResult::NotFound;
    case IndexSeek::Failed: break;
  }
  return SeekResult::Failed;
}

// What field_assign did with a value.
enum class AssignResult : std::int8_t {
  Stored = 0,         // the field holds the value
  NotADate = -2,      // not a valid date: the field is left blank
  TooWide = -3,       // a number too wide for the field: it is left "*"
  TakesNoValue = -5,  // a type that takes no value (M), or no such field
};

}  // namespace zolt::db
