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
// A CSV of a megabyte or more that fits in kept_bytes is checked by up to
// eight threads, each converting a stretch of the file into blocks of its
// own, kept in the order of the stretches, so the records are the same
// whatever the number of threads. Stretches are cut behind line breaks
// that a whole record follows, and each worker finds out a cut inside a
// quoted field by the field left open at its end. On any problem (or such
// a cut) the threads' work is let go and one thread checks the file again,
// reporting the problems as it always does.
// The records are not written ahead of the check (behind the recorded
// count, to be cut off again on a problem): other programs count a data
// file's records by its length, not by its header, so they would read such
// records before the import knew them good, and see them vanish.
// The unique indexes given are checked before anything is written; all the
// indexes given get the keys of the new records once the count is written,
// as applications add them.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "format/byte_writer.hpp"
#include "database/engine_locks.hpp"
#include "host/file_system.hpp"
#include "host/os_files.hpp"
#include "tools/zoltdb/commands.hpp"
#include "tools/zoltdb/csv.hpp"
#include "tools/zoltdb/field_list.hpp"
#include "tools/zoltdb/field_text.hpp"
#include "tools/zoltdb/text_codec.hpp"

namespace zolt::zoltdb {
namespace {

constexpr int kShownProblems = 20;
constexpr int kMarkColumn = -1;
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;  // records converted and written at a time
constexpr std::uint64_t kSharedBytes = std::uint64_t{1} << 20;  // a CSV this large is checked by several threads
constexpr std::size_t kCutWindow = std::size_t{1} << 16;        // the bytes looked through for a place to cut

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

std::vector<db::FieldDescriptor> descriptors_of(const std::vector<db::FieldDefinition>& defs) {
  std::vector<db::FieldDescriptor> out;
  std::uint16_t offset = 1;
  for (const db::FieldDefinition& d : defs) {
    db::FieldDescriptor f;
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
    path_ = path;
    size_ = file_.size().value_or(0);
    return true;
  }
  std::uint64_t size() const { return size_; }
  CsvStream stream(std::size_t block = std::size_t{1} << 22) {
    return CsvStream(
        [this, at = std::uint64_t{0}](char* target, std::size_t n) mutable {
          long got = file_.read_at(at, target, n);
          if (got > 0) at += static_cast<std::uint64_t>(got);
          return got;
        },
        block);
  }
  // Bytes [begin, end) of the file, read through `file` (a file of the
  // caller's own, so that threads read side by side), as a text that does
  // not begin the CSV unless `begin` is 0: false when it cannot be opened.
  bool open_stretch(host::File& file) const { return file.open(path_, host::File::Mode::Read); }
  static CsvStream stretch(host::File& file, std::uint64_t begin, std::uint64_t end) {
    return CsvStream(
        [&file, at = begin, end](char* target, std::size_t n) mutable {
          long got = file.read_at(at, target, static_cast<std::size_t>(std::min<std::uint64_t>(n, end - at)));
          if (got > 0) at += static_cast<std::uint64_t>(got);
          return got;
        },
        kBlockBytes, begin == 0);
  }
  // Up to `n` bytes from `at` into `out`.
  void window(std::uint64_t at, std::size_t n, std::string& out) {
    out.resize(n);
    long got = file_.read_at(at, out.data(), n);
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }

 private:
  host::File file_;
  std::string path_;
  std::uint64_t size_ = 0;
};

// Calls f(i) for each i below `parts`, each on its own thread (the first
// on this one, and any the system will not start), and waits for all.
template <typename F>
void each_part(std::size_t parts, F f) {
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < parts; ++i) {
    try {
      workers.emplace_back(f, i);
    } catch (const std::system_error&) {
      f(i);
    }
  }
  f(0);
  for (std::thread& w : workers) w.join();
}

// The records of a block, and whether they went where they should.
using BlockSink = std::function<bool(const std::uint8_t* records, std::size_t count)>;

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
  // Keeps the records of `blocks` (each a whole number of records) behind
  // those kept, or lets every record go once they pass the limit.
  void adopt(std::vector<std::vector<std::uint8_t>>& blocks) {
    for (std::vector<std::uint8_t>& b : blocks) {
      if (!whole_) return;
      if ((size_ += b.size()) > limit_) {
        whole_ = false;
        std::vector<std::vector<std::uint8_t>>().swap(blocks_);
        return;
      }
      blocks_.push_back(std::move(b));
    }
  }
  std::size_t limit() const { return limit_; }
  bool whole() const { return whole_; }
  const std::vector<std::vector<std::uint8_t>>& blocks() const { return blocks_; }

 private:
  std::size_t length_, limit_;
  std::size_t size_ = 0;
  bool whole_ = true;
  std::vector<std::vector<std::uint8_t>> blocks_;
};

// The rows of the CSV file as record images, or the problems found.
class RowConverter {
 public:
  RowConverter(Session& s, std::string csv_name, const std::vector<db::FieldDescriptor>& fields)
      : s_(s), csv_name_(std::move(csv_name)), fields_(fields) {
    length_ = 1;
    for (const db::FieldDescriptor& f : fields) length_ = std::max<int>(length_, f.offset + f.width);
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
    if (!map_header(row, csv.line(), true)) return false;
    // Every field a column names is written whole into a record's place in
    // the block; the others stay as blank as the block began.
    const std::size_t length = static_cast<std::size_t>(length_);
    const std::size_t per_block = std::max<std::size_t>(1, kBlockBytes / length);
    std::vector<std::uint8_t> block(per_block * length, ' ');
    std::size_t used = 0;
    Scratch work;
    bool taken = true;
    while ((r = csv.next(row)) > 0) {
      if (!fill(row, block.data() + used * length, csv.record(), csv.line(), work, true)) continue;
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

  // The checking pass with the rows shared out among `threads` workers,
  // each converting a stretch of the file into blocks of its own, which
  // are kept in the order of the stretches. A stretch is cut behind a line
  // break that looks like a record's end (a whole record follows); that
  // it is one, the worker before finds: a cut inside a quoted field leaves
  // that worker's last field open. True when every row was good and every
  // record is kept, as convert() with kept.add as its sink would have kept
  // them; false, with nothing reported and nothing kept, on any problem
  // (or a cut that was none, or records past the limit), and convert()
  // then reads the file again and reports what it finds as it always does.
  bool convert_shared(CsvInput& input, int threads, const std::string& label, KeptRecords& kept) {
    problems_ = records_ = 0;
    columns_.clear();
    std::vector<std::string_view> row;
    std::uint64_t body = 0;
    {
      CsvStream csv = input.stream(kCutWindow);  // for the header only
      if (csv.next(row) != 1 || !map_header(row, csv.line(), false)) return false;
      body = csv.offset();
    }
    Progress bar(s_.terminal(), label, input.size());
    const std::size_t parts = static_cast<std::size_t>(std::max(threads, 1));
    const std::uint64_t size = input.size();
    std::vector<std::uint64_t> cut(parts + 1, size);
    cut[0] = body;
    std::string window;
    for (std::size_t i = 1; i < parts; ++i) {
      const std::uint64_t nominal = std::max(cut[i - 1], body + (size - body) / parts * i);
      input.window(nominal, kCutWindow, window);
      const std::optional<std::size_t> start = record_start_in(window);
      cut[i] = start ? nominal + *start : cut[i - 1];  // none: stretch i - 1 is left empty
    }
    struct Share {
      std::vector<std::vector<std::uint8_t>> blocks;
      std::size_t count = 0;
      bool good = false;
    };
    std::vector<Share> share(parts);
    std::atomic<std::size_t> held{0};
    each_part(parts, [&](std::size_t i) {
      host::File file;
      if (!input.open_stretch(file)) return;
      CsvStream csv = CsvInput::stretch(file, cut[i], cut[i + 1]);
      std::vector<std::string_view> fields;
      Scratch work;
      const std::size_t length = static_cast<std::size_t>(length_);
      const std::size_t per_block = std::max<std::size_t>(1, kBlockBytes / length);
      std::vector<std::uint8_t> block;
      std::size_t used = 0;
      int r;
      while ((r = csv.next(fields)) > 0) {
        if (used == 0) {
          if ((held += per_block * length) > kept.limit()) return;
          block.assign(per_block * length, ' ');
        }
        if (!fill(fields, block.data() + used * length, 0, 0, work, false)) return;
        ++share[i].count;
        if (++used == per_block) {
          share[i].blocks.push_back(std::move(block));
          used = 0;
        }
      }
      if (used > 0) {
        block.resize(used * length);
        share[i].blocks.push_back(std::move(block));
      }
      share[i].good = r == 0;
    });
    for (const Share& t : share) {
      if (!t.good) return false;
    }
    for (Share& t : share) {
      kept.adopt(t.blocks);
      records_ += static_cast<std::int64_t>(t.count);
    }
    bar.set(size);
    bar.finish();
    return kept.whole();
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
  // The field of each column into columns_: true, or false after every
  // problem is reported (`report`), or at the first one (not `report`).
  bool map_header(const std::vector<std::string_view>& header, long line, bool report) {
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
      if (!report && (found == -2 || seen.count(found) != 0)) return false;
      if (found == -2) {
        problem(line, "column " + std::to_string(c + 1) + ": no field is named \"" + h + "\"");
      } else if (!seen.insert(found).second) {
        problem(line, "column " + std::to_string(c + 1) + ": \"" + h + "\" is named twice");
      }
      columns_.push_back(found);
    }
    return problems_ == 0;
  }

  struct Scratch {
    std::string why, text;
  };

  // One row into the record `image` (blank where no column names a
  // field): true, or false after each problem of the row is reported
  // (`report`), or at the first one.
  bool fill(const std::vector<std::string_view>& row, std::uint8_t* image, long rec, long line, Scratch& work,
            bool report) {
    if (row.size() != columns_.size()) {
      if (report)
        problem(row_of(rec, line) + ": " + std::to_string(row.size()) + " values for " +
                std::to_string(columns_.size()) + " columns");
      return false;
    }
    image[0] = ' ';
    bool good = true;
    for (std::size_t c = 0; c < row.size(); ++c) {
      const int k = columns_[c];
      bool ok = true;
      if (k == kMarkColumn) {
        if (row[c] == "*") {
          image[0] = '*';
        } else if (!row[c].empty()) {
          ok = false;
          work.why = "the deletion mark is \"*\" or empty";
        }
      } else {
        const db::FieldDescriptor& f = fields_[static_cast<std::size_t>(k)];
        ok = store_field(f, row[c], image + f.offset, work.why, work.text);
      }
      if (ok) continue;
      if (!report) return false;
      good = cell_problem(line, rec, c, work.why);
    }
    return good;
  }

  // Where in `text` (from the middle of a CSV) a stretch may begin: behind
  // the first line break that a record of as many values as columns
  // follows, whole within the text. Nothing when there is none: a cut is
  // only ever made behind a line break, or the check of the stretch
  // before would not hold.
  std::optional<std::size_t> record_start_in(std::string_view text) const {
    CsvReader csv({});
    std::vector<std::string_view> row;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
      csv.more(text.substr(at + 1), false);
      if (csv.next(row) == 1 && row.size() == columns_.size()) return at + 1;
    }
    return std::nullopt;
  }

  bool cell_problem(long line, long rec, std::size_t c, const std::string& why) {
    std::string name = columns_[c] == kMarkColumn ? "*" : std::string(fields_[static_cast<std::size_t>(columns_[c])].name_view());
    problem(row_of(rec, line) + ", column " + std::to_string(c + 1) + " (" + name + "): " + why);
    return false;
  }

  Session& s_;
  std::string csv_name_;
  const std::vector<db::FieldDescriptor>& fields_;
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
    db::IndexKey key;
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
    db::IndexKey key;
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
    db::IndexKey key;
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
    db::IndexKey key;
    for (std::size_t u = 0; u < unique_.size(); ++u) {
      for (const auto& [text, record] : seen_[u]) {
        key.length = static_cast<int>(text.size());
        std::copy(text.begin(), text.end(), key.bytes.begin());
        db::EntryFind found = s_.indexes().find_entry(unique_[u], key, 0);
        if (found == db::EntryFind::Failed) return false;
        if (found == db::EntryFind::OtherRecords || found == db::EntryFind::OtherRecordsToEnd) refused_.push_back({record, unique_[u], text});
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
      if (s.indexes().begin_change(x) != db::DbResult::Done) return false;
    }
    bool all = true;
    for (int x : indexes) all = all && s.indexes().change_ready(x);
    if (all) return true;
  }
}

// The records written behind the file's last record, the count last:
// begin(), write() for each block, publish(); restore() gives the file
// back as it was (count and end mark) after a failure.
class Appender {
 public:
  Appender(Session& s, int slot, std::string data_name)
      : s_(s), file_(*s.files().file_at(slot)->file), data_name_(std::move(data_name)) {
    const db::DataFile* f = s.files().file_at(slot);
    length_ = static_cast<std::uint64_t>(f->record_length);
    count_ = s.files().reccount(slot);
    start_ = f->header_length + static_cast<std::uint64_t>(count_) * length_;
  }

  std::int32_t first() const { return count_ + 1; }

  bool begin(std::uint64_t n) {
    n_ = n;
    if (std::uint64_t{static_cast<std::uint32_t>(count_)} + n > db::kMaxRecordCount) {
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
    format::put32(head + 3, static_cast<std::uint32_t>(count_ + static_cast<std::int32_t>(n_)));
    if (!file_.write_at(start_ + n_ * length_, &eof, 1) || !file_.write_at(1, head, sizeof head)) {
      restore();
      s_.error(data_name_, "cannot write the record count; nothing was appended");
      return false;
    }
    return true;
  }

  void restore() {
    std::uint8_t eof = 0x1A, head[4];
    format::put32(head, static_cast<std::uint32_t>(count_));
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

  std::vector<db::FieldDescriptor> fields;
  std::vector<db::FieldDefinition> defs;
  int slot = -1;
  std::vector<int> indexes;
  if (o.create) {
    std::string why;
    auto parsed = parse_field_list(*o.create, why);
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
  bool good = false, shared = false;
  const int threads = o.threads > 0 ? o.threads : static_cast<int>(std::min(8u, std::thread::hardware_concurrency()));
  if (threads > 1 && (input.size() >= kSharedBytes || o.threads > 0) && input.size() <= o.kept_bytes) {
    shared = rows.convert_shared(input, threads, "reading " + csv_name, kept);
    if (shared) {
      good = true;
      for (const std::vector<std::uint8_t>& b : kept.blocks())
        good = good && unique.add(b.data(), b.size() / static_cast<std::size_t>(rows.record_length()));
    } else {
      kept = KeptRecords(rows.record_length(), o.kept_bytes);
    }
  }
  if (!shared) {
    good = rows.convert(input.stream(), input.size(), "reading " + csv_name,
                        [&](const std::uint8_t* r, std::size_t n) { return kept.add(r, n), unique.add(r, n); });
  }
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
    bool added = keys.each(k, [&](const db::IndexKey& key) {
      if (s.indexes().add_key(x, key, recno) == db::KeyAdd::Failed) return false;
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
