// The CSV dialect of dump and import: fields separated by commas, records
// ended by LF (CR LF read as well), a field in double quotes when it holds
// a comma, a quote, a control character (line breaks included) or blanks at
// either end, a quote inside quotes doubled. Reading is strict: a quote in
// the middle of an unquoted field, text behind a closing quote and a quote
// left open at the end are refused with the line they stand on. Empty
// lines are skipped; a UTF-8 byte order mark at the start is ignored.
// CsvStream reads the same dialect from a file a block at a time, so a
// file of any size is read in memory of the order of its longest record.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::zoltdb {

class CsvReader {
 public:
  // `last` false: the text is a piece of a longer one, cut behind a line
  // break (see next() and more()).
  explicit CsvReader(std::string_view text, bool last = true);

  // The next record into `fields`: 1, 0 at the end, -1 when the text is
  // malformed (error() says how, line() where). The fields stay valid
  // until the next call (most are views into the text itself).
  // kNeedMore when the text is not the last piece and the record goes on
  // behind it: nothing of that record is taken, and more() goes on with it.
  int next(std::vector<std::string_view>& fields);
  static constexpr int kNeedMore = -2;
  // Goes on in `text`, which begins where offset() stands in the piece
  // before (records, lines and offsets go on counting).
  void more(std::string_view text, bool last);
  // The record last read, counted from 1 (the header row is record 1).
  long record() const { return record_; }
  // The line the record last read (or the fault) begins on, from 1.
  long line() const { return line_; }
  const std::string& error() const { return error_; }
  // How far reading has come, in bytes of the current piece.
  std::size_t offset() const { return pos_; }

 private:
  int parse(std::vector<std::string_view>& fields);
  std::string_view text_;
  bool last_ = true;
  bool open_quote_ = false;  // the last parse ended in an open quoted field
  std::size_t pos_ = 0;
  long record_ = 0;
  long line_ = 1;       // where the current record began
  long next_line_ = 1;  // the line at pos_
  std::string error_;
  // One per field: a quoted field with its quotes undoubled (a deque, so
  // growing it leaves the fields before in place).
  std::deque<std::string> unquoted_;
};

// The records of a byte source read in blocks, as CsvReader reads them
// from one text; read errors are refused like malformed text.
class CsvStream {
 public:
  // Reads up to `size` bytes into `target`: the bytes read, 0 at the end,
  // -1 on a read error.
  using Source = std::function<long(char* target, std::size_t size)>;
  explicit CsvStream(Source source, std::size_t block = std::size_t{1} << 22);

  int next(std::vector<std::string_view>& fields);  // 1, 0 at the end, or -1
  long record() const { return reader_.record(); }
  long line() const { return reader_.line(); }
  const std::string& error() const { return error_.empty() ? reader_.error() : error_; }
  // Bytes of the source read through so far.
  std::size_t offset() const { return base_ + reader_.offset(); }

 private:
  bool refill();
  Source source_;
  std::string buffer_;
  std::size_t filled_ = 0;  // bytes of buffer_ holding input
  std::size_t base_ = 0;    // the source offset of buffer_[0]
  std::size_t view_ = 0;    // the bytes of buffer_ the reader sees
  bool at_end_ = false;
  CsvReader reader_;
  std::string error_;
};

// Appends one field; `quote` forces quotes (an empty field that is a
// record's only field must have them, or the line would be empty).
void append_csv_field(std::string& out, std::string_view utf8, bool quote = false);

}  // namespace zolt::zoltdb
