/*
 * Ties the database engine to a command line. A name the user types is registered under its
 * completed form before the engine gets it, and the file opener looks that form up again to find
 * the host path. Messages travel the other way: the engine's wait for a key lands in report, which
 * puts the typed names back and prints. Two wrappers feed the read callbacks, one counting records
 * for the index side, one seeing the bytes read from data files. RecordChunks walks a data file
 * under the session's own record locks.
 */
#include "tools/zoltdb/session.hpp"

#include <algorithm>
#include <cstdio>

#include "database/conversions.hpp"
#include "database/engine_locks.hpp"
#include "database/index_file.hpp"
#include "host/file_system.hpp"
#include "tools/zoltdb/commands.hpp"

namespace zolt::zoltdb {

// --- Progress ------------------------------------------------------------------

Progress::Progress(bool enabled, std::string label, std::uint64_t total)
    : enabled_(enabled), label_(std::move(label)), total_(total) {
  if (enabled_) draw(0);
}

// Ends the line of a bar still open when the caller returns early; after an explicit finish() this
// does nothing.
Progress::~Progress() { finish(); }

void Progress::set(std::uint64_t done) {
  if (!enabled_ || finished_) return;
  // A total of 0 counts as complete, which also avoids dividing by zero. `done` is capped at the
  // total, so 450 of 1000 gives 45 and 1200 of 1000 gives 100.
  int percent = total_ == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(done, total_) * 100 / total_);
  // Callers may report after each read: the terminal is written to only when the whole percentage
  // changes.
  if (percent != shown_) draw(percent);
}

void Progress::finish() {
  if (!enabled_ || finished_) return;
  draw(100);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  finished_ = true;
}

void Progress::draw(int percent) {
  constexpr int kWidth = 30;
  shown_ = percent;
  std::string bar(static_cast<std::size_t>(kWidth), '.');
  // Integer division rounds down: 45 percent of 30 cells fills 13, and the bar is full only at
  // 100.
  std::fill_n(bar.begin(), percent * kWidth / 100, '#');
  std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), percent);
  std::fflush(stderr);
}

// --- The index side's view of the data files, counting the records read -------

class Session::CountingFiles final : public db::DataFileAccess {
 public:
  explicit CountingFiles(Session& s) : s_(s) {}
  db::DataFileTable& t() { return s_.files(); }
  // The adapter is built before engine_ and keeps just the session reference, so its methods may
  // be called only once engine_ is set.
  const db::DataFileTable& t() const { return s_.engine_->files(); }

  common::Messages& messages() override { return s_.messages(); }
  host::FileSystem& file_system() override { return t().file_system(); }
  host::Clock& clock() override { return t().clock(); }
  db::CompareMode compare_mode() const override { return t().compare_mode(); }
  bool look_only(int slot) const override { return t().look_only(slot); }
  const db::WaitLimit* wait_limit() const override { return t().wait_limit(); }
  int current() const override { return t().current(); }
  int select(int slot) override { return t().select(slot); }
  bool is_open(int slot) const override { return t().is_open(slot); }
  int newest() const override { return t().newest(); }
  int older(int slot) const override { return t().older(slot); }
  std::uint32_t generation(int slot) const override { return t().generation(slot); }
  const std::string& name(int slot) const override { return t().name(slot); }
  int find_open(std::string_view completed_name) const override { return t().find_open(completed_name); }
  int field_count(int slot) const override { return t().field_count(slot); }
  db::FieldRef field_find(int slot, std::string_view n) const override { return t().field_find(slot, n); }
  const db::FieldDescriptor* field(db::FieldRef ref) const override { return t().field(ref); }
  int record_length(int slot) const override { return t().record_length(slot); }
  std::uint8_t* record_buffer(int slot) override { return t().record_buffer(slot); }
  std::uint8_t* old_buffer(int slot) override { return t().old_buffer(slot); }
  void blank_buffers(int slot) override { t().blank_buffers(slot); }
  std::int32_t recno(int slot) const override { return t().recno(slot); }
  std::int32_t reccount(int slot) override { return t().reccount(slot); }
  int read_records(int slot, std::int32_t first, int count, std::uint8_t* target) override {
    int got = t().read_records(slot, first, count, target);
    // Reports the number of the last record read, not how many this call read: 50 records from
    // record 101 on report 150.
    if (got > 0 && s_.on_read_) s_.on_read_(first + got - 1, t().reccount(slot));
    return got;
  }
  db::DbResult lock(int slot, std::int32_t n, bool wait) override { return t().lock(slot, n, wait); }
  void give_way(int keep_slot) override { t().give_way(keep_slot); }

 private:
  Session& s_;
};

// --- The data files as the engine opens them, their reads watched -----------------

class Session::WatchedFile final : public host::SharedFile {
 public:
  WatchedFile(Session& s, std::unique_ptr<host::SharedFile> inner) : s_(s), inner_(std::move(inner)) {}
  long read_at(std::uint64_t offset, void* buf, std::size_t n) override {
    long got = inner_->read_at(offset, buf, n);
    // Reports the bytes actually delivered, which a short read makes fewer than `n`; failed and
    // empty reads are not reported.
    if (got > 0 && s_.on_data_read_) s_.on_data_read_(offset, static_cast<std::size_t>(got));
    return got;
  }
  bool write_at(std::uint64_t offset, const void* buf, std::size_t n) override { return inner_->write_at(offset, buf, n); }
  std::optional<std::uint64_t> size() override { return inner_->size(); }
  bool truncate(std::uint64_t length) override { return inner_->truncate(length); }
  host::LockStatus lock(std::uint64_t offset, std::uint64_t length) override { return inner_->lock(offset, length); }
  host::LockStatus unlock(std::uint64_t offset, std::uint64_t length) override { return inner_->unlock(offset, length); }
  std::optional<host::FileIdentity> identity() override { return inner_->identity(); }
  bool sync() override { return inner_->sync(); }
  bool close() override { return inner_->close(); }
  int last_error() const override { return inner_->last_error(); }

 private:
  Session& s_;
  std::unique_ptr<host::SharedFile> inner_;
};

// --- The session -------------------------------------------------------------------

Session::Session(const host::Environment& process_env) {
  // The user's names are host paths: no drive mapping, no screen dumps.
  host::Environment env;
  // Of the user's variables just the log setting is carried over; the machine sees no others.
  if (auto log = process_env.get("ZOLT_LOG")) env.set("ZOLT_LOG", *log);
  terminal_ = process_env.stderr_is_terminal;
  machine_ = common::Machine::headless("", env);
  common::Messages& m = machine_->messages;
  m.display = true;  // every message comes through the acknowledging wait:
  // Any message that waits for an acknowledgement is reported here instead, and the wait returns
  // at once, so no command stops for a key.
  m.wait_for_key = [this] { report(machine_->messages.last_text); };

  db::FileOpener opener = [this](common::Messages& msgs, const std::string& host_path, const std::string& shown, db::OpenMode mode) {
    std::string path = host_path;
    // The loop runs on past a match, so the latest registration of a completed name decides the
    // path. A name never registered keeps the host path the engine worked out.
    for (const auto& [completed, mapped] : paths_) {
      if (completed == shown) path = mapped;
    }
    return engine_open(msgs, path, shown, mode);
  };
  // The data files' table opens only data files: their reads are watched.
  db::FileOpener data_opener = [this, opener](common::Messages& msgs, const std::string& host_path, const std::string& shown,
                                          db::OpenMode mode) -> std::unique_ptr<host::SharedFile> {
    std::unique_ptr<host::SharedFile> file = opener(msgs, host_path, shown, mode);
    if (!file) return file;
    return std::make_unique<WatchedFile>(*this, std::move(file));
  };
  // The order matters: the index table takes a reference to the counting adapter, and the engine
  // must exist before the table can be attached. Ownership of the table then passes to the engine,
  // so indexes_ is a plain pointer that must not be used after engine_ is reset.
  counting_ = std::make_unique<CountingFiles>(*this);
  engine_ = std::make_unique<db::DatabaseEngine>(m, machine_->fs, *machine_->clock, data_opener, false);
  auto table = std::make_unique<db::IndexTable>(*counting_, opener);
  indexes_ = table.get();
  engine_->attach_indexes(std::move(table));
}

Session::~Session() {
  // Closing here, in the destructor's body, keeps the callbacks, context_ and the name lists alive
  // while files are closed and messages may still arrive. Left to the members' own destruction,
  // those declared after engine_ would be gone first.
  if (engine_) engine_->files().dbf_close_all();
  engine_.reset();
}

std::string Session::host_path_for(const std::string& given, const std::string& extension) {
  std::string path = given;
  std::size_t slash = path.find_last_of('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only the last component is searched for a dot: "data.v1/people" becomes "data.v1/people.DBF",
  // while "people.old" is left as it is.
  if (last.find('.') == std::string::npos || last == "." || last == "..") path += extension;
  return host::match_last_component(path);
}

void Session::register_name(const std::string& given, const std::string& extension, const std::string& host) {
  // Must run before the engine opens or creates the file, since the opener finds the host path
  // through paths_. The extension is passed on without its dot.
  std::string completed = db::name_complete(given, extension.substr(1));
  names_.emplace_back(completed, given);
  paths_.emplace_back(completed, host);
}

const std::string& Session::shown_name(const std::string& completed) const {
  for (const auto& [c, given] : names_) {
    if (c == completed) return given;
  }
  return completed;
}

int Session::open_data(const std::string& given, db::OpenFor how) {
  register_name(given, ".DBF", host_path_for(given, ".DBF"));
  // Set before the engine is called, so that a message raised during the opening is reported under
  // this name.
  context_ = given;
  return files().dbf_open(given, how);
}

int Session::open_index(const std::string& given) {
  register_name(given, ".NDX", host_path_for(given, ".NDX"));
  context_ = given;
  // A look cannot use it, and says why in the user's terms.
  if (files().look_only(files().current()) && left_half_changed(given)) {
    error(given, kLeftHalfChanged);
    return -1;
  }
  return indexes_->ndx_open(given);
}

// The lock tells a live holder (which has it) from one that stopped.
bool Session::left_half_changed(const std::string& name) {
  int err = 0;
  std::unique_ptr<host::SharedFile> file = host::open_shared_file(Session::host_path_for(name, ".NDX"), err);
  std::uint8_t head[db::kHeaderSize];
  if (!file || file->read_at(0, head, sizeof head) != static_cast<long>(sizeof head)) return false;
  auto h = db::parse_index_header(std::span<const std::uint8_t>(head, sizeof head));
  // The lock is tried, without waiting, only when the header says changes are pending. Getting it
  // means no one else holds it; a refusal or an error counts as not stale. The lock is a probe,
  // given up when the file is closed below.
  bool stale =
      h && h->pending && db::lock_region(messages(), clock(), *file, db::LOCK_BASE, 1, false) == db::DbResult::Done;
  file->close();
  return stale;
}

int Session::create_index(const std::string& given, const std::string& expression, bool unique) {
  register_name(given, ".NDX", host_path_for(given, ".NDX"));
  context_ = given;
  return indexes_->ndx_create(given, expression, unique, true);
}

bool Session::create_data(const std::string& given, const std::vector<db::FieldDefinition>& fields) {
  register_name(given, ".DBF", host_path_for(given, ".DBF"));
  context_ = given;
  return files().dbf_create(given, fields, true) == db::DbResult::Done;
}

void Session::error(const std::string& file, const std::string& text) {
  ++errors_;
  note(file, text);
}

void Session::note(const std::string& file, const std::string& text) {
  std::fprintf(stderr, "ZoltDB: %s%s%s\n", file.c_str(), file.empty() ? "" : ": ", text.c_str());
  std::fflush(stderr);
}

void Session::report(const std::string& line) {
  // The engine names files by their completed, capitalised names; the user
  // reads them as typed.
  std::string text = line;
  for (const auto& [completed, given] : names_) {
    // The search goes on behind the inserted name. Starting again at `at` would never end when the
    // typed name contains the completed one, as when the user typed it in full.
    for (std::size_t at = text.find(completed); at != std::string::npos; at = text.find(completed, at + given.size())) {
      text.replace(at, completed.size(), given);
    }
  }
  // The line begins with the file it is about: the engine's naming of that
  // file once more is left out ("Error opening file", not "... people").
  const std::string named = " " + context_;
  // An empty context_ is excluded because `named` would then be a single space and an ordinary
  // word gap would be cut out.
  for (std::size_t at = text.find(named); !context_.empty() && at != std::string::npos; at = text.find(named, at + 1)) {
    std::size_t end = at + named.size();
    // The name must end here: with context_ "people", the start of " people2" is not taken for it.
    if (end == text.size() || text[end] == ' ') {
      text.erase(at, named.size());
      while (!text.empty() && (text.back() == ':' || text.back() == ' ')) text.pop_back();
      break;
    }
  }
  error(context_, text);
}

void Session::bound_waits(int seconds) {
  // Kept as well as passed to the table, because lock_records waits through lock_region itself and
  // needs the same bound, and refused() quotes it.
  wait_seconds_ = seconds;
  files().set_wait_limit({seconds, [this](const std::string& name, std::int32_t lock) { refused(name, lock); }});
}

void Session::refused(const std::string& completed, std::int32_t lock) {
  // The kind of file is told by the completed name's ending. It matters only for locks that are
  // not on a record: 12 gives "record 12 is", 0 or -1 gives "the index is" or "the file is".
  const bool index = completed.size() > 4 && completed.compare(completed.size() - 4, 4, ".NDX") == 0;
  std::string what = lock > 0 ? "record " + std::to_string(lock) + " is" : index ? "the index is" : "the file is";
  error(shown_name(completed), what + " in use by another program (still locked after " +
                                   counted(wait_seconds_, "second") +
                                   "); nothing more is read: try again later, or wait longer with --wait SECONDS");
}

int Session::lock_data(int slot, std::int32_t n) {
  // The first attempt does not wait, so that the user can be told before the program appears to
  // hang. Only a refusal leads to the second, waiting attempt; any other failure returns -1
  // straight away.
  db::DbResult r = files().lock(slot, n, false);
  if (r == db::DbResult::Refused) {
    note(shown_name(files().name(slot)), "waiting for another program to release its lock");
    r = files().lock(slot, n, true);
  }
  return r == db::DbResult::Done ? 0 : -1;
}

int Session::lock_records(int slot, std::int32_t first, std::int32_t count) {
  const db::DataFile* f = files().file_at(slot);
  if (f == nullptr) return -1;
  // Record n is locked through the byte at LOCK_BASE + n, so one region covers a run of records:
  // first 101 and count 50 lock LOCK_BASE + 101 to LOCK_BASE + 150.
  std::uint64_t at = db::LOCK_BASE + static_cast<std::uint64_t>(first);
  db::DbResult r = db::lock_region(messages(), clock(), *f->file, at, static_cast<std::uint64_t>(count), false);
  if (r == db::DbResult::Refused) {
    note(shown_name(f->name), "waiting for another program to release its lock");
    // As every wait of the engine: nothing held that a program holding
    // these records could be waiting for.
    r = db::lock_region(messages(), clock(), *f->file, at, static_cast<std::uint64_t>(count), true,
                    [this, slot] { files().give_way(slot); }, wait_seconds_);
    if (r == db::DbResult::Refused) {
      // The record that is held, to name it.
      std::int32_t held = first;
      // The refusal covers the whole range, so the records are tested one by one for the first
      // busy one. If the holder has let go in the meantime, the first record of the range is
      // named.
      for (std::int32_t n = first; n < first + count; ++n) {
        if (f->file->test(db::LOCK_BASE + static_cast<std::uint64_t>(n), 1) == host::LockStatus::Busy) {
          held = n;
          break;
        }
      }
      refused(f->name, held);
    }
  }
  return r == db::DbResult::Done ? 0 : -1;
}

// Takes the same range that lock_records was given; a slot with no open file is passed over.
void Session::unlock_records(int slot, std::int32_t first, std::int32_t count) {
  const db::DataFile* f = files().file_at(slot);
  if (f != nullptr) {
    db::unlock_region(messages(), *f->file, db::LOCK_BASE + static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(count));
  }
}

// --- Records in file order -----------------------------------------------------------

RecordChunks::RecordChunks(Session& session, int slot)
    : session_(session),
      slot_(slot),
      length_(session.files().record_length(slot)),
      count_(session.files().reccount(slot)) {
  constexpr std::size_t kChunkBytes = 1 << 20;
  // As many whole records as fit into 1 MiB, but at least one: with 100-byte records 10485 of
  // them, 1048500 bytes. The record length must not be 0.
  per_chunk_ = static_cast<std::int32_t>(std::max<std::size_t>(1, kChunkBytes / static_cast<std::size_t>(length_)));
  buffer_.resize(static_cast<std::size_t>(per_chunk_) * static_cast<std::size_t>(length_));
}

int RecordChunks::next() {
  // count_ is fixed at construction, so records appended later are not visited. With 25000 records
  // and 10485 to a chunk, the calls return 10485, 10485, 4030 and then 0.
  if (next_ > count_) return 0;
  std::int32_t n = std::min(per_chunk_, count_ - next_ + 1);
  if (session_.lock_records(slot_, next_, n) != 0) return -1;
  int got = session_.files().read_records(slot_, next_, n, buffer_.data());
  // Released before the result is looked at, so that a failed read leaves no lock behind.
  session_.unlock_records(slot_, next_, n);
  if (got < 0) return -1;
  first_ = next_;
  // A short read means the file now ends earlier than count_ says; moving next_ past count_ makes
  // the following call return 0.
  next_ = got < n ? count_ + 1 : next_ + n;
  return got;
}

}  // namespace zolt::zoltdb
