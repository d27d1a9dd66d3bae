// The database engine over its own API (no rules), side by side in one run
// with its floors and, where it is installed, sqlite:
// - Append: DBappend and two DBreplace a record, with an index on NAME;
//   also held alone (ZOLT_EXCLUSIVE=1).
//   Floor: the calls the sharing protocol needs for that (header-byte lock
//   and release, the length, the record with its end-of-file byte, the
//   count, the new record's lock and the last one's release, one write per
//   replace). sqlite: inserts into an indexed table in one transaction.
// - Lookup: a random exact-key DBseek and DBrnum on a warm index. Floor: the
//   record's lock, the last one's release and the record's read. sqlite: a
//   prepared SELECT by the indexed name.
// - Rebuild: DBreindex. Floor: the records read in large blocks, the keys
//   sorted with std::sort, the tree's blocks written in sequence.
// Each reports time per record; counters give the rates.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef ZOLT_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "common/machine.hpp"
#include "database/database_engine.hpp"
#include "testing/test_process.hpp"

namespace zolt {
namespace {

constexpr DateFormat kMdy{1, '/', ':'};
constexpr int kLookupRecords = 100000;
constexpr int kRebuildRecords = 1000000;

std::string name_of(std::uint32_t i) {
  // Scattered keys: the index is built in random order.
  std::uint32_t k = (i * 2654435761u) % 100000000u;
  return "N" + std::to_string(10000000 + k);
}

struct Engine {
  testing::TempDir dir;
  std::unique_ptr<Machine> m;
  std::unique_ptr<DatabaseEngine> db;
  Engine() {
    host::Environment env;
    env.set("ZOLT_DRIVE_D", dir.path);
    m = Machine::headless("", env);
    m->messages.display = false;
    db = std::make_unique<DatabaseEngine>(m->messages, m->fs, *m->clock);
    db->make_dbf("D:people", {{"NAME", 'C', 12, 0}, {"NUM", 'N', 8, 0}, {"NOTE", 'C', 20, 0}});
    db->use_dbf("D:people");
  }
  void add(std::uint32_t i) {
    db->append();
    db->replace("NAME", DbValue::of(name_of(i)), kMdy);
    db->replace("NUM", DbValue::of(static_cast<double>(i)), kMdy);
  }
  // n records with an index on NAME (written held alone, which is quick),
  // opened again as a program in the shared mode finds them.
  void fill(int n) {
    db->close_all();
    db->set_exclusive(true);
    db->use_dbf("D:people");
    for (int i = 0; i < n; ++i) add(static_cast<std::uint32_t>(i));
    db->make_ndx("D:names", "NAME");
    db->close_all();
    db->set_exclusive(false);
    db->use_dbf("D:people");
    db->use_ndx("D:names");
  }
};

void BM_EngineAppend(benchmark::State& state) {
  Engine e;
  e.db->make_ndx("D:names", "NAME");
  e.db->close_all();
  e.db->use_dbf("D:people");
  e.db->use_ndx("D:names");
  std::uint32_t i = 0;
  for (auto _ : state) e.add(i++);
  e.db->close_all();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineAppend)->Iterations(200000)->Unit(benchmark::kMicrosecond);

// The same held alone (ZOLT_EXCLUSIVE=1), the close included.
void BM_EngineAppendExclusive(benchmark::State& state) {
  Engine e;
  e.db->close_all();
  e.db->set_exclusive(true);
  e.db->use_dbf("D:people");
  e.db->make_ndx("D:names", "NAME");
  std::uint32_t i = 0;
  for (auto _ : state) e.add(i++);
  e.db->close_all();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineAppendExclusive)->Iterations(200000)->Unit(benchmark::kMicrosecond);

// --- Floors: the system calls alone, on a file of the same layout.

struct RawFile {
  testing::TempDir dir;
  int fd = -1;
  static constexpr int kHeader = 32 * 4 + 1, kRecord = 1 + 12 + 8 + 20;
  RawFile() {
    fd = ::open((dir / "raw.dbf").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> head(kHeader + 1, 0);
    head[kHeader] = 0x1A;
    if (::pwrite(fd, head.data(), head.size(), 0) < 0) std::abort();
  }
  ~RawFile() { ::close(fd); }
  void lock(off_t at, bool on) {
    struct flock fl{};
    fl.l_type = on ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    ::fcntl(fd, F_OFD_SETLK, &fl);
  }
};

void BM_FloorAppend(benchmark::State& state) {
  RawFile f;
  char record[RawFile::kRecord + 1];
  std::memset(record, ' ', sizeof record);
  record[RawFile::kRecord] = 0x1A;
  const off_t base = 1000000000;
  std::uint32_t n = 0;
  for (auto _ : state) {
    f.lock(base, true);
    struct stat st{};
    ::fstat(f.fd, &st);
    ++n;
    off_t at = RawFile::kHeader + static_cast<off_t>(n - 1) * RawFile::kRecord;
    benchmark::DoNotOptimize(::pwrite(f.fd, record, sizeof record, at));
    benchmark::DoNotOptimize(::pwrite(f.fd, &n, 4, 4));
    f.lock(base, false);
    if (n > 1) f.lock(base + n - 1, false);
    f.lock(base + n, true);
    benchmark::DoNotOptimize(::pwrite(f.fd, record, RawFile::kRecord, at));
    benchmark::DoNotOptimize(::pwrite(f.fd, record, RawFile::kRecord, at));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloorAppend)->Iterations(200000)->Unit(benchmark::kMicrosecond);

#ifdef ZOLT_HAVE_SQLITE
// A table with an index on name; inserts go into one transaction.
struct Sqlite {
  testing::TempDir dir;
  sqlite3* db = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  Sqlite() {
    sqlite3_open((dir / "people.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE people(name TEXT, num REAL, note TEXT); CREATE INDEX names ON people(name);",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO people VALUES(?, ?, '')", -1, &insert_, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  }
  void insert(std::uint32_t i) {
    std::string name = name_of(i);
    sqlite3_bind_text(insert_, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert_, 2, i);
    sqlite3_step(insert_);
    sqlite3_reset(insert_);
  }
  void commit() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
  ~Sqlite() {
    sqlite3_finalize(insert_);
    sqlite3_close(db);
  }
};

void BM_SqliteAppend(benchmark::State& state) {
  Sqlite s;
  std::uint32_t i = 0;
  for (auto _ : state) s.insert(i++);
  s.commit();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteAppend)->Iterations(200000)->Unit(benchmark::kMicrosecond);
#endif

void BM_EngineLookup(benchmark::State& state) {
  Engine e;
  e.fill(kLookupRecords);
  std::mt19937 rng(7);
  for (int i = 0; i < 1000; ++i) e.db->seek(DbValue::of(name_of(rng() % kLookupRecords)));  // warm
  double sum = 0;
  for (auto _ : state) {
    if (e.db->seek(DbValue::of(name_of(rng() % kLookupRecords))) != 1) state.SkipWithError("not found");
    sum += e.db->rnum("NUM");
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineLookup)->Iterations(100000)->Unit(benchmark::kMicrosecond);

void BM_FloorLookup(benchmark::State& state) {
  RawFile f;
  std::vector<char> all(static_cast<std::size_t>(kLookupRecords) * RawFile::kRecord, ' ');
  if (::pwrite(f.fd, all.data(), all.size(), RawFile::kHeader) < 0) std::abort();
  std::mt19937 rng(7);
  char record[RawFile::kRecord];
  const off_t base = 1000000000;
  off_t last = 0;
  for (auto _ : state) {
    off_t n = static_cast<off_t>(rng() % kLookupRecords) + 1;
    if (last != 0) f.lock(base + last, false);
    f.lock(base + n, true);
    last = n;
    benchmark::DoNotOptimize(::pread(f.fd, record, sizeof record, RawFile::kHeader + (n - 1) * RawFile::kRecord));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloorLookup)->Iterations(100000)->Unit(benchmark::kMicrosecond);

#ifdef ZOLT_HAVE_SQLITE
void BM_SqliteLookup(benchmark::State& state) {
  Sqlite s;
  for (int i = 0; i < kLookupRecords; ++i) s.insert(static_cast<std::uint32_t>(i));
  s.commit();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(s.db, "SELECT num FROM people WHERE name = ?", -1, &select, nullptr);
  std::mt19937 rng(7);
  double sum = 0;
  for (auto _ : state) {
    std::string name = name_of(rng() % kLookupRecords);
    sqlite3_bind_text(select, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_double(select, 0);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteLookup)->Iterations(100000)->Unit(benchmark::kMicrosecond);
#endif

void BM_EngineRebuild(benchmark::State& state) {
  Engine e;
  e.fill(kRebuildRecords);
  for (auto _ : state) e.db->reindex(0);
  state.SetItemsProcessed(state.iterations() * kRebuildRecords);
}
BENCHMARK(BM_EngineRebuild)->Iterations(1)->Unit(benchmark::kMillisecond);

// Reads the records in 64 KB blocks, sorts (key, record) pairs, writes the
// same number of 512-byte blocks as the engine's tree in sequence.
void BM_FloorRebuild(benchmark::State& state) {
  RawFile f;
  std::vector<char> all(static_cast<std::size_t>(kRebuildRecords) * RawFile::kRecord, ' ');
  for (int i = 0; i < kRebuildRecords; ++i) {
    std::string n = name_of(static_cast<std::uint32_t>(i));
    std::memcpy(&all[static_cast<std::size_t>(i) * RawFile::kRecord + 1], n.data(), n.size());
  }
  if (::pwrite(f.fd, all.data(), all.size(), RawFile::kHeader) < 0) std::abort();
  int out = ::open((f.dir / "raw.ndx").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  struct Entry {
    char key[12];
    std::uint32_t record;
    bool operator<(const Entry& o) const { return std::memcmp(key, o.key, 12) < 0; }
  };
  for (auto _ : state) {
    std::vector<Entry> entries;
    entries.reserve(kRebuildRecords);
    std::vector<char> block(65536 / RawFile::kRecord * RawFile::kRecord);
    std::uint32_t r = 1;
    for (off_t at = RawFile::kHeader;; at += static_cast<off_t>(block.size())) {
      ssize_t got = ::pread(f.fd, block.data(), block.size(), at);
      if (got <= 0) break;
      for (ssize_t p = 0; p + RawFile::kRecord <= got; p += RawFile::kRecord) {
        Entry e;
        std::memcpy(e.key, &block[static_cast<std::size_t>(p) + 1], 12);
        e.record = r++;
        entries.push_back(e);
      }
    }
    std::stable_sort(entries.begin(), entries.end());
    char image[512] = {};
    std::size_t blocks = entries.size() / 25 + entries.size() / 625 + 2;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::memcpy(image + 4, &entries[std::min(b * 25, entries.size() - 1)], sizeof(Entry));
      benchmark::DoNotOptimize(::pwrite(out, image, sizeof image, static_cast<off_t>(b * 512)));
    }
  }
  ::close(out);
  state.SetItemsProcessed(state.iterations() * kRebuildRecords);
}
BENCHMARK(BM_FloorRebuild)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zolt

BENCHMARK_MAIN();
