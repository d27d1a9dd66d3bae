// import: the rows of a CSV file appended to a data file. The CSV is read
// a block at a time. A checking pass converts every row and writes
// nothing; only when it found no problem at all are the records written
// behind the file's last record in large blocks, under the header-byte
// lock (the lock applications append under), the record count last. So a
// file with one bad value appends nothing.
// The checked records are kept for writing while they fit in
// Options::kept_bytes (64 MiB), so such a file is converted once; beyond
// that they are let go and a writing pass converts the rows again, so the
// memory stays bounded whatever the size of the CSV. Should the CSV have
// changed between the passes, the writing pass finds it and cuts the file
// back to where it was.
// The records are not written ahead of the check (behind the recorded
// count, to be cut off again on a problem): other programs count a data
// file's records by its length, not by its header, so they would read such
// records before the import knew them good, and see them vanish.
// The unique indexes given are checked before anything is written; all the
// indexes given get the keys of the new records once the count is written,
// as applications add them.
#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>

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
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;  // records converted and written at a time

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

// A CSV file read from its start, a block at a time.
class CsvInput {
 public:
  bool open(const std::string& path) {
    if (!file_.open(path, host::File::Mode::Read)) return false;
    size_ = file_.size().value_or(0);
    return true;
  }
  std::uint64_t size() const { return size_; }
  CsvStream stream() {
    return CsvStream([this, at = std::uint64_t{0}](char* target, std::size_t n) mutable {
      long got = file_.read_at(at, target, n);
      if (got > 0) at += static_cast<std::uint64_t>(got);
      return got;
    });
  }

 private:
  host::File file_;
  std::uint64_t size_ = 0;
};

// The records of a block, and whether they went where they should.
using BlockSink = std::function<bool(const std::uint8_t* records, std::size_t count)>;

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
  std::int64_t records() const { return records_; }

  // Converts every row of `csv` (`size` bytes, for the bar `label`),
  // handing the records to `sink` a block at a time until a problem is
  // found: true when every row was good and every block taken.
  bool convert(CsvStream csv, std::uint64_t size, const std::string& label, const BlockSink& sink) {
    problems_ = records_ = 0;
    columns_.clear();
    std::vector<std::string_view> row;
    Progress bar(s_.terminal(), label, size);
    int r = csv.next(row);
    if (r <= 0) {
      problem(csv.line(), r == 0 ? "no header row" : csv.error());
      return false;
    }
    if (!map_header(row, csv.line())) return false;
    // Every field a column names is written whole into a record's place in
    // the block; the others stay as blank as the block began.
    const std::size_t length = static_cast<std::size_t>(length_);
    const std::size_t per_block = std::max<std::size_t>(1, kBlockBytes / length);
    std::vector<std::uint8_t> block(per_block * length, ' ');
    std::size_t used = 0;
    std::string why, scratch;
    bool taken = true;
    while ((r = csv.next(row)) > 0) {
      long rec = csv.record();
      if (row.size() != columns_.size()) {
        problem(row_of(rec, csv.line()) + ": " + std::to_string(row.size()) + " values for " +
                std::to_string(columns_.size()) + " columns");
        continue;
      }
      std::uint8_t* image = block.data() + used * length;
      image[0] = ' ';
      bool good = true;
      for (std::size_t c = 0; c < row.size(); ++c) {
        int k = columns_[c];
        if (k == kMarkColumn) {
          if (row[c] == "*") {
            image[0] = '*';
          } else if (!row[c].empty()) {
            good = cell_problem(csv.line(), rec, c, "the deletion mark is \"*\" or empty");
          }
          continue;
        }
        const FieldDescriptor& f = fields_[static_cast<std::size_t>(k)];
        if (!store_field(f, row[c], image + f.offset, why, scratch)) good = cell_problem(csv.line(), rec, c, why);
      }
      if (!good) continue;
      ++records_;
      if (++used == per_block) {
        bar.set(csv.offset());
        if (problems_ == 0 && taken) taken = sink(block.data(), used);
        used = 0;
      }
    }
    if (r < 0) problem(csv.line(), csv.error());
    if (problems_ == 0 && taken && used > 0) taken = sink(block.data(), used);
    bar.finish();
    return problems_ == 0 && taken;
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
  std::int64_t records_ = 0;
};

// The keys a block's records bring to each index given, kept in the order
// of the records (a length byte, then the key).
class KeyStore {
 public:
  KeyStore(Session& s, const std::vector<int>& indexes, int length)
      : s_(s), indexes_(indexes), length_(static_cast<std::size_t>(length)), keys_(indexes.size()) {}

  bool add(const std::uint8_t* records, std::size_t count) {
    IndexKey key;
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t k = 0; k < indexes_.size(); ++k) {
        if (!s_.indexes().eval_key(indexes_[k], records + i * length_, key)) return false;
        keys_[k] += static_cast<char>(key.length);
        keys_[k].append(key.view());
      }
    }
    return true;
  }
  // Calls f(key) for each key of the k-th index given, in order of the
  // records: false as soon as f is.
  template <typename F>
  bool each(std::size_t k, F f) const {
    IndexKey key;
    for (std::size_t at = 0; at < keys_[k].size(); at += 1 + static_cast<std::size_t>(key.length)) {
      key.length = static_cast<unsigned char>(keys_[k][at]);
      std::copy_n(keys_[k].data() + at + 1, key.length, key.bytes.begin());
      if (!f(key)) return false;
    }
    return true;
  }

 private:
  Session& s_;
  const std::vector<int>& indexes_;
  std::size_t length_;
  std::vector<std::string> keys_;
};

// Unique indexes refuse a key they hold already, or that two rows bring:
// the keys of the unique indexes given, gathered by the checking pass and
// looked up once the indexes are locked, refuse the import before anything
// is written.
class UniqueKeys {
 public:
  UniqueKeys(Session& s, std::string data_name, const std::vector<int>& indexes, int length)
      : s_(s), data_name_(std::move(data_name)), length_(static_cast<std::size_t>(length)) {
    for (int x : indexes) {
      if (s.indexes().is_unique(x)) unique_.push_back(x);
    }
    seen_.resize(unique_.size());
  }

  bool add(const std::uint8_t* records, std::size_t count) {
    IndexKey key;
    for (std::size_t i = 0; i < count; ++i) {
      ++record_;
      for (std::size_t u = 0; u < unique_.size(); ++u) {
        if (!s_.indexes().eval_key(unique_[u], records + i * length_, key)) return false;
        if (!seen_[u].emplace(std::string(key.view()), record_).second)
          refused_.push_back({record_, unique_[u], std::string(key.view())});
      }
    }
    return true;
  }

  // Looks the keys up in their indexes (locked): true when none holds one
  // and no two rows bring one; otherwise every such key is reported, in
  // the order of the rows.
  bool free_in_indexes() {
    IndexKey key;
    for (std::size_t u = 0; u < unique_.size(); ++u) {
      for (const auto& [text, record] : seen_[u]) {
        key.length = static_cast<int>(text.size());
        std::copy(text.begin(), text.end(), key.bytes.begin());
        int found = s_.indexes().find_entry(unique_[u], key, 0);
        if (found < 0) return false;
        if (found == 1 || found == 4) refused_.push_back({record, unique_[u], text});
      }
    }
    std::stable_sort(refused_.begin(), refused_.end(), [](const Refused& a, const Refused& b) { return a.record < b.record; });
    for (const Refused& r : refused_) {
      std::string shown;
      append_utf8(shown, r.key);
      s_.error(data_name_, "record " + std::to_string(r.record) + " of the import: the key \"" + shown +
                               "\" is already in the unique index " + s_.shown_name(s_.indexes().index_name(r.index)));
    }
    return refused_.empty();
  }

 private:
  struct Refused {
    std::int64_t record;
    int index;
    std::string key;
  };

  Session& s_;
  std::string data_name_;
  std::size_t length_;
  std::vector<int> unique_;
  std::vector<std::unordered_map<std::string, std::int64_t>> seen_;
  std::vector<Refused> refused_;
  std::int64_t record_ = 0;
};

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

// The records of the checking pass, kept while they fit in `limit` bytes, so
// that a file of up to that size is converted once; the records of a larger
// one are let go and the writing pass converts its rows again.
class KeptRecords {
 public:
  KeptRecords(int length, std::size_t limit) : length_(static_cast<std::size_t>(length)), limit_(limit) {}
  void add(const std::uint8_t* records, std::size_t count) {
    if (!whole_) return;
    const std::size_t bytes = count * length_;
    if ((size_ += bytes) > limit_) {
      whole_ = false;
      std::vector<std::vector<std::uint8_t>>().swap(blocks_);
      return;
    }
    blocks_.emplace_back(records, records + bytes);
  }
  bool whole() const { return whole_; }
  const std::vector<std::vector<std::uint8_t>>& blocks() const { return blocks_; }

 private:
  std::size_t length_, limit_;
  std::size_t size_ = 0;
  bool whole_ = true;
  std::vector<std::vector<std::uint8_t>> blocks_;
};

// The records written behind the file's last record, the count last:
// begin(), write() for each block, publish(); restore() gives the file
// back as it was (count and end mark) after a failure.
class Appender {
 public:
  Appender(Session& s, int slot, std::string data_name)
      : s_(s), file_(*s.files().file_at(slot)->file), data_name_(std::move(data_name)) {
    const DataFile* f = s.files().file_at(slot);
    length_ = static_cast<std::uint64_t>(f->record_length);
    count_ = s.files().reccount(slot);
    start_ = f->header_length + static_cast<std::uint64_t>(count_) * length_;
  }

  std::int32_t first() const { return count_ + 1; }

  bool begin(std::uint64_t n) {
    n_ = n;
    if (std::uint64_t{static_cast<std::uint32_t>(count_)} + n > kMaxRecordCount) {
      s_.error(data_name_, "the file would hold more than 999999999 records");
      return false;
    }
    return true;
  }

  bool write(const std::uint8_t* records, std::size_t count) {
    if (written_ + count > n_) return true;  // publish() finds the CSV changed
    if (!file_.write_at(start_ + written_ * length_, records, count * length_)) {
      s_.error(data_name_, "cannot write the records; nothing was appended");
      return false;
    }
    written_ += count;
    return true;
  }

  // The end mark and the header; false after the message (the file restored).
  bool publish(const std::string& csv_name) {
    if (written_ != n_) {
      restore();
      s_.error(csv_name, "the file changed while it was imported; nothing was appended");
      return false;
    }
    std::uint8_t eof = 0x1A;
    std::uint8_t head[7];
    host::LocalTime now = s_.clock().now();
    head[0] = static_cast<std::uint8_t>(now.year - 1900);
    head[1] = static_cast<std::uint8_t>(now.month);
    head[2] = static_cast<std::uint8_t>(now.day);
    put32(head + 3, static_cast<std::uint32_t>(count_ + static_cast<std::int32_t>(n_)));
    if (!file_.write_at(start_ + n_ * length_, &eof, 1) || !file_.write_at(1, head, sizeof head)) {
      restore();
      s_.error(data_name_, "cannot write the record count; nothing was appended");
      return false;
    }
    return true;
  }

  void restore() {
    std::uint8_t eof = 0x1A, head[4];
    put32(head, static_cast<std::uint32_t>(count_));
    file_.truncate(start_ + 1);
    file_.write_at(start_, &eof, 1);
    file_.write_at(4, head, 4);
  }

 private:
  Session& s_;
  host::SharedFile& file_;
  std::string data_name_;
  std::uint64_t length_ = 1, start_ = 0, n_ = 0, written_ = 0;
  std::int32_t count_ = 0;
};

}  // namespace

int run_import(Session& s, const Options& o) {
  const std::string& data_name = o.files[0];
  const std::string& csv_name = o.files[1];
  CsvInput input;
  if (!input.open(csv_name)) {
    s.error(csv_name, "cannot read the file");
    return kStatusFailed;
  }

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
  auto refused = [&] {
    if (rows.problems() > kShownProblems)
      s.error(csv_name, counted(rows.problems() - kShownProblems, "more problem") + " not shown");
  };
  UniqueKeys unique(s, data_name, indexes, rows.record_length());
  KeptRecords kept(rows.record_length(), o.kept_bytes);
  bool good = rows.convert(input.stream(), input.size(), "reading " + csv_name,
                           [&](const std::uint8_t* r, std::size_t n) { return kept.add(r, n), unique.add(r, n); });
  if (!good) {
    refused();
    s.error(data_name, "nothing imported");
    return kStatusFailed;
  }
  const std::uint64_t n = static_cast<std::uint64_t>(rows.records());
  if (o.on_checked) o.on_checked();

  if (o.create) {
    if (!s.create_data(data_name, defs)) return kStatusFailed;
    slot = s.open_data(data_name);
    if (slot < 0) {
      host::delete_file(Session::host_path_for(data_name, ".DBF"));
      return kStatusFailed;
    }
  }
  if (!lock_for_append(s, slot, indexes)) return kStatusFailed;
  if (!unique.free_in_indexes()) {
    s.files().dbf_unlock(0);
    s.error(data_name, "nothing imported");
    return kStatusFailed;
  }
  Appender appender(s, slot, data_name);
  KeyStore keys(s, indexes, rows.record_length());
  bool written = appender.begin(n);
  auto write = [&](const std::uint8_t* r, std::size_t count) { return appender.write(r, count) && keys.add(r, count); };
  if (written && kept.whole()) {
    Progress bar(s.terminal(), "writing " + data_name, n);
    std::uint64_t done = 0;
    for (const std::vector<std::uint8_t>& block : kept.blocks()) {
      std::size_t count = block.size() / static_cast<std::size_t>(rows.record_length());
      if (!(written = write(block.data(), count))) break;
      bar.set(done += count);
    }
    if (!written) appender.restore();
    written = written && appender.publish(csv_name);
  } else if (written) {
    written = rows.convert(input.stream(), input.size(), "writing " + data_name, write);
    if (!written) {
      refused();
      appender.restore();
      if (rows.problems() > 0) s.error(csv_name, "the file changed while it was imported; nothing was appended");
    }
    written = written && appender.publish(csv_name);
  }
  s.files().dbf_unlock(0);
  if (!written) {
    if (o.create) {
      s.files().dbf_close();
      host::delete_file(Session::host_path_for(data_name, ".DBF"));
    }
    return kStatusFailed;
  }
  const std::int32_t first = appender.first();
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    const int x = indexes[k];
    Progress bar(s.terminal(), "indexing " + s.shown_name(s.indexes().index_name(x)), n);
    std::int32_t recno = first;
    bool added = keys.each(k, [&](const IndexKey& key) {
      if (s.indexes().add_key(x, key, recno) < 0) return false;
      if ((++recno & 1023) == 0) bar.set(static_cast<std::uint64_t>(recno - first));
      return true;
    });
    if (!added) {
      s.error(data_name, "the records are appended, but the index " + s.shown_name(s.indexes().index_name(x)) +
                             " lacks their keys: run 'ZoltDB reindex'");
      return kStatusFailed;
    }
  }
  std::printf("%s: %s imported\n", data_name.c_str(), counted(static_cast<long long>(n), "record").c_str());
  return kStatusOk;
}

}  // namespace zolt::zoltdb
