// import: the rows of a CSV file appended to a data file. Every row is
// converted and checked before anything is written, so a file with one
// bad value appends nothing; the records then go to the end of the file in
// large writes under the header-byte lock (the lock applications append
// under), and the indexes given get their keys as applications add them.
#include <map>
#include <set>

#include "format/byte_writer.hpp"
#include "database/engine_locks.hpp"
#include "host/file_system.hpp"
#include "host/os_files.hpp"
#include "tools/zoltdb/commands.hpp"
#include "tools/zoltdb/csv.hpp"
#include "tools/zoltdb/field_spec.hpp"
#include "tools/zoltdb/field_text.hpp"
#include "tools/zoltdb/text_codec.hpp"

namespace zolt::zoltdb {
namespace {

constexpr int kShownProblems = 20;
constexpr int kMarkColumn = -1;

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

std::vector<FieldDescriptor> descriptors_of(const std::vector<FieldDefinition>& defs) {
  std::vector<FieldDescriptor> out;
  std::uint16_t offset = 1;
  for (const FieldDefinition& d : defs) {
    FieldDescriptor f;
    std::copy(d.name.begin(), d.name.end(), f.name.begin());
    f.type = d.type;
    f.width = static_cast<std::uint16_t>(d.width);
    f.decimals = static_cast<std::uint16_t>(d.type == 'C' ? 0 : d.decimals);
    f.offset = offset;
    offset = static_cast<std::uint16_t>(offset + d.width);
    out.push_back(f);
  }
  return out;
}

// The rows of the CSV file as record images, or the problems found.
class RowConverter {
 public:
  RowConverter(Session& s, std::string csv_name, const std::vector<FieldDescriptor>& fields)
      : s_(s), csv_name_(std::move(csv_name)), fields_(fields) {
    length_ = 1;
    for (const FieldDescriptor& f : fields) length_ = std::max<int>(length_, f.offset + f.width);
  }

  int record_length() const { return length_; }
  std::int64_t problems() const { return problems_; }

  bool convert(std::string_view text, std::vector<std::uint8_t>& records) {
    CsvReader reader(text);
    std::vector<std::string_view> row;
    Progress bar(s_.terminal(), "reading " + csv_name_, text.size());
    int r = reader.next(row);
    if (r <= 0) {
      problem(reader.line(), r == 0 ? "no header row" : reader.error());
      return false;
    }
    if (!map_header(row, reader.line())) return false;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(length_), ' ');
    std::string why, scratch;
    while ((r = reader.next(row)) > 0) {
      bar.set(reader.offset());
      long rec = reader.record();
      if (row.size() != columns_.size()) {
        problem(row_of(rec, reader.line()) + ": " + std::to_string(row.size()) + " values for " +
                std::to_string(columns_.size()) + " columns");
        continue;
      }
      // Every field a column names is written whole below; the others stay
      // as blank as the image began.
      image[0] = ' ';
      bool good = true;
      for (std::size_t c = 0; c < row.size(); ++c) {
        int k = columns_[c];
        if (k == kMarkColumn) {
          if (row[c] == "*") {
            image[0] = '*';
          } else if (!row[c].empty()) {
            good = cell_problem(reader.line(), rec, c, "the deletion mark is \"*\" or empty");
          }
          continue;
        }
        const FieldDescriptor& f = fields_[static_cast<std::size_t>(k)];
        if (!store_field(f, row[c], image.data() + f.offset, why, scratch)) good = cell_problem(reader.line(), rec, c, why);
      }
      if (good) records.insert(records.end(), image.begin(), image.end());
    }
    if (r < 0) problem(reader.line(), reader.error());
    bar.finish();
    return problems_ == 0;
  }

  void problem(const std::string& text) {
    if (++problems_ <= kShownProblems) s_.error(csv_name_, text);
  }
  void problem(long line, const std::string& text) { problem("line " + std::to_string(line) + ": " + text); }
  // "row 3" (counting the header as row 1), with the line when a quoted
  // line break made them part.
  static std::string row_of(long rec, long line) {
    std::string r = "row " + std::to_string(rec);
    return line == rec ? r : r + " (line " + std::to_string(line) + ")";
  }

 private:
  bool map_header(const std::vector<std::string_view>& header, long line) {
    std::set<int> seen;
    for (std::size_t c = 0; c < header.size(); ++c) {
      const std::string h(header[c]);
      int found = -2;
      if (h == "*") found = kMarkColumn;
      for (std::size_t k = 0; k < fields_.size() && found == -2; ++k) {
        std::string name;
        append_utf8(name, fields_[k].name_view());
        if (same_name(name, h)) found = static_cast<int>(k);
      }
      if (found == -2) {
        problem(line, "column " + std::to_string(c + 1) + ": no field is named \"" + h + "\"");
      } else if (!seen.insert(found).second) {
        problem(line, "column " + std::to_string(c + 1) + ": \"" + h + "\" is named twice");
      }
      columns_.push_back(found);
    }
    return problems_ == 0;
  }

  bool cell_problem(long line, long rec, std::size_t c, const std::string& why) {
    std::string name = columns_[c] == kMarkColumn ? "*" : std::string(fields_[static_cast<std::size_t>(columns_[c])].name_view());
    problem(row_of(rec, line) + ", column " + std::to_string(c + 1) + " (" + name + "): " + why);
    return false;
  }

  Session& s_;
  std::string csv_name_;
  const std::vector<FieldDescriptor>& fields_;
  std::vector<int> columns_;  // field number of each column, or kMarkColumn
  int length_ = 1;
  std::int64_t problems_ = 0;
};

// Unique indexes refuse a key they hold already: such rows are refused
// before anything is written.
bool unique_keys_free(Session& s, const std::string& data_name, const std::vector<int>& indexes,
                      const std::vector<std::uint8_t>& records, int length) {
  bool ok = true;
  std::size_t n = records.size() / static_cast<std::size_t>(length);
  for (int x : indexes) {
    if (!s.indexes().is_unique(x)) continue;
    std::set<std::string> fresh;
    IndexKey key;
    for (std::size_t i = 0; i < n; ++i) {
      if (!s.indexes().eval_key(x, records.data() + i * static_cast<std::size_t>(length), key)) return false;
      int found = s.indexes().find_entry(x, key, 0);
      if (found < 0) return false;
      if (found == 1 || found == 4 || !fresh.insert(std::string(key.view())).second) {
        std::string shown;
        append_utf8(shown, key.view());
        s.error(data_name, "record " + std::to_string(i + 1) + " of the import: the key \"" + shown +
                               "\" is already in the unique index " + s.shown_name(s.indexes().index_name(x)));
        ok = false;
      }
    }
  }
  return ok;
}

// The locks of appending, taken in the engine's order: the header byte
// (the append lock: no application appends meanwhile), then every index
// locked and marked as changing, so that a program stopped between the
// records and their keys leaves indexes the next program rebuilds. A wait
// for one index lets the others go, so the round is made again until all
// are held at once.
bool lock_for_append(Session& s, int slot, const std::vector<int>& indexes) {
  if (s.lock_data(slot, 0) != 0) return false;
  for (;;) {
    for (int x : indexes) {
      if (s.indexes().begin_change(x) != 0) return false;
    }
    bool all = true;
    for (int x : indexes) all = all && s.indexes().change_ready(x);
    if (all) return true;
  }
}

// Appends the records behind the file's last record: true, or false after
// a message with the file as it was before (count and end mark restored).
bool append_records(Session& s, int slot, const std::string& data_name, const std::vector<std::uint8_t>& records,
                    std::int32_t& first) {
  DataFileTable& t = s.files();
  const DataFile* f = t.file_at(slot);
  host::SharedFile& file = *f->file;
  const std::uint64_t length = static_cast<std::uint64_t>(f->record_length);
  std::int32_t count = t.reccount(slot);
  std::uint64_t n = records.size() / length;
  if (std::uint64_t{static_cast<std::uint32_t>(count)} + n > kMaxRecordCount) {
    s.error(data_name, "the file would hold more than 999999999 records");
    return false;
  }
  first = count + 1;
  const std::uint64_t start = f->header_length + static_cast<std::uint64_t>(count) * length;
  auto restore = [&] {
    std::uint8_t eof = 0x1A, head[4];
    put32(head, static_cast<std::uint32_t>(count));
    file.truncate(start + 1);
    file.write_at(start, &eof, 1);
    file.write_at(4, head, 4);
  };
  Progress bar(s.terminal(), "writing " + data_name, records.size());
  constexpr std::size_t kChunk = 1 << 20;
  for (std::size_t at = 0; at < records.size(); at += kChunk) {
    std::size_t size = std::min(kChunk, records.size() - at);
    if (!file.write_at(start + at, records.data() + at, size)) {
      restore();
      s.error(data_name, "cannot write the records; nothing was appended");
      return false;
    }
    bar.set(at + size);
  }
  std::uint8_t eof = 0x1A;
  std::uint8_t head[7];
  host::LocalTime now = s.clock().now();
  head[0] = static_cast<std::uint8_t>(now.year - 1900);
  head[1] = static_cast<std::uint8_t>(now.month);
  head[2] = static_cast<std::uint8_t>(now.day);
  put32(head + 3, static_cast<std::uint32_t>(count + static_cast<std::int32_t>(n)));
  if (!file.write_at(start + records.size(), &eof, 1) || !file.write_at(1, head, sizeof head)) {
    restore();
    s.error(data_name, "cannot write the record count; nothing was appended");
    return false;
  }
  return true;
}

// The whole file in one read when its size is known.
bool read_input(const std::string& path, std::string& text) {
  host::File f;
  if (!f.open(path, host::File::Mode::Read)) return false;
  text.resize(f.size().value_or(0));
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) text.resize(got + (1 << 16));
    long n = f.read_at(got, text.data() + got, text.size() - got);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return true;
}

}  // namespace

int run_import(Session& s, const Options& o) {
  const std::string& data_name = o.files[0];
  const std::string& csv_name = o.files[1];
  std::string text;
  if (!read_input(csv_name, text)) {
    s.error(csv_name, "cannot read the file");
    return kStatusFailed;
  }
  std::string_view csv(text);

  std::vector<FieldDescriptor> fields;
  std::vector<FieldDefinition> defs;
  int slot = -1;
  std::vector<int> indexes;
  if (o.create) {
    std::string why;
    auto parsed = parse_field_spec(*o.create, why);
    if (!parsed) {
      s.error("--create", why);
      return kStatusFailed;
    }
    defs = *parsed;
    if (host::path_exists(Session::host_path_for(data_name, ".DBF"))) {
      s.error(data_name, "the file exists already; --create makes a new one");
      return kStatusFailed;
    }
    fields = descriptors_of(defs);
  } else {
    slot = s.open_data(data_name);
    if (slot < 0) return kStatusFailed;
    fields = fields_of(s, slot);
    for (const std::string& x : o.indexes) {
      int ix = s.open_index(x);
      if (ix < 0) return kStatusFailed;
      indexes.push_back(ix);
    }
  }

  RowConverter rows(s, csv_name, fields);
  std::vector<std::uint8_t> records;
  records.reserve(csv.size() + 4096);
  bool good = rows.convert(csv, records);
  if (!good) {
    if (rows.problems() > kShownProblems)
      s.error(csv_name, counted(rows.problems() - kShownProblems, "more problem") + " not shown");
    s.error(data_name, "nothing imported");
    return kStatusFailed;
  }
  const int length = rows.record_length();
  const std::size_t n = records.size() / static_cast<std::size_t>(length);

  if (o.create) {
    if (!s.create_data(data_name, defs)) return kStatusFailed;
    slot = s.open_data(data_name);
    if (slot < 0) {
      host::delete_file(Session::host_path_for(data_name, ".DBF"));
      return kStatusFailed;
    }
  }
  if (!lock_for_append(s, slot, indexes)) return kStatusFailed;
  if (!unique_keys_free(s, data_name, indexes, records, length)) {
    s.files().dbf_unlock(0);
    s.error(data_name, "nothing imported");
    return kStatusFailed;
  }
  std::int32_t first = 0;
  bool written = append_records(s, slot, data_name, records, first);
  s.files().dbf_unlock(0);
  if (!written) {
    if (o.create) {
      s.files().dbf_close();
      host::delete_file(Session::host_path_for(data_name, ".DBF"));
    }
    return kStatusFailed;
  }
  for (int x : indexes) {
    Progress bar(s.terminal(), "indexing " + s.shown_name(s.indexes().index_name(x)), n);
    IndexKey key;
    for (std::size_t i = 0; i < n; ++i) {
      std::int32_t recno = first + static_cast<std::int32_t>(i);
      if (!s.indexes().eval_key(x, records.data() + i * static_cast<std::size_t>(length), key) ||
          s.indexes().add_key(x, key, recno) < 0) {
        s.error(data_name, "the records are appended, but the index " + s.shown_name(s.indexes().index_name(x)) +
                               " lacks their keys: run 'ZoltDB reindex'");
        return kStatusFailed;
      }
      if ((i & 1023) == 0) bar.set(i);
    }
  }
  std::printf("%s: %s imported\n", data_name.c_str(), counted(static_cast<long long>(n), "record").c_str());
  return kStatusOk;
}

}  // namespace zolt::zoltdb
