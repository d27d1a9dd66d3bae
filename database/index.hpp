// The index side of the engine: the table of open index files (an
// EntryPool of 10, growing by 5), each bound to the data file that was
// current when it was opened or created and kept on that file's list
// (newest first) with at most one selected index per file. An open index
// owns its IndexFile and its compiled key expression; keys are computed
// from a record image with the comparison mode fixed when the index was
// opened or built, so a later DBexact never reorders a tree.
#pragma once

#include <functional>
#include <vector>
#include <memory>
#include <optional>
#include <string>

#include "database/engine_file.hpp"
#include "database/entry_pool.hpp"
#include "database/index_file.hpp"
#include "database/index_hooks.hpp"
#include "database/index_sort.hpp"
#include "database/key_expr.hpp"

namespace zolt::db {

// Where index files come from: engine_open in the running program, files in
// memory or failing on command in tests. Null after 700 or 701.
using IndexOpener = std::function<std::unique_ptr<host::SharedFile>(
    common::Messages& messages, const std::string& host_path, const std::string& shown_name, OpenMode mode)>;

class IndexTable final : public IndexHooks {
 public:
  explicit IndexTable(DataFileAccess& files, IndexOpener opener = nullptr, SortLimits limits = {});
  ~IndexTable() override;
  IndexTable(const IndexTable&) = delete;
  IndexTable& operator=(const IndexTable&) = delete;

  int ndx_open(std::string_view name) override;
  int ndx_create(std::string_view name, std::string_view expression, bool unique, bool keep) override;
  DbResult ndx_close(int slot) override;
  void ndx_select(int slot) override;
  DbResult ndx_reindex(int slot) override;
  int owner(int slot) const override;

  bool any_unique(int first_index) const override;
  bool all_change_ready(int first_index) override;
  int first_index(int data_slot) const override;
  int next_index(int slot) const override;
  int selected_index(int data_slot) const override;
  DbResult close_indexes(int data_slot) override;
  DbResult unlock_indexes(int data_slot) override;
  void release_index_locks(int data_slot) override;
  DbResult flush_indexes(int data_slot) override;
  DbResult rebuild_indexes(int data_slot) override;

  const std::string& index_name(int slot) const override;
  bool is_unique(int slot) const override;
  char key_type(int slot) const override;
  bool eval_key(int slot, const std::uint8_t* record, IndexKey& key) override;
  bool same_key(int slot, const std::uint8_t* a, const std::uint8_t* b) override;
  IndexSeek seek(int slot, const SeekValue& value, std::int32_t& record) override;
  EntryFind find_entry(int slot, const IndexKey& key, std::int32_t record) override;
  KeyAdd add_key(int slot, const IndexKey& key, std::int32_t record) override;
  KeyAdd add_appended_key(int slot, const IndexKey& key, std::int32_t record) override;
  KeyRemove remove_key(int slot, const IndexKey& key, std::int32_t record) override;
  IndexEnd top(int slot) override;
  IndexEnd bottom(int slot) override;
  std::int32_t skip(int slot, std::int32_t n) override;
  std::int32_t current_record(int slot) override;
  DbResult lock(int slot, bool wait) override;
  DbResult begin_change(int slot) override;
  bool change_ready(int slot) override;

  // For checks: the open index file of a slot, null when none.
  IndexFile* file_of(int slot);

 private:
  struct OpenIndex {
    std::string name;  // the completed DOS name
    int data_file = -1;
    std::unique_ptr<IndexFile> file;
    std::unique_ptr<KeyExpression> key;
    char key_type = 'C';
    bool unique = false;
    std::string expression;
    std::optional<host::FileIdentity> identity;
    const FieldDescriptor* lone = nullptr;  // the one text field the key is, if so
  };

  // What key expressions see of the data files.
  class FileView final : public KeyFiles {
   public:
    explicit FileView(DataFileAccess& files) : files_(files) {}
    common::Messages& messages() override { return files_.messages(); }
    std::optional<std::pair<int, FieldDescriptor>> find_field(int file, std::string_view name) override;
    // Aliases can spell a directory only with "\": both separators count
    // as one when the alias is matched against the open files' names.
    int find_file(std::string_view completed_name) override;
    std::uint32_t generation(int file) override { return files_.generation(file); }
    std::span<const std::uint8_t> record_buffer(int file) override;
    std::int32_t reccount(int file) override { return files_.reccount(file); }
    host::LocalTime now() override;

   private:
    DataFileAccess& files_;
  };

  common::Messages& messages() { return files_.messages(); }
  bool valid(int slot) const { return pool_.in_use(slot); }
  int find_open(const std::string& completed, const std::string& host_path) const;
  int take_entry(int data);
  // The key of `record` (record number `recno`) for index `slot`.
  bool key_of(int slot, const std::uint8_t* record, std::int32_t recno, IndexKey& key);
  void bind_key(OpenIndex& x);
  static bool lone_key(const OpenIndex& x, const std::uint8_t* record, IndexKey& key);
  // seek in a numeric or date index.
  IndexSeek seek_number(const OpenIndex& x, const SeekValue& value, std::int32_t& record);
  DbResult reindex(int data, int only);
  int build(int slot);
  int build_tree(int slot, bool& started);
  DbResult repair(int slot);

  DataFileAccess& files_;
  IndexOpener opener_;
  SortLimits limits_;
  FileView view_;
  KeyMachine keys_;
  BlockPool blocks_;  // before the entries: their files give their buffers back to it
  EntryPool<OpenIndex> pool_;
  // An index slot for each data slot, -1 for none; read on every write
  // and seek, so a plain array by data slot.
  class BySlot {
   public:
    int get(int data) const {
      return data >= 0 && static_cast<std::size_t>(data) < v_.size() ? v_[static_cast<std::size_t>(data)] : -1;
    }
    void set(int data, int index) {
      if (data < 0) return;
      if (static_cast<std::size_t>(data) >= v_.size()) v_.resize(static_cast<std::size_t>(data) + 1, -1);
      v_[static_cast<std::size_t>(data)] = index;
    }

   private:
    std::vector<int> v_;
  };
  BySlot first_;     // data slot -> its newest index
  BySlot selected_;  // data slot -> its selected index
  std::string no_name_;
};

}  // namespace zolt::db
