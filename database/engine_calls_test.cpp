// The host file calls each engine operation makes, counted through a file
// that passes every call on: an append, a replace and a warm seek make only
// the calls the sharing protocol needs, nothing waits on the disk but a
// flush and a close, and a change by another program is still seen.
#include <gtest/gtest.h>

#include <map>

#include "database/data_file_test_support.hpp"
#include "database/database_engine.hpp"
#include "database/engine_locks.hpp"

namespace zolt::db {
namespace {

// Calls of every file the engine opened, by kind.
struct Calls {
  int reads = 0, writes = 0, sizes = 0, truncates = 0, locks = 0, unlocks = 0, syncs = 0;
  int total() const { return reads + writes + sizes + truncates + locks + unlocks + syncs; }
  bool operator==(const Calls&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Calls& c) {
  return os << "{reads " << c.reads << ", writes " << c.writes << ", sizes " << c.sizes << ", truncates "
            << c.truncates << ", locks " << c.locks << ", unlocks " << c.unlocks << ", syncs " << c.syncs << "}";
}

class CountingFile final : public host::SharedFile {
 public:
  CountingFile(std::unique_ptr<host::SharedFile> inner, Calls& calls) : inner_(std::move(inner)), calls_(calls) {}
  long read_at(std::uint64_t o, void* b, std::size_t n) override { return ++calls_.reads, inner_->read_at(o, b, n); }
  bool write_at(std::uint64_t o, const void* b, std::size_t n) override {
    return ++calls_.writes, inner_->write_at(o, b, n);
  }
  std::optional<std::uint64_t> size() override { return ++calls_.sizes, inner_->size(); }
  bool truncate(std::uint64_t n) override { return ++calls_.truncates, inner_->truncate(n); }
  host::LockStatus lock(std::uint64_t o, std::uint64_t n) override { return ++calls_.locks, inner_->lock(o, n); }
  host::LockStatus unlock(std::uint64_t o, std::uint64_t n) override {
    return ++calls_.unlocks, inner_->unlock(o, n);
  }
  host::LockStatus test(std::uint64_t o, std::uint64_t n) override { return ++calls_.locks, inner_->test(o, n); }
  std::optional<host::FileIdentity> identity() override { return inner_->identity(); }
  bool sync() override { return ++calls_.syncs, inner_->sync(); }
  bool close() override { return inner_->close(); }
  int last_error() const override { return inner_->last_error(); }

 private:
  std::unique_ptr<host::SharedFile> inner_;
  Calls& calls_;
};

// Opens the engine's files through a CountingFile that counts into `calls`.
FileOpener counting_opener(Calls& calls) {
  return [&calls](common::Messages& m, const std::string& path, const std::string& shown, OpenMode mode) {
    std::unique_ptr<host::SharedFile> f = engine_open(m, path, shown, mode);
    return f ? std::make_unique<CountingFile>(std::move(f), calls) : nullptr;
  };
}

constexpr format::DateFormat kMdy{1, '/', ':'};

struct Counted : ::testing::Test {
  EngineFixture fx;
  Calls calls;
  FileOpener counting = counting_opener(calls);
  DatabaseEngine db{fx.m->messages, fx.m->fs, *fx.m->clock, counting};

  void SetUp() override {
    ASSERT_EQ(db.make_dbf("D:people", {{"NAME", 'C', 12, 0}, {"NUM", 'N', 6, 0}}), DbResult::Done);
    ASSERT_NE(db.use_dbf("D:people"), 0);
    ASSERT_NE(db.make_ndx("D:names", "NAME"), 0);
    for (int i = 0; i < 2000; ++i) add(i);  // three levels of blocks
    // Opened again as a program would find them, without the whole-file
    // lock the index build left.
    db.close_all();
    ASSERT_NE(db.use_dbf("D:people"), 0);
    ASSERT_NE(db.use_ndx("D:names"), 0);
  }
  void add(int i) {
    ASSERT_EQ(db.append(), DbResult::Done);
    ASSERT_TRUE(db.replace("NAME", DbValue::of("N" + std::to_string(100000 + i * 7 % 2000)), kMdy));
    ASSERT_TRUE(db.replace("NUM", DbValue::of(static_cast<double>(i)), kMdy));
  }
  template <class Op>
  Calls count(Op op) {
    calls = {};
    op();
    return calls;
  }
};

// The calls of one record's round, with the index lock kept from one record
// to the next (as a program that keeps working on its file keeps it):
// - DBappend: the header-byte lock and its release; the record, its
//   end-of-file byte and the count; the length (the record number) once;
//   the new record's lock (the last record's released first).
// - DBreplace: the record was read and is locked: only its write.
// - a warm seek: the branch levels are cached, one leaf read at most, the
//   found record locked (the last one released) and read.
TEST_F(Counted, EachOperationMakesOnlyTheCallsItNeeds) {
  add(2000);  // the index lock is taken and kept from here on
  int i = 2001;
  Calls append = count([&] { ASSERT_EQ(db.append(), DbResult::Done); });
  EXPECT_EQ(append, (Calls{.reads = 0, .writes = 2, .sizes = 1, .locks = 2, .unlocks = 2})) << append;
  Calls replace = count([&] {
    ASSERT_TRUE(db.replace("NAME", DbValue::of("N" + std::to_string(100000 + i)), kMdy));
  });
  // The record's write; the leaves of the old and the new key when they
  // are not cached, and a dirty leaf written for each buffer taken.
  EXPECT_GE(replace.writes, 1) << replace;
  EXPECT_LE(replace.writes - 1, replace.reads) << replace;
  EXPECT_LE(replace.reads, 2) << replace;
  EXPECT_EQ(replace.total(), replace.reads + replace.writes) << replace;
  Calls number = count([&] { ASSERT_TRUE(db.replace("NUM", DbValue::of(1.0), kMdy)); });
  EXPECT_EQ(number, (Calls{.writes = 1})) << number;

  // Seeks all over the index bring every branch block into the cache;
  // the leaves are too many to stay.
  for (int k = 0; k < 2000; k += 10)
    ASSERT_EQ(db.seek(DbValue::of("N" + std::to_string(100000 + k))), SeekResult::Exact);
  Calls seek = count([&] { ASSERT_EQ(db.seek(DbValue::of("N101503")), SeekResult::Exact); });
  // The record's lock (the last one's released), the record, and its leaf
  // when that is not cached; a dirty leaf written when its buffer is taken.
  EXPECT_EQ(seek, (Calls{.reads = seek.reads, .writes = seek.writes, .locks = 1, .unlocks = 1})) << seek;
  EXPECT_GE(seek.reads, 1) << seek;
  EXPECT_LE(seek.reads, 2) << seek;
  EXPECT_LE(seek.writes, 1) << seek;
  Calls again = count([&] { ASSERT_EQ(db.seek(DbValue::of("N101503")), SeekResult::Exact); });
  EXPECT_EQ(again, (Calls{.reads = 1})) << "the leaf is cached and the record locked: " << again;
}

// A rebuild reads the records in large blocks and writes the tree's blocks
// (some hundred here) in large writes: the pending mark, the tree, the
// header; the index cut to its header and set to its length.
TEST_F(Counted, ARebuildReadsAndWritesInLargeBlocks) {
  Calls rebuild = count([&] { ASSERT_EQ(db.reindex(0), DbResult::Done); });
  EXPECT_EQ(rebuild.writes, 3) << rebuild;
  EXPECT_EQ(rebuild.truncates, 2) << rebuild;
  EXPECT_LE(rebuild.reads, 4) << rebuild;
}

TEST_F(Counted, OnlyAFlushOrACloseWaitsOnTheDisk) {
  Calls work = count([&] {
    for (int i = 0; i < 20; ++i) add(3000 + i);
    ASSERT_EQ(db.seek(DbValue::of("N100007")), SeekResult::Exact);
  });
  EXPECT_EQ(work.syncs, 0);
  EXPECT_EQ(count([&] { ASSERT_EQ(db.flush(), DbResult::Done); }).syncs, 2);  // the data file and its index
  EXPECT_EQ(count([&] { ASSERT_EQ(db.close_dbf(), DbResult::Done); }).syncs, 2);
}

// Another program's change of the tree is seen at the next lock through
// the change counter, whatever this one has cached.
TEST_F(Counted, AChangeByAnotherProgramIsSeenThroughTheCounter) {
  ASSERT_EQ(db.seek(DbValue::of("N100500")), SeekResult::Exact);
  std::uint16_t x = 1;
  ASSERT_TRUE(db.select_ndx(x));  // lets the index lock go
  {
    DatabaseEngine other(fx.m->messages, fx.m->fs, *fx.m->clock);
    ASSERT_NE(other.use_dbf("D:people"), 0);
    ASSERT_NE(other.use_ndx("D:names"), 0);
    ASSERT_EQ(other.append(), DbResult::Done);
    ASSERT_TRUE(other.replace("NAME", DbValue::of("A0"), kMdy));
    other.close_all();
  }
  EXPECT_EQ(db.seek(DbValue::of("A0")), SeekResult::Exact);
  EXPECT_EQ(db.recno(), 2001u);
}

// Held alone (ZOLT_EXCLUSIVE=1): each file is locked once, appends and the
// count stay in memory until a flush or the close, and every other program
// is refused the files meanwhile.
TEST(HeldAlone, ChangesWaitForAFlushAndOthersAreRefused) {
  EngineFixture fx;
  Calls calls;
  FileOpener counting = counting_opener(calls);
  DatabaseEngine db(fx.m->messages, fx.m->fs, *fx.m->clock, counting);
  db.set_exclusive(true);
  ASSERT_EQ(db.make_dbf("D:people", {{"NAME", 'C', 12, 0}, {"NUM", 'N', 6, 0}}), DbResult::Done);
  ASSERT_NE(db.use_dbf("D:people"), 0);
  ASSERT_NE(db.make_ndx("D:names", "NAME"), 0);
  calls = {};
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(db.append(), DbResult::Done);
    ASSERT_TRUE(db.replace("NAME", DbValue::of("N" + std::to_string(1000 + i * 7 % 500)), kMdy));
    ASSERT_TRUE(db.replace("NUM", DbValue::of(static_cast<double>(i)), kMdy));
  }
  // The tree's one leaf read back after the build let its buffers go, and
  // the index's pending mark; the records (under 64 KB) are all in memory.
  EXPECT_EQ(calls, (Calls{.reads = 1, .writes = 1})) << calls;
  EXPECT_EQ(db.reccount(), 500u);
  EXPECT_EQ(DbfImage::read(fx.bytes("PEOPLE.DBF")).count, 0u) << "the count waits for the flush";

  fx.take_log();
  for (bool alone : {false, true}) {
    DatabaseEngine other(fx.m->messages, fx.m->fs, *fx.m->clock);
    other.set_exclusive(alone);
    EXPECT_EQ(other.use_dbf("D:people"), 0);
    EXPECT_EQ(fx.take_log(), std::vector<std::string>{"719 Error locking a file D:PEOPLE.DBF"});
  }

  calls = {};
  ASSERT_EQ(db.flush(), DbResult::Done);
  EXPECT_EQ(calls.syncs, 2) << calls;
  DbfImage im = DbfImage::read(fx.bytes("PEOPLE.DBF"));
  EXPECT_EQ(im.count, 500u);
  EXPECT_EQ(im.records.size(), 500u);
  EXPECT_TRUE(im.eof_mark);
  EXPECT_EQ(fx.bytes("NAMES.NDX")[8], 0) << "a flushed index carries no pending mark";

  ASSERT_EQ(db.append(), DbResult::Done);
  ASSERT_TRUE(db.replace("NAME", DbValue::of("LAST"), kMdy));
  db.close_all();
  DatabaseEngine after(fx.m->messages, fx.m->fs, *fx.m->clock);
  ASSERT_NE(after.use_dbf("D:people"), 0);
  ASSERT_NE(after.use_ndx("D:names"), 0);
  EXPECT_EQ(fx.take_log(), std::vector<std::string>{});
  EXPECT_EQ(after.reccount(), 501u);
  EXPECT_EQ(after.seek(DbValue::of("LAST")), SeekResult::Exact);
  EXPECT_EQ(after.recno(), 501u);
  EXPECT_EQ(after.seek(DbValue::of("N1499")), SeekResult::Exact);
  EXPECT_EQ(after.rnum("NUM"), 357.0);  // 357 * 7 % 500 = 499
  after.close_all();
}

// Held alone, a whole new tree is dirty at the flush: its blocks go out
// in runs of adjacent blocks, 64 KB a write, not a write for each block.
TEST(HeldAlone, AFlushWritesTheIndexInRunsOfBlocks) {
  EngineFixture fx;
  Calls calls;
  DatabaseEngine db(fx.m->messages, fx.m->fs, *fx.m->clock, counting_opener(calls));
  db.set_exclusive(true);
  ASSERT_EQ(db.make_dbf("D:people", {{"NAME", 'C', 12, 0}, {"NUM", 'N', 6, 0}}), DbResult::Done);
  ASSERT_NE(db.use_dbf("D:people"), 0);
  ASSERT_NE(db.make_ndx("D:names", "NAME"), 0);
  for (int i = 0; i < 4000; ++i) {
    ASSERT_EQ(db.append(), DbResult::Done);
    ASSERT_TRUE(db.replace("NAME", DbValue::of("N" + std::to_string(10000 + i * 7919 % 4000)), kMdy));
  }
  calls = {};
  ASSERT_EQ(db.flush(), DbResult::Done);
  const std::size_t blocks = fx.bytes("NAMES.NDX").size() / 512 - 1;
  ASSERT_GT(blocks, 200u);
  // The records (in 64 KB writes) and the count; the tree's blocks 1 .. N
  // in runs of 128, then its header.
  const std::size_t records = (4000 * 19 + 65535) / 65536;
  EXPECT_LE(static_cast<std::size_t>(calls.writes), records + 1 + (blocks + 127) / 128 + 1) << calls;
  db.close_all();
  DatabaseEngine after(fx.m->messages, fx.m->fs, *fx.m->clock);
  ASSERT_NE(after.use_dbf("D:people"), 0);
  ASSERT_NE(after.use_ndx("D:names"), 0);
  EXPECT_EQ(after.seek(DbValue::of("N13999")), SeekResult::Exact);
  EXPECT_EQ(fx.take_log(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zolt::db
