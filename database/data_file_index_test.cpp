// The data-file side of indexes, against a small index double that keeps
// its entries in a sorted vector: writes keep every index in step, unique
// keys are refused before anything is written, positioning follows the
// selected index, seeks read what they find, and pack, zap and close reach
// the indexes.
#include <gtest/gtest.h>

#include <algorithm>

#include "database/data_file_test_support.hpp"

namespace zolt::db {
namespace {

// Indexes over one field of data file 0, keyed by its bytes.
class FakeIndexes final : public IndexHooks {
 public:
  struct Index {
    std::string name;
    bool unique = false;
    int offset = 0, width = 0;
    std::vector<std::pair<std::string, std::int32_t>> entries;  // in key order, equal keys as added
    int pos = -1;
  };
  explicit FakeIndexes(DataFileAccess& files) : files_(files) {}

  int add(const std::string& name, std::string_view field, bool unique) {
    const FieldDescriptor* d = files_.field(files_.field_find(0, field));
    Index x;
    x.name = name;
    x.unique = unique;
    x.offset = d->offset;
    x.width = d->width;
    indexes_.insert(indexes_.begin(), x);  // newest first
    rebuild(0);
    selected_ = 0;
    return 0;
  }
  Index& at(int slot) { return indexes_[static_cast<std::size_t>(slot)]; }
  std::vector<std::int32_t> order(int slot) {
    std::vector<std::int32_t> r;
    for (auto& e : at(slot).entries) r.push_back(e.second);
    return r;
  }

  int adds = 0, removes = 0, rebuilds = 0, closes = 0, unlocks = 0;

  int ndx_open(std::string_view) override { return -1; }
  int ndx_create(std::string_view, std::string_view, bool, bool) override { return -1; }
  DbResult ndx_close(int) override { return DbResult::Failed; }
  void ndx_select(int slot) override { selected_ = slot; }
  DbResult ndx_reindex(int) override { return DbResult::Failed; }
  int owner(int slot) const override { return slot >= 0 && slot < count() ? 0 : -1; }
  int first_index(int data) const override { return data == 0 && count() > 0 ? 0 : -1; }
  int next_index(int slot) const override { return slot + 1 < count() ? slot + 1 : -1; }
  int selected_index(int data) const override { return data == 0 ? selected_ : -1; }
  DbResult close_indexes(int) override {
    ++closes;
    indexes_.clear();
    selected_ = -1;
    return DbResult::Done;
  }
  DbResult unlock_indexes(int) override {
    ++unlocks;
    return DbResult::Done;
  }
  DbResult rebuild_indexes(int) override {
    ++rebuilds;
    for (int x = 0; x < count(); ++x) rebuild(x);
    files_.blank_buffers(0);
    return DbResult::Done;
  }
  const std::string& index_name(int slot) const override { return indexes_[static_cast<std::size_t>(slot)].name; }
  bool is_unique(int slot) const override { return indexes_[static_cast<std::size_t>(slot)].unique; }
  char key_type(int) const override { return 'C'; }
  bool eval_key(int slot, const std::uint8_t* record, IndexKey& key) override {
    Index& x = at(slot);
    key.length = x.width;
    std::memcpy(key.bytes.data(), record + x.offset, static_cast<std::size_t>(x.width));
    return true;
  }
  IndexSeek seek(int slot, const SeekValue& v, std::int32_t& record) override {
    IndexSeek r = position(slot, v);
    record = r == IndexSeek::Exact || r == IndexSeek::Longer ? current_record(slot) : 0;
    return r;
  }
  IndexSeek position(int slot, const SeekValue& v) {
    if (!v.is_text) return IndexSeek::Failed;
    Index& x = at(slot);
    std::string want(v.text.substr(0, static_cast<std::size_t>(x.width)));
    auto it = std::find_if(x.entries.begin(), x.entries.end(), [&](auto& e) {
      return compare_texts(e.first.substr(0, want.size()), want, files_.compare_mode()) >= 0;
    });
    x.pos = static_cast<int>(it - x.entries.begin());
    if (it == x.entries.end()) return IndexSeek::Above;
    if (compare_texts(it->first.substr(0, want.size()), want, files_.compare_mode()) != 0) return IndexSeek::Between;
    std::string stored = it->first;
    stored.erase(stored.find_last_not_of(' ') + 1);
    return compare_texts(stored, want, files_.compare_mode()) == 0 ? IndexSeek::Exact : IndexSeek::Longer;
  }
  EntryFind find_entry(int slot, const IndexKey& key, std::int32_t record) override {
    Index& x = at(slot);
    std::string k(key.view());
    bool any = false;
    for (std::size_t i = 0; i < x.entries.size(); ++i) {
      if (x.entries[i].first != k) continue;
      any = true;
      if (x.entries[i].second == record) {
        x.pos = static_cast<int>(i);
        return EntryFind::Found;
      }
    }
    return any ? EntryFind::OtherRecords : EntryFind::Between;
  }
  KeyAdd add_key(int slot, const IndexKey& key, std::int32_t record) override {
    ++adds;
    Index& x = at(slot);
    std::string k(key.view());
    auto it = std::upper_bound(x.entries.begin(), x.entries.end(), k,
                               [](const std::string& a, const auto& e) { return a < e.first; });
    x.entries.insert(it, {k, record});
    return KeyAdd::Added;
  }
  KeyRemove remove_key(int slot, const IndexKey& key, std::int32_t record) override {
    ++removes;
    Index& x = at(slot);
    auto it = std::find(x.entries.begin(), x.entries.end(), std::make_pair(std::string(key.view()), record));
    if (it == x.entries.end()) return KeyRemove::NoSuchEntry;
    x.entries.erase(it);
    return KeyRemove::Removed;
  }
  IndexEnd top(int slot) override {
    at(slot).pos = 0;
    return at(slot).entries.empty() ? IndexEnd::Empty : IndexEnd::Positioned;
  }
  IndexEnd bottom(int slot) override {
    at(slot).pos = static_cast<int>(at(slot).entries.size()) - 1;
    return at(slot).entries.empty() ? IndexEnd::Empty : IndexEnd::Positioned;
  }
  std::int32_t skip(int slot, std::int32_t n) override {
    Index& x = at(slot);
    int size = static_cast<int>(x.entries.size());
    std::int64_t target = x.pos + static_cast<std::int64_t>(n);
    if (target < 0) {
      int moved = -x.pos;
      x.pos = 0;
      return moved;
    }
    if (target >= size) {
      int moved = size - 1 - x.pos;
      x.pos = size;  // past the end
      return moved;
    }
    x.pos = static_cast<int>(target);
    return n;
  }
  std::int32_t current_record(int slot) override {
    Index& x = at(slot);
    return x.pos >= 0 && x.pos < static_cast<int>(x.entries.size()) ? x.entries[static_cast<std::size_t>(x.pos)].second : 0;
  }
  DbResult lock(int, bool) override { return DbResult::Done; }

 private:
  int count() const { return static_cast<int>(indexes_.size()); }
  void rebuild(int slot) {
    Index& x = at(slot);
    x.entries.clear();
    x.pos = -1;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(files_.record_length(0)));
    for (std::int32_t n = 1; n <= files_.reccount(0); ++n) {
      files_.read_records(0, n, 1, rec.data());
      IndexKey k;
      eval_key(slot, rec.data(), k);
      add_key(slot, k, n);
    }
    adds = 0;
  }

  DataFileAccess& files_;
  std::vector<Index> indexes_;
  int selected_ = -1;
};

struct Indexed : ::testing::Test {
  EngineFixture e;
  std::unique_ptr<FakeIndexes> x;
  DataFileTable& t = *e.t;

  void SetUp() override {
    ASSERT_EQ(t.dbf_create("D:people", {{"NAME", 'C', 6, 0}, {"AGE", 'N', 3, 0}}, false), DbResult::Done);
    ASSERT_EQ(t.dbf_open("D:people"), 0);
    x = std::make_unique<FakeIndexes>(t);
    t.attach_indexes(x.get());
  }
  void TearDown() override { t.attach_indexes(nullptr); }
  DbResult append(const std::string& name, double age) {
    std::memset(t.current_record_buffer(), ' ', static_cast<std::size_t>(t.current_record_length()));
    t.field_assign(t.field_find("NAME"), name);
    t.field_assign(t.field_find("AGE"), age);
    return t.dbf_write(0);
  }
  std::string name() {
    std::string s(t.field_str(t.field_find("NAME")));
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  // The names met walking the whole file from the top in the current order.
  std::string walk() {
    std::string all;
    for (DbResult r = t.dbf_top(); r == DbResult::Done; r = t.dbf_skip(1)) all += name() + " ";
    return all;
  }
};

TEST_F(Indexed, WritesKeepTheIndexInStep) {
  x->add("D:BYNAME.NDX", "NAME", false);
  for (auto [n, a] : std::vector<std::pair<const char*, double>>{{"DORA", 40}, {"ALF", 30}, {"CAT", 20}}) {
    ASSERT_EQ(append(n, a), DbResult::Done);
  }
  EXPECT_EQ(x->adds, 3);
  EXPECT_EQ(x->order(0), (std::vector<std::int32_t>{2, 3, 1}));

  // A change outside the key writes the record and leaves the index alone.
  ASSERT_EQ(t.dbf_read(1), DbResult::Done);
  t.field_assign(t.field_find("AGE"), 41.0);
  ASSERT_EQ(t.dbf_write(1), DbResult::Done);
  EXPECT_EQ(x->removes, 0);
  EXPECT_EQ(x->adds, 3);
  EXPECT_EQ(DbfImage::read(e.bytes("PEOPLE.DBF")).records[0], " DORA   41");

  // A key change moves the entry.
  ASSERT_EQ(t.dbf_read(1), DbResult::Done);
  t.field_assign(t.field_find("NAME"), "BEA");
  ASSERT_EQ(t.dbf_write(1), DbResult::Done);
  EXPECT_EQ(x->removes, 1);
  EXPECT_EQ(x->order(0), (std::vector<std::int32_t>{2, 1, 3}));
  EXPECT_EQ(walk(), "ALF BEA CAT ");

  // The same bytes again: nothing to write, nothing to change.
  ASSERT_EQ(t.dbf_read(1), DbResult::Done);
  ASSERT_EQ(t.dbf_write(1), DbResult::Done);
  EXPECT_EQ(x->removes, 1);
  EXPECT_EQ(x->adds, 4);

  // Letter case alone is a change, whatever the comparison mode.
  t.set_compare_mode(CompareMode::IgnoreCase);
  ASSERT_EQ(t.dbf_read(1), DbResult::Done);
  t.field_assign(t.field_find("NAME"), "bea");
  ASSERT_EQ(t.dbf_write(1), DbResult::Done);
  EXPECT_EQ(x->removes, 2);
  EXPECT_EQ(DbfImage::read(e.bytes("PEOPLE.DBF")).records[0], " bea    41");
}

TEST_F(Indexed, AUniqueIndexRefusesAKeyHeldByAnotherRecord) {
  x->add("D:BYAGE.NDX", "AGE", false);
  x->add("D:UNIQUE.NDX", "NAME", true);
  ASSERT_EQ(append("ALF", 1), DbResult::Done);
  ASSERT_EQ(append("BEA", 2), DbResult::Done);
  e.take_log();
  EXPECT_EQ(append("ALF", 3), DbResult::Refused);
  EXPECT_EQ(e.take_log(), std::vector<std::string>{"714 Error: Key is not unique D:UNIQUE.NDX Key: ALF   "});
  EXPECT_EQ(t.dbf_reccount(), 2);
  EXPECT_EQ(x->order(1), (std::vector<std::int32_t>{1, 2}));  // no index changed either
  // The header byte was let go: another open of the file can append.
  DataFileTable other(e.m->messages, e.m->fs, *e.m->clock);
  ASSERT_EQ(other.dbf_open("D:people"), 0);
  EXPECT_EQ(other.dbf_lock(0, false), DbResult::Done);
  other.dbf_close();

  // Rewriting a record with its own key is no violation; taking another's is.
  ASSERT_EQ(t.dbf_read(2), DbResult::Done);
  t.field_assign(t.field_find("AGE"), 9.0);
  EXPECT_EQ(t.dbf_write(2), DbResult::Done);
  t.field_assign(t.field_find("NAME"), "ALF");
  EXPECT_EQ(t.dbf_write(2), DbResult::Refused);
  EXPECT_EQ(DbfImage::read(e.bytes("PEOPLE.DBF")).records[1], " BEA     9");
}

TEST_F(Indexed, PositioningFollowsTheSelectedIndex) {
  for (auto [n, a] : std::vector<std::pair<const char*, double>>{{"DORA", 4}, {"ALF", 3}, {"CAT", 2}, {"BEA", 1}}) {
    ASSERT_EQ(append(n, a), DbResult::Done);
  }
  x->add("D:BYNAME.NDX", "NAME", false);
  EXPECT_EQ(walk(), "ALF BEA CAT DORA ");
  EXPECT_EQ(t.dbf_recno(), 0);
  EXPECT_EQ(t.dbf_skip(-1), DbResult::Done);  // back from past the end: the last in key order
  EXPECT_EQ(name(), "DORA");
  EXPECT_EQ(t.dbf_bottom(), DbResult::Done);
  EXPECT_EQ(t.dbf_recno(), 1);
  EXPECT_EQ(t.dbf_skip(-2), DbResult::Done);
  EXPECT_EQ(name(), "BEA");
  EXPECT_EQ(t.dbf_skip(-5), DbResult::OutOfRange);  // stops at the first
  EXPECT_EQ(name(), "ALF");

  // A read in record order leaves the index elsewhere: the next skip finds
  // the record's entry first.
  ASSERT_EQ(t.dbf_read(3), DbResult::Done);  // CAT
  EXPECT_EQ(t.dbf_skip(1), DbResult::Done);
  EXPECT_EQ(name(), "DORA");

  // An index that lacks the current record's key cannot be walked from it.
  x->at(0).entries.erase(x->at(0).entries.begin() + 1);  // BEA, record 4
  ASSERT_EQ(t.dbf_read(4), DbResult::Done);
  e.take_log();
  EXPECT_EQ(t.dbf_skip(1), DbResult::Failed);
  // (The record number would carry the line past 79 characters.)
  EXPECT_EQ(e.take_log(), std::vector<std::string>{
                              "712 Error index file is missing a key D:BYNAME.NDX Key: BEA    Record Number:"});

  // An index naming a record the file does not have.
  x->at(0).entries.insert(x->at(0).entries.begin(), {"AAA   ", 9});
  EXPECT_EQ(t.dbf_top(), DbResult::Failed);
  EXPECT_EQ(e.take_log(), std::vector<std::string>{"713 Error index file record does not exist D:BYNAME.NDX"});
}

TEST_F(Indexed, SeekReadsWhatItFinds) {
  for (auto [n, a] : std::vector<std::pair<const char*, double>>{{"SMITHS", 1}, {"JONES", 2}}) {
    ASSERT_EQ(append(n, a), DbResult::Done);
  }
  e.take_log();
  EXPECT_EQ(t.dbf_seek({true, "JONES", 0}), SeekResult::Failed);
  EXPECT_EQ(e.take_log(), std::vector<std::string>{"718 Error: Seek on database with no index file D:PEOPLE.DBF"});
  x->add("D:BYNAME.NDX", "NAME", false);
  x->ndx_select(-1);  // none selected: the newest index is searched
  EXPECT_EQ(t.dbf_seek({true, "JONES", 0}), SeekResult::Exact);
  EXPECT_EQ(t.dbf_recno(), 2);
  EXPECT_EQ(t.dbf_seek({true, "SMITH", 0}), SeekResult::Longer);
  EXPECT_EQ(name(), "SMITHS");
  EXPECT_EQ(t.dbf_seek({true, "ZZ", 0}), SeekResult::NotFound);
  EXPECT_EQ(t.dbf_recno(), 0);
  EXPECT_EQ(name(), "");
  // Without a selected index the skip after a seek goes in record order.
  EXPECT_EQ(t.dbf_seek({true, "JONES", 0}), SeekResult::Exact);
  EXPECT_EQ(t.dbf_skip(-1), DbResult::Done);
  EXPECT_EQ(name(), "SMITHS");
  // An entry naming a record the file does not have is no find, and the
  // record in the buffer stays, with its number.
  x->at(0).entries.insert(x->at(0).entries.begin(), {"AAA   ", 9});
  e.take_log();
  EXPECT_EQ(t.dbf_seek({true, "AAA", 0}), SeekResult::Failed);
  EXPECT_EQ(e.take_log(), std::vector<std::string>{"713 Error index file record does not exist D:BYNAME.NDX"});
  EXPECT_EQ(t.dbf_recno(), 1);
  EXPECT_EQ(name(), "SMITHS");
  EXPECT_EQ(t.dbf_skip(1), DbResult::Done);  // in record order from there
  EXPECT_EQ(name(), "JONES");
}

TEST_F(Indexed, PackZapAndCloseReachTheIndexes) {
  x->add("D:BYNAME.NDX", "NAME", false);
  for (const char* n : {"C", "B", "A"}) ASSERT_EQ(append(n, 1), DbResult::Done);
  ASSERT_EQ(t.dbf_delete(2), DbResult::Done);
  ASSERT_EQ(t.dbf_pack(), DbResult::Done);
  EXPECT_EQ(x->rebuilds, 1);
  EXPECT_EQ(t.dbf_recno(), 0);
  EXPECT_EQ(x->order(0), (std::vector<std::int32_t>{2, 1}));
  EXPECT_EQ(walk(), "A C ");
  ASSERT_EQ(t.dbf_zap(1, 2), DbResult::Done);
  EXPECT_EQ(x->rebuilds, 2);
  EXPECT_TRUE(x->order(0).empty());
  EXPECT_EQ(t.dbf_top(), DbResult::PastEnd);
  int unlocks = x->unlocks;
  ASSERT_EQ(t.dbf_close(), DbResult::Done);
  EXPECT_EQ(x->closes, 1);
  EXPECT_GT(x->unlocks, unlocks);
}

}  // namespace
}  // namespace zolt::db
