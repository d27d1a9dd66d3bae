// What every ZoltDB command runs on: the database engine of a headless
// machine, as an application has it (the same files, locks and messages),
// with the engine's messages written to standard error under the user's
// own spelling of the file names; the progress bar of long work, fed by
// watching the reads of the data files the engine opens; and the
// reading of a data file's records in file order, a chunk at a time, each
// chunk under the lock of its record range so that no application is
// writing those records meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/machine.hpp"
#include "database/database_engine.hpp"
#include "database/index.hpp"

namespace zolt::zoltdb {

// The bar on standard error: "label [#####.....]  45%", redrawn in place
// when the percentage moves, closed with a line break. Off when standard
// error is not a terminal: nothing is written at all.
class Progress {
 public:
  Progress(bool enabled, std::string label, std::uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void set(std::uint64_t done);
  void finish();

 private:
  void draw(int percent);
  bool enabled_;
  std::string label_;
  std::uint64_t total_;
  int shown_ = -1;
  bool finished_ = false;
};

class Session {
 public:
  explicit Session(const host::Environment& env);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  db::DatabaseEngine& engine() { return *engine_; }
  db::DataFileTable& files() { return engine_->files(); }
  db::IndexTable& indexes() { return *indexes_; }
  common::Messages& messages() { return machine_->messages; }
  host::Clock& clock() { return *machine_->clock; }
  bool terminal() const { return terminal_; }

  // The host path of a data or index file as the user named it, with
  // `extension` (".DBF", ".NDX") added when the name has none; an existing
  // file is found without regard to letter case.
  static std::string host_path_for(const std::string& given, const std::string& extension);

  // Opens the data file (it becomes current): its slot, or -1 after the
  // engine's message. info, dump, check and export open it with OpenFor::Look, so
  // that a look leaves the data file and its indexes byte for byte.
  int open_data(const std::string& given, db::OpenFor how = db::OpenFor::Use);
  // Opens an index of the current data file: its slot, or -1. An index
  // left half changed is refused with kLeftHalfChanged when the data file
  // was opened only to look.
  int open_index(const std::string& given);
  // An index whose header still says changes are pending while no program
  // holds its lock: a program stopped while changing it. Opening it for use
  // rebuilds it.
  bool left_half_changed(const std::string& given);
  static constexpr const char* kLeftHalfChanged =
      "left half changed by a program that stopped (a rebuild repairs it: ZoltDB reindex)";
  // Makes a new index of the current data file from `expression` (it is
  // built and selected): its slot, or -1 after the message (700 when the
  // file exists already).
  int create_index(const std::string& given, const std::string& expression, bool unique);
  // Creates a data file (left closed): true, or false after the message.
  bool create_data(const std::string& given, const std::vector<db::FieldDefinition>& fields);

  // "ZoltDB: FILE: text" on standard error.
  void error(const std::string& file, const std::string& text);
  // The same without counting it as a problem (a lock wait begins).
  void note(const std::string& file, const std::string& text);
  // Counts the problems reported through error() and the engine's messages.
  int errors() const { return errors_; }

  // The progress of reading records, as index rebuilds report it: called
  // with (records read so far, records in the file) while set.
  void on_records_read(std::function<void(std::int64_t, std::int64_t)> f) { on_read_ = std::move(f); }
  // Every read of a data file's bytes, whoever makes it (the engine's own
  // passes over the records included): called with the offset and the
  // bytes read while set.
  void on_data_file_read(std::function<void(std::uint64_t, std::size_t)> f) { on_data_read_ = std::move(f); }

  // Bounds every later wait for another program's lock to `seconds`
  // (the looks: info, dump, check). A wait that runs out is reported as
  // "record N is in use by another program ..." (or the file, or the
  // index), and the operation that needed the lock fails.
  void bound_waits(int seconds);
  int wait_seconds() const { return wait_seconds_; }
  // The report of a lock the bound gave up on (completed name, lock as in
  // WaitLimit).
  void refused(const std::string& completed, std::int32_t lock);

  // Takes a lock of the data file of `slot` as the engine does (n > 0 a
  // record, 0 the header byte, -1 the whole file), saying on standard error
  // when another program holds it and the wait begins. 0 or -1.
  int lock_data(int slot, std::int32_t n);

  // A lock of records first .. first + count - 1 (waiting, announced as
  // above) on the data file's own handle; 0 or -1.
  int lock_records(int slot, std::int32_t first, std::int32_t count);
  void unlock_records(int slot, std::int32_t first, std::int32_t count);

  const std::string& shown_name(const std::string& completed) const;

 private:
  class CountingFiles;
  class WatchedFile;
  void register_name(const std::string& given, const std::string& extension, const std::string& host);
  void report(const std::string& line);

  std::unique_ptr<common::Machine> machine_;
  bool terminal_ = false;
  std::vector<std::pair<std::string, std::string>> names_;  // completed name -> as given
  std::vector<std::pair<std::string, std::string>> paths_;  // completed name -> host path
  std::unique_ptr<CountingFiles> counting_;
  std::unique_ptr<db::DatabaseEngine> engine_;
  db::IndexTable* indexes_ = nullptr;
  std::function<void(std::int64_t, std::int64_t)> on_read_;
  std::function<void(std::uint64_t, std::size_t)> on_data_read_;
  std::string context_;
  int errors_ = 0;
  int wait_seconds_ = -1;
};

// The records of an open data file in file order, `per_chunk` at a time.
class RecordChunks {
 public:
  RecordChunks(Session& session, int slot);
  // Reads the next chunk: the number of records in data() (0 at the end),
  // or -1 after a message.
  int next();
  const std::uint8_t* data() const { return buffer_.data(); }
  std::int32_t first() const { return first_; }  // the number of data()'s first record
  std::int32_t count() const { return count_; }  // records in the file when reading began
  int record_length() const { return length_; }

 private:
  Session& session_;
  int slot_;
  int length_;
  std::int32_t count_;
  std::int32_t next_ = 1;
  std::int32_t first_ = 1;
  std::int32_t per_chunk_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace zolt::zoltdb
