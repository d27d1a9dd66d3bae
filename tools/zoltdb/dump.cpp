// info and dump: what a data file is and what it holds.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "database/index_file.hpp"
#include "format/byte_reader.hpp"
#include "host/file_system.hpp"
#include "tools/zoltdb/commands.hpp"
#include "tools/zoltdb/csv.hpp"
#include "tools/zoltdb/field_text.hpp"
#include "tools/zoltdb/text_codec.hpp"

namespace zolt::zoltdb {
namespace {

// The depth of an index tree: the blocks from the root down to a leaf
// (1 for a tree that is a single leaf); 0 when the tree cannot be walked.
int tree_depth(const std::string& host_path, const db::IndexHeader& h) {
  host::File f;
  if (!f.open(host_path, host::File::Mode::Read)) return 0;
  std::uint32_t block = h.root;
  // The bound ends the walk even when damaged child numbers lead back to a block already visited.
  for (int depth = 1; depth <= static_cast<int>(db::kMaxTreeDepth); ++depth) {
    std::array<std::uint8_t, db::kBlockSize> b{};
    // Block 0 and blocks from next_free up are refused before the read, and a short read counts as
    // a tree that cannot be walked.
    if (block == 0 || block >= h.next_free ||
        f.read_at(std::uint64_t{block} * db::kBlockSize, b.data(), b.size()) != static_cast<long>(b.size()))
      return 0;
    // Following the child number at byte 4 of each block takes one path down the tree; a zero
    // there marks the leaf. Three blocks visited give a depth of 3.
    std::uint32_t child = format::load32(b.data() + 4);
    if (child == 0) return depth;
    block = child;
  }
  return 0;
}

// Bytes that stand in a CSV field as they are: the same in code page 437
// and UTF-8, and no comma, quote or control character.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[static_cast<std::size_t>(c)] = c != ',' && c != '"';
  return t;
}();

bool plain(const std::uint8_t* p, std::size_t n) {
  bool all = true;
  for (std::size_t i = 0; i < n; ++i) all &= kPlain[p[i]];
  return all;
}

// Standard output in large writes: the bytes gather in one buffer and go
// out once it holds kFlushAt. Writers ask for room() ahead and write
// through the pointer, then give the end back with set_end().
class Out {
 public:
  static constexpr std::size_t kFlushAt = std::size_t{1} << 20;
  // Destruction writes out what is held, so a run that fails must call drop() before it returns.
  // run_dump calls flush() itself at the end to learn the result.
  ~Out() { flush(); }
  bool ok = true;
  // At least n bytes of room at the end.
  char* room(std::size_t n) {
    // Bytes written through an earlier pointer must have been given back with set_end() before
    // this call, or they are lost. The pointer returned is good until the next room() or append().
    // A first room(100) grows the buffer to 1,048,676 bytes.
    if (used_ + n > buf_.size()) {
      flush();
      if (n + kFlushAt > buf_.size()) buf_.resize(n + kFlushAt);
    }
    return buf_.data() + used_;
  }
  void set_end(char* end) { used_ = static_cast<std::size_t>(end - buf_.data()); }
  void append(std::string_view s) {
    char* p = room(s.size());
    std::memcpy(p, s.data(), s.size());
    set_end(p + s.size());
  }
  void maybe_flush() {
    if (used_ >= kFlushAt) flush();
  }
  // What is still held back is dropped (a dump cut short).
  void drop() { used_ = 0; }
  bool flush() {
    // A failure sticks: ok stays false while the buffer is emptied and goes on taking bytes, so a
    // failed write in mid-dump still shows in the result of the last flush().
    if (used_ > 0 && !write_out({buf_.data(), used_})) ok = false;
    used_ = 0;
    return ok;
  }

 private:
  std::string buf_;
  std::size_t used_ = 0;
};

class RecordWriter {
 public:
  // only_ marks output with a single column, where an empty value would leave a blank line; such
  // values skip the shortcut in record() and are flagged to append_csv_field.
  RecordWriter(const std::vector<db::FieldDescriptor>& fields, bool json, bool marks)
      : fields_(fields), json_(json), marks_(marks), only_(fields.size() == 1 && !marks) {
    // The most a record takes when every field goes out the quick way.
    room_ = 3;
    // The 3 covers the mark, its comma and the line break. A field counts for at least 10, as the
    // 8 bytes of a date grow by two dashes, plus 1 for a comma. A C field of 20 and a D field of 8
    // give 3 + 21 + 11 = 35.
    for (const db::FieldDescriptor& f : fields) room_ += std::max<std::size_t>(f.width, 10) + 1;
  }

  void begin(Out& out) {
    line_.clear();
    if (json_) {
      // No line break follows the bracket; json_record() puts one before each record, so a dump
      // without records comes out as "[]".
      out.append("[");
      return;
    }
    if (marks_) line_ += "*,";
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i > 0) line_ += ',';
      scratch_.clear();
      append_utf8(scratch_, fields_[i].name_view());
      append_csv_field(line_, scratch_, only_ && scratch_.empty());
    }
    line_ += '\n';
    out.append(line_);
  }

  void record(Out& out, const std::uint8_t* rec) {
    bool deleted = rec[0] != ' ';
    if (json_) {
      json_record(out, rec, deleted);
      return;
    }
    // From here p runs ahead of out's own end, which learns of the bytes at set_end(). Nothing
    // checks p against the buffer, so what the quick way writes must stay within room_.
    char* p = out.room(room_);
    if (marks_) {
      if (deleted) *p++ = '*';
      *p++ = ',';
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const db::FieldDescriptor& f = fields_[i];
      if (i > 0) *p++ = ',';
      // Most texts, every well-formed number and date and every logical go
      // out straight from the record.
      const std::uint8_t* b = rec + f.offset;
      std::size_t from = 0, to = f.width;
      switch (f.type) {
        case 'N':
        case 'F':
          while (from < to && b[from] == ' ') ++from;
          [[fallthrough]];
        case 'C':
        case 'M':
          while (to > from && b[to - 1] == ' ') --to;
          if (to == from && !only_) continue;
          // from is still 0 for C and M, so a text with a leading blank fails this test and takes
          // the slower way, as do values with commas, quotes or bytes outside ASCII.
          if (to > from && b[from] != ' ' && plain(b + from, to - from)) {
            std::memcpy(p, b + from, to - from);
            p += to - from;
            continue;
          }
          break;
        case 'D':
          // The digits are checked but not the calendar: "20240131" becomes "2024-01-31". Other
          // contents are left to field_text().
          if (f.width == 8 && plain_digits(b)) {
            std::memcpy(p, b, 4);
            p[4] = '-';
            std::memcpy(p + 5, b + 4, 2);
            p[7] = '-';
            std::memcpy(p + 8, b + 6, 2);
            p += 10;
            continue;
          }
          break;
        case 'L':
          if (f.width >= 1 && b[0] != ' ') {
            std::uint8_t c = b[0];
            bool yes = c == 'Y' || c == 'y' || c == 'T' || c == 't' || c == '1';
            std::memcpy(p, yes ? "true" : "false", yes ? 4 : 5);
            p += yes ? 4 : 5;
            continue;
          }
          break;
        default:
          break;
      }
      // Quoting and conversion to UTF-8 can make a value longer than room_ allows for, so it is
      // built in line_ and goes out through append().
      line_.clear();
      Shown s = field_text(f, b, text_);
      if (s == Shown::True) {
        line_ = "true";
      } else if (s == Shown::False) {
        line_ = "false";
      } else {
        append_csv_field(line_, text_, only_ && text_.empty());
      }
      // p must be handed back before append(), which writes at out's end, and fetched anew
      // afterwards, because the buffer may have been flushed or moved.
      out.set_end(p);
      out.append(line_);
      p = out.room(room_);
    }
    *p++ = '\n';
    out.set_end(p);
  }

  void end(Out& out) {
    if (json_) out.append(first_ ? "]\n" : "\n]\n");
  }

 private:
  static bool plain_digits(const std::uint8_t* b) {
    bool all = true;
    for (int i = 0; i < 8; ++i) all &= static_cast<unsigned>(b[i] - '0') < 10;
    return all;
  }

  void json_record(Out& out, const std::uint8_t* rec, bool deleted) {
    line_.clear();
    // The separator goes in front of a record, so the last one has no comma behind it.
    line_ += first_ ? "\n{" : ",\n{";
    first_ = false;
    if (marks_) line_ += deleted ? "\"*\":true" : "\"*\":false";
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const db::FieldDescriptor& f = fields_[i];
      if (i > 0 || marks_) line_ += ',';
      name_.clear();
      append_utf8(name_, f.name_view());
      json_string(line_, name_);
      line_ += ':';
      // Dates and texts share the quoted default. Numbers pass through json_number() because
      // spellings such as ".5" are not valid JSON.
      switch (field_text(f, rec + f.offset, text_)) {
        case Shown::Empty: line_ += "null"; break;
        case Shown::True: line_ += "true"; break;
        case Shown::False: line_ += "false"; break;
        case Shown::Number: line_ += json_number(text_, scratch_); break;
        default: json_string(line_, text_); break;
      }
    }
    line_ += '}';
    out.append(line_);
  }

  static void json_string(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
      auto b = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (b < 0x20 || b == 0x7F) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", b);
        out += esc;
      } else {
        out += c;
      }
    }
    out += '"';
  }

  // Held by reference, so the vector must outlive the writer.
  const std::vector<db::FieldDescriptor>& fields_;
  bool json_, marks_, only_;
  std::size_t room_ = 0;
  bool first_ = true;
  std::string text_, name_, scratch_, line_;
};

}  // namespace

std::vector<db::FieldDescriptor> fields_of(Session& s, int slot) {
  std::vector<db::FieldDescriptor> fields;
  int n = s.files().field_count(slot);
  for (int i = 0; i < n; ++i) fields.push_back(*s.files().field(db::make_field_ref(slot, i)));
  return fields;
}

int run_info(Session& s, const Options& o) {
  const std::string& name = o.files[0];
  int slot = s.open_data(name, db::OpenFor::Look);
  if (slot < 0) return kStatusFailed;
  const db::DataFile* f = s.files().file_at(slot);
  std::uint8_t version = 0;
  f->file->read_at(0, &version, 1);
  std::string out;
  char line[160];
  std::snprintf(line, sizeof line,
                "File:           %s\nVersion:        0x%02X\nLast update:    %04d-%02d-%02d\nRecords:        %u\n"
                "Header length:  %u\nRecord length:  %d\nFields:         %zu\n",
                name.c_str(), version, 1900 + f->last_update[0], f->last_update[1], f->last_update[2],
                f->header_count, f->header_length, f->record_length, f->fields.size());
  out += line;
  out += "  #  Name        Type  Width  Decimals\n";
  int k = 0;
  for (const db::FieldDescriptor& d : fields_of(s, slot)) {
    std::string shown;
    append_utf8(shown, d.name_view());
    std::snprintf(line, sizeof line, "%3d  %-10s  %c    %6u  %8u\n", ++k, shown.c_str(), d.type, d.width,
                  d.decimals);
    out += line;
  }
  for (const std::string& x : o.files) {
    // Comparing addresses skips just the first entry; a later entry spelled the same is still
    // opened as an index.
    if (&x == &o.files[0]) continue;
    int ix = s.open_index(x);
    // When an index fails, the text gathered so far is still printed before the failed status is
    // returned.
    if (ix < 0) return write_out(out), kStatusFailed;
    db::IndexFile* file = s.indexes().file_of(ix);
    // h refers to the index file's own header, so the lock is kept until the header and the tree
    // depth have been used.
    if (s.indexes().lock(ix, true) != db::DbResult::Done) return write_out(out), kStatusFailed;
    const db::IndexHeader& h = file->header();
    char type = s.indexes().key_type(ix);
    const char* kind = type == 'D' ? "date" : type == 'N' ? "numeric" : "character";
    std::string expr;
    append_utf8(expr, h.expression);
    std::snprintf(line, sizeof line, "Index %s\n  Key:          %s\n  Key type:     %c (%s), length %u\n", x.c_str(),
                  expr.c_str(), type, kind, h.key_length);
    out += line;
    std::snprintf(line, sizeof line, "  Unique:       %s\n  Depth:        %d\n  Blocks:       %u\n",
                  h.unique ? "yes" : "no", tree_depth(Session::host_path_for(x, ".NDX"), h), h.next_free);
    out += line;
    file->unlock();
  }
  return write_out(out) ? kStatusOk : kStatusFailed;
}

int run_dump(Session& s, const Options& o) {
  const std::string& name = o.files[0];
  int slot = s.open_data(name, db::OpenFor::Look);
  if (slot < 0) return kStatusFailed;
  std::vector<db::FieldDescriptor> fields = fields_of(s, slot);
  if (!o.indexes.empty() && s.open_index(o.indexes[0]) < 0) return kStatusFailed;
  RecordWriter w(fields, o.json, o.deleted);
  Out out;
  w.begin(out);
  auto emit = [&](const std::uint8_t* rec) {
    if (rec[0] == ' ' || o.deleted) w.record(out, rec);
    out.maybe_flush();
  };
  if (!o.indexes.empty()) {
    db::DataFileTable& t = s.files();
    db::DbResult r = t.dbf_top();
    // A result other than Done ends the loop; is_failure() then tells the plain end of the records
    // from a real failure.
    while (r == db::DbResult::Done) {
      emit(t.current_record_buffer());
      r = t.dbf_skip(1);
    }
    // A dump cut short prints nothing more: what is still held back is
    // dropped, so a refused lock leaves no partial tail of records.
    if (is_failure(r)) return out.drop(), kStatusFailed;
  } else {
    RecordChunks chunks(s, slot);
    int n;
    // next() gives the number of records lying back to back in data(); zero means the end and a
    // negative number a failure.
    while ((n = chunks.next()) > 0) {
      for (int i = 0; i < n; ++i) emit(chunks.data() + static_cast<std::size_t>(i) * chunks.record_length());
    }
    if (n < 0) return out.drop(), kStatusFailed;
  }
  w.end(out);
  if (!out.flush()) {
    s.error("", "cannot write to standard output");
    return kStatusFailed;
  }
  return kStatusOk;
}

}  // namespace zolt::zoltdb
