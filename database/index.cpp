#include "database/index.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "database/conversions.hpp"
#include "format/dates.hpp"
#include "database/engine_locks.hpp"
#include "database/engine_messages.hpp"
#include "host/clock.hpp"
#include "host/file_system.hpp"

namespace zolt::db {
namespace {

constexpr std::size_t kBuildReadBytes = 65536;

// The bits go out low byte first whatever the host's order: 1.0 becomes 00 00 00 00 00 00 F0 3F.
// Bytes after the eighth keep their old contents, so readers must go by key.length.
void put_double(IndexKey& key, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) key.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  key.length = 8;
}

// A character key is always the key length: shorter texts are padded with
// blanks, longer ones cut.
void put_text_key(IndexKey& key, std::size_t key_length, const std::uint8_t* text, std::size_t size) {
  put_blank_padded(key.bytes.data(), key_length, text, size);
  key.length = static_cast<int>(key_length);
}

// Whether n bytes at a and b are the same; keys of 8 to 16 bytes (the
// common names and codes) as two words that overlap.
bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  if (n < 8 || n > 16) return std::memcmp(a, b, n) == 0;
  std::uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&a1, a + n - 8, 8);
  std::memcpy(&b1, b + n - 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// The span points into `key`, which must outlive it.
std::span<const std::uint8_t> bytes_of(const IndexKey& key) {
  return {key.bytes.data(), static_cast<std::size_t>(key.length)};
}

}  // namespace

// The table keeps using `files`, which must therefore outlive it.
std::unique_ptr<IndexHooks> make_index_hooks(DataFileAccess& files) { return std::make_unique<IndexTable>(files); }

// --- What key expressions see ---------------------------------------------------

std::optional<std::pair<int, FieldDescriptor>> IndexTable::FileView::find_field(int file, std::string_view name) {
  // The reference carries the file's slot in its high half; callers get only the field number,
  // with a copy of the descriptor.
  FieldRef ref = files_.field_find(file, name);
  const FieldDescriptor* d = ref < 0 ? nullptr : files_.field(ref);
  if (d == nullptr) return std::nullopt;
  return std::make_pair(field_ref_number(ref), *d);
}

int IndexTable::FileView::find_file(std::string_view completed_name) {
  // Both names are brought to forward slashes before comparing, so D:\A.DBF and D:/A.DBF name the
  // same file.
  auto slashes = [](std::string_view name) {
    std::string s(name);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
  };
  std::string wanted = slashes(completed_name);
  // The walk starts at the newest file, so of two matching names the later opened one is found.
  for (int s = files_.newest(); s >= 0; s = files_.older(s)) {
    if (compare_texts(slashes(files_.name(s)), wanted, files_.compare_mode()) == 0) return s;
  }
  return -1;
}

std::span<const std::uint8_t> IndexTable::FileView::record_buffer(int file) {
  const std::uint8_t* b = files_.record_buffer(file);
  if (b == nullptr) return {};
  return {b, static_cast<std::size_t>(files_.record_length(file))};
}

host::LocalTime IndexTable::FileView::now() { return files_.clock().now(); }

// --- The table ----------------------------------------------------------------

IndexTable::IndexTable(DataFileAccess& files, IndexOpener opener, SortLimits limits)
    : files_(files),
      opener_(std::move(opener)),
      limits_(limits),
      view_(files),
      keys_(view_),
      blocks_(files.messages()),
      pool_(files.messages(), 10, 5) {
  if (!opener_) opener_ = engine_open;
}

IndexTable::~IndexTable() {
  // The runtime closes every file in its exit routine; what is left is
  // written back and closed without messages of its own.
  for (int s = 0; s < pool_.count(); ++s) {
    if (valid(s) && pool_[s].file) pool_[s].file->close();
  }
}

// The pointer is borrowed: ndx_close destroys the IndexFile along with its entry.
IndexFile* IndexTable::file_of(int slot) { return valid(slot) ? pool_[slot].file.get() : nullptr; }

// An open index of that name (in the engine's comparison mode), or of the
// same file under another name.
int IndexTable::find_open(const std::string& completed, const std::string& host_path) const {
  // With an empty host path, or no identity on either side, only the names are compared.
  std::optional<host::FileIdentity> id = host_path.empty() ? std::nullopt : host::identity_of(host_path);
  for (int s = 0; s < pool_.count(); ++s) {
    if (!valid(s)) continue;
    const OpenIndex& x = pool_[s];
    if (compare_texts(x.name, completed, files_.compare_mode()) == 0) return s;
    if (id && x.identity && *id == *x.identity) return s;
  }
  return -1;
}

// A new entry at the head of the data file's list.
int IndexTable::take_entry(int data) {
  int s = pool_.take(-1);
  int head = first_.get(data);
  if (head >= 0) pool_.link(head, s, true);
  first_.set(data, s);
  pool_[s].data_file = data;
  return s;
}

int IndexTable::ndx_open(std::string_view name) {
  std::string completed = name_complete(name, "NDX");
  std::string host_path = files_.file_system().host_path(completed);
  int open = find_open(completed, host_path);
  if (open >= 0) return open;
  int data = files_.current();
  if (data < 0) {
    engine_report(messages(), 706);
    return -1;
  }
  std::unique_ptr<host::SharedFile> handle = opener_(messages(), host_path, completed, OpenMode::Existing);
  if (!handle) return -1;
  std::optional<host::FileIdentity> identity = handle->identity();
  auto file = std::make_unique<IndexFile>(messages(), files_.clock(), blocks_, std::move(handle), completed);
  file->set_give_way([this, data] { files_.give_way(data); });
  if (const WaitLimit* limit = files_.wait_limit()) file->set_wait_limit(*limit);
  if (file->load_header() != DbResult::Done) return -1;
  auto key = keys_.expr_compile(file->header().expression, data);
  if (!key) return -1;
  // The key of a blank record must be what the header says.
  std::vector<std::uint8_t> blank(static_cast<std::size_t>(files_.record_length(data)), ' ');
  auto v = keys_.expr_execute(key.get(), {blank, 0}, files_.compare_mode());
  if (!v) return -1;
  if (v->type == 'L') {
    engine_report(messages(), 715, {completed});
    return -1;
  }
  bool numeric = v->type != 'C';
  if (numeric != file->header().numeric() || (!numeric && v->bytes.size() != file->header().key_length)) {
    engine_report(messages(), 716);
    return -1;
  }
  file->set_mode(files_.compare_mode());
  int s = take_entry(data);
  OpenIndex& x = pool_[s];
  x.name = completed;
  x.key_type = v->type;
  x.unique = file->header().unique;
  x.expression = file->header().expression;
  x.identity = identity;
  x.file = std::move(file);
  x.key = std::move(key);
  bind_key(x);
  x.file->set_repair([this, s] { return repair(s); });
  selected_.set(data, s);
  // Left with changes pending: whether their program still holds the lock
  // or died, the lock tells; a stale tree is built again before use.
  if (files_.exclusive()) {
    // Held alone from here to the close; another program's lock refuses it.
    blocks_.set_grow_first(true);
    x.file->set_exclusive(true);
    if (x.file->lock(false) != DbResult::Done) {
      std::string shown = x.name;
      ndx_close(s);
      engine_report(messages(), 719, {shown});
      return -1;
    }
  } else if (x.file->looks_stale()) {
    if (x.file->lock(true) == DbResult::Done) {
      x.file->unlock();
    } else if (files_.look_only(data)) {
      ndx_close(s);  // only looked at, a stale tree is refused (711)
      return -1;
    }
  }
  return s;
}

int IndexTable::ndx_create(std::string_view name, std::string_view expression, bool unique, bool keep) {
  std::string completed = name_complete(name, "NDX");
  std::string host_path = files_.file_system().host_path(completed);
  int open = find_open(completed, host_path);
  if (open >= 0) {
    if (keep) {
      engine_report(messages(), 700, {completed});
      return -1;
    }
    if (ndx_close(open) != DbResult::Done) return -1;
  }
  int data = files_.current();
  if (data < 0) {
    engine_report(messages(), 700, {completed});
    return -1;
  }
  std::unique_ptr<host::SharedFile> handle =
      opener_(messages(), host_path, completed, keep ? OpenMode::CreateNew : OpenMode::CreateOver);
  if (!handle) return -1;
  std::optional<host::FileIdentity> identity = handle->identity();
  int s = take_entry(data);
  OpenIndex& x = pool_[s];
  x.name = completed;
  x.unique = unique;
  x.expression = std::string(expression.substr(0, 255));
  x.identity = identity;
  x.file = std::make_unique<IndexFile>(messages(), files_.clock(), blocks_, std::move(handle), completed);
  x.file->treat_as_new();
  x.file->set_exclusive(files_.exclusive());
  if (files_.exclusive()) blocks_.set_grow_first(true);
  x.file->set_give_way([this, data] { files_.give_way(data); });
  if (const WaitLimit* limit = files_.wait_limit()) x.file->set_wait_limit(*limit);
  x.file->set_repair([this, s] { return repair(s); });
  if (ndx_reindex(s) != DbResult::Done) {
    ndx_close(s);
    return -1;
  }
  ndx_select(s);
  return s;
}

DbResult IndexTable::ndx_close(int slot) {
  if (!valid(slot)) {
    engine_report(messages(), 710);
    return DbResult::Failed;
  }
  OpenIndex& x = pool_[slot];
  DbResult result = x.file ? x.file->close() : DbResult::Done;
  int data = x.data_file;
  if (first_.get(data) == slot) first_.set(data, pool_.next(slot));
  if (selected_.get(data) == slot) selected_.set(data, -1);
  std::string name = x.name;
  pool_.free(slot);
  if (result != DbResult::Done) {
    engine_report(messages(), 710, {name});
    return DbResult::Failed;
  }
  return DbResult::Done;
}

void IndexTable::ndx_select(int slot) {
  int data = files_.current();
  if (data < 0) return;
  int old = selected_index(data);
  if (old >= 0) pool_[old].file->unlock();
  selected_.set(data, slot >= 0 && valid(slot) && pool_[slot].data_file == data ? slot : -1);
}

int IndexTable::owner(int slot) const { return valid(slot) ? pool_[slot].data_file : -1; }

int IndexTable::first_index(int data_slot) const {
  return first_.get(data_slot);
}

int IndexTable::next_index(int slot) const { return valid(slot) ? pool_.next(slot) : -1; }

int IndexTable::selected_index(int data_slot) const {
  return selected_.get(data_slot);
}

DbResult IndexTable::close_indexes(int data_slot) {
  DbResult result = DbResult::Done;
  while (first_index(data_slot) >= 0) {
    if (ndx_close(first_index(data_slot)) != DbResult::Done) result = DbResult::Failed;
  }
  return result;
}

DbResult IndexTable::unlock_indexes(int data_slot) {
  DbResult result = DbResult::Done;
  for (int x = first_index(data_slot); x >= 0; x = next_index(x)) {
    if (pool_[x].file->unlock() != DbResult::Done) result = DbResult::Failed;
  }
  return result;
}

DbResult IndexTable::flush_indexes(int data_slot) {
  DbResult result = DbResult::Done;
  for (int x = first_index(data_slot); x >= 0; x = next_index(x)) {
    if (pool_[x].file->flush() != DbResult::Done) result = DbResult::Failed;
  }
  return result;
}

void IndexTable::release_index_locks(int data_slot) {
  for (int x = first_index(data_slot); x >= 0; x = next_index(x)) {
    if (pool_[x].file->locked()) pool_[x].file->unlock();
  }
}

DbResult IndexTable::rebuild_indexes(int data_slot) {
  if (first_index(data_slot) < 0) return DbResult::Done;
  return reindex(data_slot, -1);
}

// --- Rebuilding -------------------------------------------------------------------

DbResult IndexTable::ndx_reindex(int slot) {
  if (slot == -1) {
    int data = files_.current();
    if (data < 0) {
      engine_report(messages(), 706);
      return DbResult::Failed;
    }
    return reindex(data, -1);
  }
  if (!valid(slot)) {
    engine_report(messages(), 710);
    return DbResult::Failed;
  }
  return reindex(pool_[slot].data_file, slot);
}

// Rebuilds index `only`, or every index of `data` (-1): the whole pool of
// buffers is freed first, and the data file is locked as a whole (it stays
// locked). Its two record buffers serve as read buffers and are left blank.
DbResult IndexTable::reindex(int data, int only) {
  for (int s = 0; s < pool_.count(); ++s) {
    if (valid(s) && pool_[s].file->release_blocks() != DbResult::Done) return DbResult::Failed;
  }
  int previous = files_.select(data);
  DbResult result = DbResult::Done;
  if (files_.lock(data, -1, true) != DbResult::Done) {
    result = DbResult::Failed;
  } else if (only >= 0) {
    result = build(only) == 0 ? DbResult::Done : DbResult::Failed;
  } else {
    for (int x = first_index(data); x >= 0; x = next_index(x)) {
      if (build(x) != 0) result = DbResult::Failed;  // the others are still built
    }
  }
  files_.blank_buffers(data);
  files_.select(previous);
  return result;
}

int IndexTable::build(int slot) {
  IndexFile& f = *pool_[slot].file;
  if (f.lock(true) != DbResult::Done) return -1;
  bool started = false;
  int result = build_tree(slot, started);
  // A failed build leaves an empty tree, never a header that points into
  // blocks of the attempt; rebuilding again fills it.
  if (result != 0 && started) f.write_empty_tree();
  if (f.unlock() != DbResult::Done) result = -1;
  return result;
}

// A tree found stale under its lock (its last holder died with changes half
// written) is built again from the records, with a message. The lock is
// held throughout, and no data lock is needed: every writer changes a
// record before it brings the index in step under this lock, and adding an
// entry that is there already or removing one that is not is harmless, so
// records written meanwhile come out right either way.
DbResult IndexTable::repair(int slot) {
  OpenIndex& x = pool_[slot];
  if (files_.look_only(x.data_file)) {
    // Only looked at: the tree is not the one its keys went into, and it
    // stays as it is.
    engine_report(messages(), 711, {x.name});
    return DbResult::Failed;
  }
  engine_report(messages(), 712, {x.name, "(rebuilt)"});
  bool started = false;
  int result = build_tree(slot, started);
  if (result != 0 && started) x.file->write_empty_tree();
  return result == 0 ? DbResult::Done : DbResult::Failed;
}

int IndexTable::build_tree(int slot, bool& started) {
  OpenIndex& x = pool_[slot];
  int data = x.data_file;
  auto key = keys_.expr_compile(x.expression, data);
  if (!key) return -1;
  const std::size_t length = static_cast<std::size_t>(files_.record_length(data));
  std::vector<std::uint8_t> blank(length, ' ');
  auto v = keys_.expr_execute(key.get(), {blank, 0}, files_.compare_mode());
  if (!v) return -1;
  bool numeric = v->type != 'C';
  std::size_t key_length = numeric ? 8 : v->bytes.size();
  if (v->type == 'L' || key_length == 0 || key_length > kMaxKeyLength) {
    engine_report(messages(), 717);
    return -1;
  }
  auto header = index_geometry(static_cast<int>(key_length), numeric, x.unique, x.expression);
  if (!header) {
    engine_report(messages(), 711, {x.name});
    return -1;
  }
  x.key = std::move(key);
  x.key_type = v->type;
  bind_key(x);
  CompareMode mode = files_.compare_mode();
  IndexFile& f = *x.file;
  f.set_mode(mode);
  f.begin_build(*header);
  started = true;

  std::int32_t records = files_.reccount(data);
  KeySorter sorter(messages(), static_cast<int>(key_length), numeric, mode, limits_);
  if (!sorter.start(records)) return -1;
  // The records in reads of some 64 KB (two records at least), into a
  // buffer of the build's own: a repair runs in the middle of another
  // operation on the file's record buffers.
  const int per_read = static_cast<int>(std::max<std::size_t>(2, kBuildReadBytes / length));
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(per_read) * length);
  IndexKey k;
  const FieldDescriptor* lone = lone_text_field(*x.key);
  if (lone != nullptr && (lone->width != key_length || std::size_t{lone->offset} + lone->width > length)) lone = nullptr;
  std::int32_t added = 0;
  for (std::int32_t first = 1; first <= records; first += per_read) {
    int want = static_cast<int>(std::min<std::int64_t>(per_read, std::int64_t{records} - first + 1));
    int got = files_.read_records(data, first, want, buffer.data());
    if (got < 0) return -1;
    for (int i = 0; i < got; ++i) {
      const std::uint8_t* record = buffer.data() + static_cast<std::size_t>(i) * length;
      if (lone != nullptr) {
        // The key is the field as it stands in the record.
        if (!sorter.add(record + lone->offset, first + i)) return -1;
      } else {
        if (!key_of(slot, record, first + i, k)) return -1;
        if (!sorter.add(k.bytes.data(), first + i)) return -1;
      }
      ++added;
    }
    if (got < want) break;
  }
  if (!sorter.finish()) return -1;
  return f.write_tree(sorter, added) == DbResult::Done ? 0 : -1;
}

// --- One index ------------------------------------------------------------------

const std::string& IndexTable::index_name(int slot) const { return valid(slot) ? pool_[slot].name : no_name_; }
// For an invalid slot this answers false, and key_type below answers 0, which is none of the type
// letters.
bool IndexTable::is_unique(int slot) const { return valid(slot) && pool_[slot].unique; }
char IndexTable::key_type(int slot) const { return valid(slot) ? pool_[slot].key_type : 0; }

// A character key that is one text field of the index's own file is the
// field as it stands in the record, padded or cut to the key length: no
// need to run the expression.
void IndexTable::bind_key(OpenIndex& x) {
  x.lone = x.key_type == 'C' ? lone_text_field(*x.key) : nullptr;
  std::size_t length = static_cast<std::size_t>(files_.record_length(x.data_file));
  if (x.lone != nullptr && std::size_t{x.lone->offset} + x.lone->width > length) x.lone = nullptr;
}

inline bool IndexTable::lone_key(const OpenIndex& x, const std::uint8_t* record, IndexKey& key) {
  put_text_key(key, x.file->header().key_length, record + x.lone->offset, x.lone->width);
  return true;
}

bool IndexTable::key_of(int slot, const std::uint8_t* record, std::int32_t recno, IndexKey& key) {
  OpenIndex& x = pool_[slot];
  if (x.lone != nullptr) return lone_key(x, record, key);
  std::size_t length = static_cast<std::size_t>(files_.record_length(x.data_file));
  auto v = keys_.expr_execute(x.key.get(), {{record, length}, recno}, x.file->mode());
  if (!v) return false;
  if ((v->type == 'C') != (x.key_type == 'C')) {
    engine_report(messages(), 716);
    return false;
  }
  if (x.key_type == 'C') {
    put_text_key(key, x.file->header().key_length, v->bytes.data(), v->bytes.size());
    return true;
  }
  if (x.key_type == 'D') {
    double julian = 0;
    if (format::date_to_julian(v->text(), julian) == -1) {
      engine_report(messages(), 723, {v->text()});
      return false;
    }
    put_double(key, julian);
    return true;
  }
  put_double(key, v->number());
  return true;
}

bool IndexTable::eval_key(int slot, const std::uint8_t* record, IndexKey& key) {
  if (!valid(slot) || record == nullptr) return false;
  const OpenIndex& x = pool_[slot];
  if (x.lone != nullptr) return lone_key(x, record, key);  // RECNO() plays no part
  return key_of(slot, record, files_.recno(x.data_file), key);
}

bool IndexTable::same_key(int slot, const std::uint8_t* a, const std::uint8_t* b) {
  if (!valid(slot) || a == nullptr || b == nullptr) return false;
  const OpenIndex& x = pool_[slot];
  if (x.lone == nullptr) return false;
  std::size_t n = std::min<std::size_t>(x.file->header().key_length, x.lone->width);
  return same_bytes(a + x.lone->offset, b + x.lone->offset, n);
}

IndexSeek IndexTable::seek(int slot, const SeekValue& value, std::int32_t& record) {
  if (!valid(slot)) {
    record = 0;
    return IndexSeek::Failed;
  }
  const OpenIndex& x = pool_[slot];
  if (x.key_type != 'C') return seek_number(x, value, record);
  IndexSeek r = IndexSeek::Failed;  // a number finds nothing in a character index
  // A rule's search compares in the engine's mode of the moment.
  if (value.is_text) {
    r = x.file->seek({reinterpret_cast<const std::uint8_t*>(value.text.data()), value.text.size()},
                     files_.compare_mode());
  }
  record = r == IndexSeek::Exact || r == IndexSeek::Longer ? x.file->current_record() : 0;
  return r;
}

IndexSeek IndexTable::seek_number(const OpenIndex& x, const SeekValue& value, std::int32_t& record) {
  record = 0;
  IndexKey key;
  if (x.key_type == 'D') {
    char text[8];
    std::string_view date = value.text;
    if (!value.is_text) {
      format::julian_to_date(text, value.number);
      date = {text, 8};
    }
    double julian = 0;
    if (format::date_to_julian(date, julian) == -1) {
      engine_report(messages(), 723, {"Seeking a date:", date});
      return IndexSeek::Failed;
    }
    put_double(key, julian);
  } else {
    put_double(key, value.is_text ? text_to_double(value.text) : value.number);
  }
  IndexSeek r = x.file->seek(bytes_of(key));
  if (r == IndexSeek::Exact || r == IndexSeek::Longer) record = x.file->current_record();
  return r;
}

EntryFind IndexTable::find_entry(int slot, const IndexKey& key, std::int32_t record) {
  return valid(slot) ? pool_[slot].file->find_entry(bytes_of(key), record) : EntryFind::Failed;
}

KeyAdd IndexTable::add_key(int slot, const IndexKey& key, std::int32_t record) {
  return valid(slot) ? pool_[slot].file->add_key(bytes_of(key), record) : KeyAdd::Failed;
}

KeyAdd IndexTable::add_appended_key(int slot, const IndexKey& key, std::int32_t record) {
  return valid(slot) ? pool_[slot].file->add_key_held(bytes_of(key), record) : KeyAdd::Failed;
}

KeyRemove IndexTable::remove_key(int slot, const IndexKey& key, std::int32_t record) {
  return valid(slot) ? pool_[slot].file->remove_key(bytes_of(key), record) : KeyRemove::Failed;
}

IndexEnd IndexTable::top(int slot) { return valid(slot) ? pool_[slot].file->top() : IndexEnd::Failed; }
IndexEnd IndexTable::bottom(int slot) { return valid(slot) ? pool_[slot].file->bottom() : IndexEnd::Failed; }

std::int32_t IndexTable::skip(int slot, std::int32_t n) {
  // For an invalid slot skip(3) gives -3. INT32_MIN has no positive counterpart in 32 bits, so it
  // gives INT32_MAX instead of overflowing.
  if (!valid(slot)) return n == INT32_MIN ? INT32_MAX : -n;
  return pool_[slot].file->skip(n);
}

std::int32_t IndexTable::current_record(int slot) { return valid(slot) ? pool_[slot].file->current_record() : 0; }
DbResult IndexTable::lock(int slot, bool wait) { return valid(slot) ? pool_[slot].file->lock(wait) : DbResult::Failed; }
DbResult IndexTable::begin_change(int slot) { return valid(slot) ? pool_[slot].file->begin_change() : DbResult::Failed; }
bool IndexTable::change_ready(int slot) { return valid(slot) && pool_[slot].file->change_ready(); }

bool IndexTable::any_unique(int first_index) const {
  for (int x = first_index; valid(x); x = pool_.next(x)) {
    if (pool_[x].unique) return true;
  }
  return false;
}

bool IndexTable::all_change_ready(int first_index) {
  for (int x = first_index; x >= 0; x = pool_.next(x)) {
    if (!valid(x) || !pool_[x].file->change_ready()) return false;
  }
  return true;
}

}  // namespace zolt::db
