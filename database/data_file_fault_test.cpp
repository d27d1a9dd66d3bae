// Every I/O call of a data file's life fails in turn: create, appends, a
// rewrite, deletions, pack, zap and close run with the Nth call failing (and
// every later one, as a disk that went away), for N = 1, 2, ... until a run
// sees no failure. After each run the file must still open, agree with its
// header count and hold only whole records that were written.
#include <gtest/gtest.h>

#include <set>

#include "database/data_file_test_support.hpp"
#include "database/database_engine.hpp"
#include "database/engine_locks.hpp"
#include "host/file_doubles.hpp"

namespace zolt::db {
namespace {

void put(DataFileTable& t, const std::string& name, double qty) {
  if (t.current_record_buffer() == nullptr) return;
  std::memset(t.current_record_buffer(), ' ', static_cast<std::size_t>(t.current_record_length()));
  t.field_assign(t.field_find("NAME"), name);
  t.field_assign(t.field_find("QTY"), qty);
}

// The life of the file; every result is ignored, as failures are expected.
void life(DataFileTable& t) {
  t.dbf_create("D:stock", {{"NAME", 'C', 6, 0}, {"QTY", 'N', 4, 0}}, false);
  t.dbf_open("D:stock");
  for (int i = 1; i <= 6; ++i) {
    put(t, "R" + std::to_string(i), i);
    t.dbf_write(0);
  }
  if (t.dbf_read(3) == DbResult::Done) {
    std::string before(reinterpret_cast<const char*>(t.current_record_buffer()),
                       static_cast<std::size_t>(t.current_record_length()));
    t.field_assign(t.field_find("NAME"), "X3");
    if (t.dbf_write(3) != DbResult::Done) {
      // A failed write leaves the buffer as the rule made it, to try again.
      std::string after(reinterpret_cast<const char*>(t.current_record_buffer()), before.size());
      EXPECT_EQ(after.substr(1, 6), "X3    ");
    }
  }
  t.dbf_delete(2);
  t.dbf_delete(5);
  t.dbf_pack();
  put(t, "R7", 7);
  t.dbf_write(0);
  t.dbf_zap(1, 1);
  t.dbf_top();
  t.dbf_skip(2);
  t.dbf_close_all();
}

TEST(DataFileFaults, EveryFailingCallLeavesAFileThatOpensWhole) {
  const std::set<std::string> names = {"R1", "R2", "R3", "R4", "R5", "R6", "R7", "X3"};
  int runs = 0;
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 2000) << "the life never ran without a failure";
    auto countdown = std::make_shared<long>(n);
    EngineFixture e([countdown](common::Messages& m, const std::string& path, const std::string& shown,
                                         OpenMode mode) -> std::unique_ptr<host::SharedFile> {
      auto inner = engine_open(m, path, shown, mode);
      if (!inner) return nullptr;
      return std::make_unique<host::FailingFile>(std::move(inner), countdown);
    });
    life(*e.t);
    // 735 (the length of the file could not be had) asks for the end with 1.
    EXPECT_EQ(e.m->end.status().value_or(1), 1) << n;
    e.t.reset();
    ++runs;
    bool faulted = *countdown <= 0;

    // The integrity check, without faults.
    EngineFixture check;
    if (!std::filesystem::exists(e.path("STOCK.DBF"))) {
      EXPECT_TRUE(faulted) << n;
      if (!faulted) break;
      continue;
    }
    std::filesystem::copy_file(e.path("STOCK.DBF"), check.path("STOCK.DBF"));
    int slot = check.t->dbf_open("D:stock");
    if (slot < 0) {
      // Only a create whose header never reached the disk may leave a file
      // that is no database.
      std::vector<std::string> log = check.take_log();
      ASSERT_EQ(log.size(), 1u) << n;
      EXPECT_EQ(log[0].substr(0, 4), "705 ") << n;
      EXPECT_LT(DbfImage::read(check.bytes("STOCK.DBF")).size, 32u * 3 + 2) << n;
      continue;
    }
    std::int32_t count = check.t->dbf_reccount();
    ASSERT_TRUE(check.t->dbf_close() == DbResult::Done) << n;
    DbfImage im = DbfImage::read(check.bytes("STOCK.DBF"));
    EXPECT_EQ(im.count, static_cast<std::uint32_t>(count)) << n;
    EXPECT_EQ(im.records.size(), im.count) << n;
    EXPECT_TRUE(im.eof_mark) << n;
    for (const std::string& r : im.records) {
      ASSERT_EQ(r.size(), 11u) << n;
      EXPECT_TRUE(r[0] == ' ' || r[0] == '*') << n << " mark of [" << r << "]";
      std::string name = r.substr(1, r.find(' ', 1) - 1);
      EXPECT_TRUE(names.count(name) == 1) << n << " record [" << r << "]";
    }
    if (!faulted) {
      // The life as it should end: R1 R3(X3) R4 R6 R7 packed, then zap of 1.
      std::string all;
      for (const std::string& r : im.records) all += r;
      EXPECT_EQ(all, std::string(" X3       3") + " R4       4" + " R6       6" + " R7       7");
      break;
    }
  }
  EXPECT_GT(runs, 50);
}

// The same with an index over NAME kept in step: a failure anywhere (in
// the data file or the index file, which share the countdown) may leave the
// index wanting a rebuild, but never a data file that does not open whole,
// and the index opens again or is refused with a message.
class DataFileFaultsIndexed : public ::testing::TestWithParam<bool> {};

TEST_P(DataFileFaultsIndexed, TheDataFileStaysWhole) {
  const bool exclusive = GetParam();  // the files held alone, their changes kept in memory
  const std::set<std::string> names = {"R1", "R2", "R3", "R4", "R5", "R6", "R7", "X3"};
  long n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 5000) << "the life never ran without a failure";
    auto countdown = std::make_shared<long>(n);
    FileOpener failing = [countdown](common::Messages& m, const std::string& path, const std::string& shown,
                                     OpenMode mode) -> std::unique_ptr<host::SharedFile> {
      auto inner = engine_open(m, path, shown, mode);
      if (!inner) return nullptr;
      return std::make_unique<host::FailingFile>(std::move(inner), countdown);
    };
    EngineFixture e;
    {
      DatabaseEngine db(e.m->messages, e.m->fs, *e.m->clock, failing);
      db.set_exclusive(exclusive);
      DataFileTable& t = db.files();
      t.dbf_create("D:stock", {{"NAME", 'C', 6, 0}, {"QTY", 'N', 4, 0}}, false);
      if (db.use_dbf("D:stock") != 0) db.make_ndx("D:byname", "NAME");
      for (int i = 1; i <= 6; ++i) {
        put(t, "R" + std::to_string(i), i);
        t.dbf_write(0);
      }
      if (db.seek(DbValue::of("R3")) == SeekResult::Exact) {
        t.field_assign(t.field_find("NAME"), "X3");
        t.dbf_write(t.dbf_recno());
      }
      t.dbf_delete(2);
      t.dbf_pack();
      db.top();
      db.skip(2);
      db.close_all();
      // A fatal engine message (735) asks for the end and the calls go on
      // failing: the files must still be sound afterwards.
      EXPECT_EQ(e.m->end.status().value_or(1), 1) << n;
    }
    bool faulted = *countdown <= 0;

    EngineFixture check;
    DatabaseEngine db(check.m->messages, check.m->fs, *check.m->clock);
    for (const char* f : {"STOCK.DBF", "BYNAME.NDX"}) {
      if (std::filesystem::exists(e.path(f))) std::filesystem::copy_file(e.path(f), check.path(f));
    }
    if (db.use_dbf("D:stock") == 0) {
      EXPECT_TRUE(faulted) << n;
      continue;
    }
    std::uint32_t count = db.reccount();
    for (std::uint32_t r = 1; r <= count; ++r) {
      ASSERT_EQ(db.go(r), DbResult::Done) << n;
      EXPECT_TRUE(names.count(db.rstr("NAME", {})) == 1) << n << " record " << r;
    }
    if (std::filesystem::exists(check.path("BYNAME.NDX")) && db.use_ndx("D:byname") != 0) {
      db.reindex(0);  // whatever the index held, rebuilding makes it whole
      std::uint32_t walked = 0;
      for (DbResult r = db.top(); r == DbResult::Done; r = db.skip(1)) ++walked;
      EXPECT_EQ(walked, count) << n;
    }
    db.close_all();
    if (!faulted) {
      EXPECT_EQ(count, 5u);
      break;
    }
  }
  EXPECT_GT(n, exclusive ? 30 : 50);  // every call of the life (some 90, fewer held alone) has failed once
}

INSTANTIATE_TEST_SUITE_P(Modes, DataFileFaultsIndexed, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Exclusive" : "Shared"; });

}  // namespace
}  // namespace zolt::db

namespace zolt::db {
namespace {

// Lets every call through but the release of the header byte, which fails.
class HeaderReleaseFails final : public host::SharedFile {
 public:
  HeaderReleaseFails(std::unique_ptr<host::SharedFile> inner, std::shared_ptr<bool> fail)
      : inner_(std::move(inner)), fail_(std::move(fail)) {}
  long read_at(std::uint64_t offset, void* buf, std::size_t n) override { return inner_->read_at(offset, buf, n); }
  bool write_at(std::uint64_t offset, const void* buf, std::size_t n) override {
    return inner_->write_at(offset, buf, n);
  }
  std::optional<std::uint64_t> size() override { return inner_->size(); }
  bool truncate(std::uint64_t length) override { return inner_->truncate(length); }
  host::LockStatus lock(std::uint64_t offset, std::uint64_t length) override { return inner_->lock(offset, length); }
  host::LockStatus unlock(std::uint64_t offset, std::uint64_t length) override {
    if (*fail_ && offset == LOCK_BASE && length == 1) return host::LockStatus::Failed;
    return inner_->unlock(offset, length);
  }
  std::optional<host::FileIdentity> identity() override { return inner_->identity(); }
  bool close() override { return inner_->close(); }
  int last_error() const override { return EIO; }

 private:
  std::unique_ptr<host::SharedFile> inner_;
  std::shared_ptr<bool> fail_;
};

// Letting every lock go answers a failure when any release failed, also
// when a later one (the record's) succeeds.
TEST(DataFileFaults, AFailedReleaseOfTheHeaderIsNotHiddenByTheRecordsRelease) {
  auto fail = std::make_shared<bool>(false);
  EngineFixture e([fail](common::Messages& m, const std::string& path, const std::string& shown,
                         OpenMode mode) -> std::unique_ptr<host::SharedFile> {
    auto inner = engine_open(m, path, shown, mode);
    if (!inner) return nullptr;
    return std::make_unique<HeaderReleaseFails>(std::move(inner), fail);
  });
  ASSERT_EQ(e.t->dbf_create("D:stock", {{"NAME", 'C', 6, 0}}, false), DbResult::Done);
  ASSERT_GE(e.t->dbf_open("D:stock"), 0);
  ASSERT_FALSE(is_failure(e.t->dbf_write(0)));
  ASSERT_EQ(e.t->dbf_lock(1, false), DbResult::Done);
  ASSERT_EQ(e.t->dbf_lock(0, false), DbResult::Done);
  e.take_log();
  *fail = true;
  EXPECT_EQ(e.t->dbf_unlock(-1), DbResult::Failed);
  *fail = false;
  std::vector<std::string> log = e.take_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].substr(0, 4), "720 ");
}

}  // namespace
}  // namespace zolt::db
