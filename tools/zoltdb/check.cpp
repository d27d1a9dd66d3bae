// check: the layout of a data file read as bytes, then each index walked
// and held against the records. Problems are printed one a line on
// standard output, each beginning with the file it is in. Nothing is
// written: the data file is read as bytes, and opened through the engine
// only to look (no repair of its count or length, no rebuild of an index).
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>

#include "format/byte_reader.hpp"
#include "database/conversions.hpp"
#include "database/engine_locks.hpp"
#include "database/index_file.hpp"
#include "host/file_system.hpp"
#include "tools/zoltdb/commands.hpp"
#include "tools/zoltdb/text_codec.hpp"

namespace zolt::zoltdb {
namespace {

// Lines printed for one file before the rest are only counted.
constexpr int kShownPerFile = 20;

// Collects the problems of one file. Each is counted, the first kShownPerFile are printed at once,
// and close() prints one line for the rest; the destructor closes a list that a caller left open.
class Problems {
 public:
  explicit Problems(std::string file) : file_(std::move(file)) {}
  ~Problems() { close(); }
  void add(const std::string& text) {
    if (++count_ <= kShownPerFile) std::printf("%s: %s\n", file_.c_str(), text.c_str());
  }
  int count() const { return count_; }
  // With 25 problems, 20 lines are printed and one more stands for the other 5. The count is then
  // cut to 20, so a caller adding count() to its total after close() adds at most 20. The flag
  // keeps the destructor from printing that line again.
  void close() {
    if (closed_) return;
    if (count_ > kShownPerFile)
      std::printf("%s: %s more\n", file_.c_str(), counted(count_ - kShownPerFile, "problem").c_str());
    count_ = std::min(count_, kShownPerFile);
    closed_ = true;
  }

 private:
  std::string file_;
  int count_ = 0;
  bool closed_ = false;
};

std::string hex(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

// The layout of the data file; true when the count, the length and the
// end-of-file byte agree.
bool check_layout(Session& s, const std::string& name, int& problems) {
  // The name p is printed with is the one given by the caller; the path is used only for opening.
  Problems p(name);
  std::string path = Session::host_path_for(name, ".DBF");
  int err = 0;
  std::unique_ptr<host::SharedFile> file = host::open_shared_file(path, err);
  if (!file) {
    p.add("cannot open the file");
    problems += p.count();
    return false;
  }
  // The header byte holds off appending while the file is read.
  db::DbResult r = db::lock_region(s.messages(), s.clock(), *file, db::LOCK_BASE, 1, false);
  // The first try does not wait, so the user can be told why the program pauses before the second
  // one does.
  if (r == db::DbResult::Refused) {
    s.note(name, "waiting for another program to release its lock");
    // Bounded or not, the layout is read: the header byte only holds off
    // appending meanwhile.
    r = db::lock_region(s.messages(), s.clock(), *file, db::LOCK_BASE, 1, true, nullptr, s.wait_seconds());
  }
  // Stays false until the last record has been read, so every early way out reports an unsound
  // length.
  bool length_sound = false;
  // The way out for everything after the lock: it releases the header byte, closes the file and
  // adds the problems. p is closed before its count is taken, so the total gets the capped number.
  auto finish = [&] {
    db::unlock_region(s.messages(), *file, db::LOCK_BASE, 1);
    file->close();
    p.close();
    problems += p.count();
    return length_sound;
  };
  // A size that cannot be had counts as 0 and is reported as shorter than a header.
  std::uint64_t size = file->size().value_or(0);
  std::array<std::uint8_t, 32> head{};
  if (size < 32 || file->read_at(0, head.data(), 32) != 32) {
    p.add("shorter than a header (" + std::to_string(size) + " bytes)");
    return finish();
  }
  format::ByteReader hr(head.data(), head.size());
  // The first four bytes, version and date of the last update, are passed over without a check.
  // The record count follows at offset 4, the header length at 8 and the record length at 10.
  hr.u8();
  hr.bytes(3);
  std::uint32_t count = hr.u32();
  std::uint32_t header_length = hr.u16();
  std::uint32_t length_in_header = hr.u16();
  // 65 is the smallest header with a field: 32 bytes of header, a descriptor of 32 and the
  // terminator. The test against size also keeps size - header_length from wrapping further down.
  if (header_length > 32767 || header_length > size || header_length < 65) {
    p.add("header length " + std::to_string(header_length) + " is impossible for a file of " + std::to_string(size) +
          " bytes");
    return finish();
  }
  std::vector<std::uint8_t> header(header_length);
  if (file->read_at(0, header.data(), header_length) != static_cast<long>(header_length)) {
    p.add("the header cannot be read");
    return finish();
  }
  // Steps from descriptor to descriptor until one starts with 0x0D or the header ends. With two
  // fields the terminator is at 96, and 96 / 32 - 1 gives 2.
  std::size_t stop = 32;
  while (stop + 32 <= header.size() && header[stop] != 0x0D) stop += 32;
  std::size_t fields = stop / 32 - 1;
  if (stop >= header.size() || header[stop] != 0x0D) p.add("no terminator (0x0D) behind the field descriptors");
  if (fields == 0) {
    p.add("no field descriptors");
    return finish();
  }
  // Two fields make 97. A difference is reported, but the check goes on with the length from the
  // header.
  if (header_length != 32 * (fields + 1) + 1)
    p.add("header length " + std::to_string(header_length) + ", but " + std::to_string(fields) + " fields make " +
          std::to_string(32 * (fields + 1) + 1));
  // Starts at 1 for the deletion mark in front of the fields.
  std::uint32_t record_length = 1;
  std::set<std::string> names;
  for (std::size_t k = 1; k <= fields; ++k) {
    const std::uint8_t* d = header.data() + 32 * k;
    // The name has 11 bytes with its NUL. If none is found n ends at 11, which the test for at
    // most 10 then refuses.
    std::size_t n = 0;
    while (n < 11 && d[n] != 0) ++n;
    std::string field_name(reinterpret_cast<const char*>(d), n);
    std::string where = "field " + std::to_string(k);
    std::string shown;
    append_utf8(shown, field_name);
    if (!shown.empty()) where += " (" + shown + ")";
    bool good_name = n > 0 && n <= 10;
    for (char c : field_name) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) good_name = false;
    }
    if (!good_name) p.add(where + ": the name is not 1 to 10 letters, digits or _ ended by NUL");
    // An empty name is left out here, since it is already reported as a bad one.
    if (!field_name.empty() && !names.insert(field_name).second) p.add(where + ": the name is used twice");
    char type = static_cast<char>(d[11]);
    unsigned w = d[16], dec = d[17];
    // A character field uses the decimals byte as the high byte of its width: 44 with 1 in that
    // byte is 300. Clearing dec keeps it from counting as decimals.
    if (type == 'C') w |= dec << 8, dec = 0;
    record_length += w;
    switch (type) {
      case 'C':
        if (w == 0) p.add(where + ": width 0");
        break;
      case 'N':
      case 'F':
        if (w == 0 || w > 20) p.add(where + ": a number of width " + std::to_string(w));
        // Decimals need room for the point and one digit before it: width 5 takes 3 decimals,
        // while 4 are reported.
        if (dec > 0 && dec + 2 > w) p.add(where + ": " + std::to_string(dec) + " decimals in width " + std::to_string(w));
        break;
      case 'D':
        if (w != 8) p.add(where + ": a date of width " + std::to_string(w) + " (8 expected)");
        break;
      case 'L':
        if (w != 1) p.add(where + ": a logical of width " + std::to_string(w) + " (1 expected)");
        break;
      case 'M':
        if (w != 10) p.add(where + ": a memo of width " + std::to_string(w) + " (10 expected)");
        break;
      default: p.add(where + ": unknown type " + hex(static_cast<unsigned char>(type)));
    }
  }
  // Stops here because the record length is the stride for all that follows.
  if (record_length > 32767) {
    p.add("the fields make records of " + std::to_string(record_length) + " bytes (at most 32767)");
    return finish();
  }
  // The sum of the fields is used from here on, even when the header says otherwise.
  if (length_in_header != record_length)
    p.add("record length " + std::to_string(length_in_header) + " in the header, the fields make " +
          std::to_string(record_length));

  // Where the end-of-file byte belongs. A header of 97 and 10 records of 20 bytes give 297, so a
  // sound file is 298 bytes long. The count is widened first, as the product can pass 32 bits.
  const std::uint64_t end = header_length + std::uint64_t{count} * record_length;
  // Rounded down, so a record cut short at the end of the file is not counted. The divisor is at
  // least 1 for the deletion mark.
  const std::uint64_t whole = (size - header_length) / record_length;
  bool length_ok = true;
  if (size < end) {
    p.add("the header counts " + counted(count, "record") + ", the file holds " + std::to_string(whole));
    length_ok = false;
  } else if (size == end) {
    p.add("no end-of-file byte (0x1A) behind the last record");
    length_ok = false;
  } else {
    std::uint8_t eof = 0;
    if (file->read_at(end, &eof, 1) != 1 || eof != 0x1A) {
      p.add("the byte behind the last record is " + hex(eof) + ", not the end-of-file byte 0x1A");
      length_ok = false;
    }
    // With the end at 297, a file of 300 bytes has 2 bytes too many.
    if (size > end + 1) {
      p.add(counted(static_cast<long long>(size - end - 1), "byte") + " behind the end-of-file byte (the header counts " +
            counted(count, "record") + ", the length gives " + std::to_string(whole) + ")");
      length_ok = false;
    }
  }
  // Deletion marks of the records the file holds.
  std::uint64_t records = std::min<std::uint64_t>(count, whole);
  std::vector<std::uint8_t> chunk;
  // Reads about a megabyte at a time, in whole records: 52428 of them when a record has 20 bytes.
  const std::uint64_t per = std::max<std::uint64_t>(1, (1u << 20) / record_length);
  for (std::uint64_t first = 0; first < records; first += per) {
    std::uint64_t n = std::min(per, records - first);
    chunk.resize(n * record_length);
    if (file->read_at(header_length + first * record_length, chunk.data(), chunk.size()) !=
        static_cast<long>(chunk.size())) {
      p.add("the records cannot be read");
      return finish();
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      // The mark is the first byte of each record; record numbers are printed counting from 1.
      std::uint8_t mark = chunk[i * record_length];
      if (mark != ' ' && mark != '*')
        p.add("record " + std::to_string(first + i + 1) + ": deletion mark " + hex(mark) + " is neither blank nor \"*\"");
    }
  }
  length_sound = length_ok;
  return finish();
}

// Character keys are shown as quoted UTF-8 text. Keys of other types hold a number in their bytes,
// which is decoded and then written in the manner of the type.
std::string key_shown(const std::string& key, char type) {
  if (type == 'C') {
    std::string s;
    append_utf8(s, key);
    return "\"" + s + "\"";
  }
  double v = db::key_number(reinterpret_cast<const std::uint8_t*>(key.data()));
  return db::value_to_text(v, type);
}

// Compares an index with its data file in both directions. The key of each record is computed
// first, then the index is locked and its entries are collected, and finally entries without a
// record, doubled records, missing records and differing keys are sought. Problems of one index do
// not keep the next from being checked.
void check_index(Session& s, int data, const std::string& name, int& problems) {
  Problems p(name);
  if (s.left_half_changed(name)) {
    p.add(Session::kLeftHalfChanged);
    p.close();
    problems += p.count();
    return;
  }
  int x = s.open_index(name);
  if (x < 0) {
    p.add("cannot be used as an index of this file");
    problems += p.count();
    return;
  }
  db::IndexTable& t = s.indexes();
  db::IndexFile* file = t.file_of(x);
  // The keys the records give, read before the index is locked: waiting
  // for a record while holding the index lock could wait for ever on an
  // application that holds the record and waits for the index.
  const std::int32_t count = s.files().reccount(data);
  // Indexed by record number, so slot 0 stays unused.
  std::vector<std::string> computed(static_cast<std::size_t>(count) + 1);
  // Tells a record whose key is known from one that could not be read or evaluated; the latter is
  // not compared later, as it has no key to expect.
  std::vector<bool> evaluated(static_cast<std::size_t>(count) + 1, false);
  RecordChunks chunks(s, data);
  db::IndexKey key;
  int n;
  // next() gives the number of records in the chunk, 0 at the end and a negative number when
  // reading fails; what was read before a failure is still compared.
  while ((n = chunks.next()) > 0) {
    for (int i = 0; i < n; ++i) {
      std::int32_t r = chunks.first() + i;
      if (!t.eval_key(x, chunks.data() + static_cast<std::size_t>(i) * chunks.record_length(), key)) {
        p.add("record " + std::to_string(r) + ": the key expression cannot be evaluated");
        continue;
      }
      computed[static_cast<std::size_t>(r)] = std::string(key.view());
      evaluated[static_cast<std::size_t>(r)] = true;
    }
  }
  if (n < 0) p.add("the records cannot be read");
  if (t.lock(x, true) != db::DbResult::Done) {
    p.add("cannot be locked");
    problems += p.count();
    return;
  }
  std::vector<std::pair<std::string, std::int32_t>> entries;
  bool walked_all = true;
  // Collects the entries as pairs of key and record number. An empty fault means that none was
  // found, and walked_all tells whether the entries are complete.
  std::string fault = file->verify(&entries, &walked_all);
  // Only the walk needs the lock; the comparison below works on the copied entries.
  file->unlock();
  const char type = t.key_type(x);
  const bool unique = t.is_unique(x);
  // Held back so that the fault of the index as a whole is printed before the single records.
  std::vector<std::string> lines;
  // The position in entries of each record, or -1 while none has been met.
  std::vector<std::int32_t> entry_of(static_cast<std::size_t>(count) + 1, -1);
  std::vector<bool> wrong_key(entries.size(), false);
  std::set<std::string> keys;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::int32_t r = entries[i].second;
    // A unique index holds a key once, whichever record it came from. If records 3 and 7 both give
    // "ANN" and only 3 is in the index, 7 is not missing, because its key is found in this set.
    if (unique) keys.insert(entries[i].first);
    if (r < 1 || r > count) {
      lines.push_back("a key for record " + std::to_string(r) + ", which the file does not have");
    } else if (entry_of[static_cast<std::size_t>(r)] >= 0) {
      // The first entry stays the one whose key is compared below.
      lines.push_back("record " + std::to_string(r) + " is in the index twice");
    } else {
      entry_of[static_cast<std::size_t>(r)] = static_cast<std::int32_t>(i);
    }
  }
  // Now from the records' side: each one with a known key should have its entry, with that same
  // key.
  for (std::int32_t r = 1; r <= count; ++r) {
    if (!evaluated[static_cast<std::size_t>(r)]) continue;
    const std::string& want = computed[static_cast<std::size_t>(r)];
    std::int32_t e = entry_of[static_cast<std::size_t>(r)];
    if (e < 0) {
      // Behind a fault that stopped the walk the entries are unknown.
      if (walked_all && !(unique && keys.count(want) > 0))
        lines.push_back("record " + std::to_string(r) + " is missing from the index");
    } else if (entries[static_cast<std::size_t>(e)].first != want) {
      // Remembered by entry, so that the order test can leave it out.
      wrong_key[static_cast<std::size_t>(e)] = true;
      lines.push_back("record " + std::to_string(r) + ": the index holds the key " +
                      key_shown(entries[static_cast<std::size_t>(e)].first, type) + ", the record gives " +
                      key_shown(want, type));
    }
  }
  // A wrong key is out of place by itself: the order is a problem of its
  // own only when the keys that are right are out of order too.
  if (walked_all && !fault.empty() && std::find(wrong_key.begin(), wrong_key.end(), true) != wrong_key.end()) {
    const db::IndexHeader& h = file->header();
    // True only when a is strictly greater, so equal neighbours count as in order. Numeric keys
    // are compared as decoded numbers, the others over the key length in the index file's own
    // mode.
    auto above = [&](const std::string& a, const std::string& b) {
      const auto* pa = reinterpret_cast<const std::uint8_t*>(a.data());
      const auto* pb = reinterpret_cast<const std::uint8_t*>(b.data());
      return h.numeric() ? db::compare_numbers(db::key_number(pa), db::key_number(pb)) > 0
                         : compare_bytes(pa, pb, h.key_length, file->mode()) > 0;
    };
    // The last right key seen. With A, Z, C in the index, where the record behind Z gives B, Z is
    // passed over and A is held against C.
    const std::string* previous = nullptr;
    bool in_order = true;
    for (std::size_t i = 0; i < entries.size() && in_order; ++i) {
      if (wrong_key[i]) continue;
      if (previous != nullptr && above(*previous, entries[i].first)) in_order = false;
      previous = &entries[i].first;
    }
    // The right keys are in order, so only the lines about the wrong keys remain.
    if (in_order) fault.clear();
  }
  if (!fault.empty()) p.add(fault);
  for (const std::string& line : lines) p.add(line);
  p.close();
  problems += p.count();
}

}  // namespace

// The first name is the data file and the rest are its indexes; at least one name must be given.
// The indexes are checked whatever the layout showed, provided the data file opens.
int run_check(Session& s, const Options& o) {
  const std::string& name = o.files[0];
  int problems = 0;
  // Errors the session reports by itself are not in the problem count, so a rise in this number
  // also makes the check fail.
  int before = s.errors();
  check_layout(s, name, problems);
  if (o.files.size() > 1) {
    // Opened only to look: a wrong count or length stays as it is, and the
    // indexes are held against the records the header counts.
    int data = s.open_data(name, db::OpenFor::Look);
    if (data < 0) {
      // Counted once for the data file; none of the indexes is then looked at.
      ++problems;
    } else {
      for (std::size_t i = 1; i < o.files.size(); ++i) check_index(s, data, o.files[i], problems);
    }
  }
  std::fflush(stdout);
  return problems == 0 && s.errors() == before ? kStatusOk : kStatusFailed;
}

}  // namespace zolt::zoltdb
