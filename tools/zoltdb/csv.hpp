// The CSV dialect of dump and import: fields separated by commas, records
// ended by LF (CR LF read as well), a field in double quotes when it holds
// a comma, a quote, a control character (line breaks included) or blanks at
// either end, a quote inside quotes doubled. Reading is strict: a quote in
// the middle of an unquoted field, text behind a closing quote and a quote
// left open at the end are refused with the line they stand on. Empty
// lines are skipped; a UTF-8 byte order mark at the start is ignored.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::zoltdb {

class CsvReader {
 public:
  explicit CsvReader(std::string_view text);

  // The next record into `fields`: 1, 0 at the end, -1 when the text is
  // malformed (error() says how, line() where). The fields stay valid
  // until the next call (most are views into the text itself).
  int next(std::vector<std::string_view>& fields);
  // The record last read, counted from 1 (the header row is record 1).
  long record() const { return record_; }
  // The line the record last read (or the fault) begins on, from 1.
  long line() const { return line_; }
  const std::string& error() const { return error_; }
  // How far reading has come, in bytes.
  std::size_t offset() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  long record_ = 0;
  long line_ = 1;       // where the current record began
  long next_line_ = 1;  // the line at pos_
  std::string error_;
  // One per field: a quoted field with its quotes undoubled (a deque, so
  // growing it leaves the fields before in place).
  std::deque<std::string> unquoted_;
};

// Appends one field; `quote` forces quotes (an empty field that is a
// record's only field must have them, or the line would be empty).
void append_csv_field(std::string& out, std::string_view utf8, bool quote = false);

}  // namespace zolt::zoltdb
