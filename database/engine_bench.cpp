// The database engine over its own API (no rules), side by side in one run
// with its floors and, where it is installed, sqlite. A floor is a program
// making exactly the system calls the file-sharing protocol needs for the
// same work, index included, and nothing else; the index lock is taken by
// the first operation that needs it and kept (as the engine keeps it) until
// the close. The append benchmarks close the files in their last
// iteration, so what is kept in memory and the durable close are timed too.
// - Append: DBappend and two DBreplace a record, with an index on NAME;
//   also held alone (ZOLT_EXCLUSIVE=1). Floor, each record: the header-byte
//   lock and its release; the length (another program may have appended);
//   the record with its end-of-file byte in one write; the count; the new
//   record's lock (the replaces read it under its lock) and the last one's
//   release; one write per replace. The index: its lock, its header read
//   (the change counter) and the pending mark once, at the first change;
//   at the close each block of the tree written once (17 keys a block, the
//   fill random inserts leave, in 64 KB writes: the blocks are new and
//   contiguous), its header, the unlock, and both files made durable. (The
//   engine's tree, some 12,000 blocks, stays within its block cache; a
//   larger one would add a leaf read and write for each block given up.)
//   sqlite: inserts into an indexed table in one transaction.
// - Lookup: a random exact-key DBseek and DBrnum on a warm index (its tree
//   cached: the branch levels always, the leaves while they fit the cache).
//   Floor: the record's lock, the last one's release and the record's read.
//   sqlite: a prepared SELECT by the indexed name.
// - Rebuild: DBreindex of 10^6 keys. Floor: the data file's whole-file lock;
//   the index's lock, header read and pending mark; the index cut to its
//   header; the records read in 64 KB blocks; the keys sorted in memory
//   with std::stable_sort; the tree's blocks written in sequence in 64 KB
//   writes; the length set; the header written; the index unlocked. Also
//   with 1,000 different keys (equal keys in every run).
// Each reports time per record; counters give the rates. Names and keys are
// made before the timed loops, as the floors make none.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

namespace zolt::db {
namespace {

constexpr format::DateFormat kMdy{1, '/', ':'};
constexpr int kLookupRecords = 100000;
constexpr int kRebuildRecords = 1000000;

std::string name_of(std::uint32_t i) {
  // Scattered keys: the index is built in random order.
  std::uint32_t k = (i * 2654435761u) % 100000000u;
  return "N" + std::to_string(10000000 + k);
}

// The names of records 0..n-1, made before a timed loop: formatting them
// is the benchmark's work, not the engine's (the floors do none).
std::vector<std::string> names_of(std::uint32_t n) {
  std::vector<std::string> names;
  names.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) names.push_back(name_of(i));
  return names;
}

struct Engine {
  testing::TempDir dir;
  std::unique_ptr<common::Machine> m;
  std::unique_ptr<DatabaseEngine> db;
  Engine() {
    host::Environment env;
    env.set("ZOLT_DRIVE_D", dir.path);
    m = common::Machine::headless("", env);
    m->messages.display = false;
    db = std::make_unique<DatabaseEngine>(m->messages, m->fs, *m->clock);
    db->make_dbf("D:people", {{"NAME", 'C', 12, 0}, {"NUM", 'N', 8, 0}, {"NOTE", 'C', 20, 0}});
    db->use_dbf("D:people");
  }
  // Names of `distinct` kinds when it is not 0 (many equal keys).
  std::uint32_t distinct = 0;
  void add(std::uint32_t i) { add(i, name_of(distinct != 0 ? i % distinct : i)); }
  void add(std::uint32_t i, std::string_view name) {
    db->append();
    db->replace("NAME", DbValue::of(name), kMdy);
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

constexpr std::uint32_t kAppends = 200000;

// Appends kAppends records, the close in the last iteration; reports the
// index's blocks beside the floor's estimate.
void append_all(benchmark::State& state, Engine& e) {
  const std::vector<std::string> names = names_of(kAppends);
  std::uint32_t i = 0;
  for (auto _ : state) {
    e.add(i, names[i]);
    ++i;
    if (i == kAppends) e.db->close_all();
  }
  struct stat st{};
  if (::stat((e.dir / "NAMES.NDX").c_str(), &st) == 0) state.counters["index_blocks"] = static_cast<double>(st.st_size / 512);
  state.SetItemsProcessed(state.iterations());
}

void BM_EngineAppend(benchmark::State& state) {
  Engine e;
  e.db->make_ndx("D:names", "NAME");
  e.db->close_all();
  e.db->use_dbf("D:people");
  e.db->use_ndx("D:names");
  append_all(state, e);
}
BENCHMARK(BM_EngineAppend)->Iterations(kAppends)->Unit(benchmark::kMicrosecond);

// The same held alone (ZOLT_EXCLUSIVE=1).
void BM_EngineAppendExclusive(benchmark::State& state) {
  Engine e;
  e.db->close_all();
  e.db->set_exclusive(true);
  e.db->use_dbf("D:people");
  e.db->make_ndx("D:names", "NAME");
  append_all(state, e);
}
BENCHMARK(BM_EngineAppendExclusive)->Iterations(kAppends)->Unit(benchmark::kMicrosecond);

// --- Floors: the system calls alone, on a file of the same layout.

constexpr off_t kLockBase = 1000000000;
constexpr std::size_t kLargeWrite = 65536;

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
  ~RawFile() {
    if (fd >= 0) ::close(fd);
  }
};

void lock_byte(int fd, off_t at, bool on, off_t length = 1) {
  struct flock fl{};
  fl.l_type = on ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = length;
  ::fcntl(fd, F_OFD_SETLK, &fl);
}

// An index file beside the raw data file: a header block, and the calls of
// taking its lock for a change (the lock, the header read, the pending mark).
struct RawIndex {
  int fd = -1;
  explicit RawIndex(const testing::TempDir& dir) {
    fd = ::open((dir / "raw.ndx").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    char head[512] = {};
    if (::pwrite(fd, head, sizeof head, 0) < 0) std::abort();
  }
  ~RawIndex() {
    if (fd >= 0) ::close(fd);
  }
  void lock_for_change() {
    lock_byte(fd, kLockBase, true);
    char head[280];
    benchmark::DoNotOptimize(::pread(fd, head, sizeof head, 0));
    char one = 1;
    benchmark::DoNotOptimize(::pwrite(fd, &one, 1, 8));
  }
  // Blocks 1..blocks in large writes, then the header (clearing the mark).
  void write_tree(std::size_t blocks) {
    std::vector<char> image(kLargeWrite, 0);
    const std::size_t per_write = kLargeWrite / 512;
    for (std::size_t b = 0; b < blocks; b += per_write) {
      std::size_t n = std::min(per_write, blocks - b);
      benchmark::DoNotOptimize(::pwrite(fd, image.data(), n * 512, static_cast<off_t>((b + 1) * 512)));
    }
    char head[512] = {};
    benchmark::DoNotOptimize(::pwrite(fd, head, sizeof head, 0));
  }
};

// state.range(0): the replaces a record.
void BM_FloorAppend(benchmark::State& state) {
  const int replaces = static_cast<int>(state.range(0));
  RawFile f;
  RawIndex x(f.dir);
  char record[RawFile::kRecord + 1];
  std::memset(record, ' ', sizeof record);
  record[RawFile::kRecord] = 0x1A;
  std::uint32_t n = 0;
  for (auto _ : state) {
    lock_byte(f.fd, kLockBase, true);
    struct stat st{};
    ::fstat(f.fd, &st);
    ++n;
    off_t at = RawFile::kHeader + static_cast<off_t>(n - 1) * RawFile::kRecord;
    benchmark::DoNotOptimize(::pwrite(f.fd, record, sizeof record, at));
    benchmark::DoNotOptimize(::pwrite(f.fd, &n, 4, 4));
    lock_byte(f.fd, kLockBase, false);
    if (n == 1) x.lock_for_change();
    if (n > 1) lock_byte(f.fd, kLockBase + n - 1, false);
    lock_byte(f.fd, kLockBase + n, true);
    for (int r = 0; r < replaces; ++r) benchmark::DoNotOptimize(::pwrite(f.fd, record, RawFile::kRecord, at));
    if (n == kAppends) {
      // The close: the tree, the index's unlock, both files durable.
      x.write_tree(kAppends / 17);
      lock_byte(x.fd, kLockBase, false);
      ::fdatasync(x.fd);
      ::close(x.fd);
      x.fd = -1;
      lock_byte(f.fd, kLockBase + n, false);
      ::fdatasync(f.fd);
      ::close(f.fd);
      f.fd = -1;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloorAppend)->Arg(2)->Arg(4)->Iterations(kAppends)->Unit(benchmark::kMicrosecond);

// Through rules: ZoltRT runs a listing (assembled by ZoltAsm from the
// source below) that makes the file and its index on NAME, opens them again
// as a program sharing them would, and appends kAppends records with
// DBappend and four DBreplace each (scattered names). The run is timed
// whole, start-up and the close included; the counter gives the time a
// record, beside the floor with four replaces.
std::string rules_append_source() {
  return "number h\nnumber x\nnumber i\nnumber a\ntext names[3]\ntext types[3]\nnumber widths[3]\nnumber decs[3]\n\n"
         "rule Main Program\n"
         "  names[0] := 'NAME'\n  types[0] := 'C'\n  widths[0] := 12\n"
         "  names[1] := 'NUM'\n  types[1] := 'N'\n  widths[1] := 8\n"
         "  names[2] := 'NOTE'\n  types[2] := 'C'\n  widths[2] := 20\n"
         "  DBmkdbf('people', 3, names[], types[], widths[], decs[])\n"
         "  h := DBusedbf('people')\n  x := DBmkndx('names', 'NAME')\n  DBcloseall\n"
         "  h := DBusedbf('people')\n  x := DBusendx('names')\n"
         "  repeat Add\n\n  TRUE\nend\n\n"
         "rule Add\n  DBappend\n  a := MOD(a * 1103 + 12345, 1000003)\n"
         "  DBreplace('NAME', 'N' + STRING$(10000000 + a, 1, 0))\n  DBreplace('NUM', i)\n"
         "  DBreplace('NOTE', 'note')\n  DBreplace('NUM', i + 1)\n  i := i + 1\n  i < " +
         std::to_string(kAppends) + "\nend\n";
}

void BM_RulesAppend(benchmark::State& state) {
  testing::TempDir dir;
  testing::write_file(dir / "append.zsrc", rules_append_source());
  const std::string bin = ZOLT_BIN_DIR;
  if (testing::run_process({bin + "/ZoltAsm", dir / "append.zsrc", "-o", dir / "append"}).status != 0) {
    state.SkipWithError("ZoltAsm failed");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::remove((dir / "PEOPLE.DBF").c_str());
    std::remove((dir / "NAMES.NDX").c_str());
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    if (testing::run_process({bin + "/ZoltRT", "append"}, {{"ZOLT_KEYS", "x"}}, dir.path).status != 0) {
      state.SkipWithError("ZoltRT failed");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  struct stat st{};
  if (::stat((dir / "PEOPLE.DBF").c_str(), &st) != 0 || st.st_size != 32 * 4 + 1 + kAppends * RawFile::kRecord + 1) {
    state.SkipWithError("not every record was appended");
  }
  state.counters["us_per_record"] = seconds * 1e6 / (static_cast<double>(kAppends) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RulesAppend)->Iterations(1)->Unit(benchmark::kMillisecond);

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
  for (auto _ : state) {
    s.insert(i++);
    if (i == kAppends) s.commit();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteAppend)->Iterations(kAppends)->Unit(benchmark::kMicrosecond);
#endif

void BM_EngineLookup(benchmark::State& state) {
  Engine e;
  e.fill(kLookupRecords);
  std::mt19937 rng(7);
  for (int i = 0; i < 1000; ++i) e.db->seek(DbValue::of(name_of(rng() % kLookupRecords)));  // warm
  // The keys in the order they are sought, made before the timed loop.
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(state.max_iterations));
  for (benchmark::IterationCount i = 0; i < state.max_iterations; ++i) keys.push_back(name_of(rng() % kLookupRecords));
  double sum = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    if (e.db->seek(DbValue::of(keys[next++])) != SeekResult::Exact) state.SkipWithError("not found");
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
  off_t last = 0;
  for (auto _ : state) {
    off_t n = static_cast<off_t>(rng() % kLookupRecords) + 1;
    if (last != 0) lock_byte(f.fd, kLockBase + last, false);
    lock_byte(f.fd, kLockBase + n, true);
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
BENCHMARK(BM_EngineRebuild)->Iterations(5)->Unit(benchmark::kMillisecond);

// The same with 1,000 names, so that every run holds equal keys.
void BM_EngineRebuildEqualKeys(benchmark::State& state) {
  Engine e;
  e.distinct = 1000;
  e.fill(kRebuildRecords);
  for (auto _ : state) e.db->reindex(0);
  state.SetItemsProcessed(state.iterations() * kRebuildRecords);
}
BENCHMARK(BM_EngineRebuildEqualKeys)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_FloorRebuild(benchmark::State& state) {
  RawFile f;
  std::vector<char> all(static_cast<std::size_t>(kRebuildRecords) * RawFile::kRecord, ' ');
  for (int i = 0; i < kRebuildRecords; ++i) {
    std::string n = name_of(static_cast<std::uint32_t>(i));
    std::memcpy(&all[static_cast<std::size_t>(i) * RawFile::kRecord + 1], n.data(), n.size());
  }
  if (::pwrite(f.fd, all.data(), all.size(), RawFile::kHeader) < 0) std::abort();
  RawIndex x(f.dir);
  struct Entry {
    char key[12];
    std::uint32_t record;
    bool operator<(const Entry& o) const { return std::memcmp(key, o.key, 12) < 0; }
  };
  for (auto _ : state) {
    lock_byte(f.fd, kLockBase, true, kLockBase);
    x.lock_for_change();
    benchmark::DoNotOptimize(::ftruncate(x.fd, 512));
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
    // The tree: full leaves of 25 entries, a branch level above every 25.
    std::vector<char> out;
    out.reserve(kLargeWrite);
    std::size_t blocks = entries.size() / 25 + entries.size() / 625 + 2;
    off_t at = 512;
    for (std::size_t b = 0; b < blocks; ++b) {
      char image[512] = {};
      for (std::size_t k = 0; k < 25 && b * 25 + k < entries.size(); ++k) {
        std::memcpy(image + 4 + k * 20 + 4, &entries[b * 25 + k], sizeof(Entry));
      }
      out.insert(out.end(), image, image + sizeof image);
      if (out.size() == kLargeWrite || b + 1 == blocks) {
        benchmark::DoNotOptimize(::pwrite(x.fd, out.data(), out.size(), at));
        at += static_cast<off_t>(out.size());
        out.clear();
      }
    }
    benchmark::DoNotOptimize(::ftruncate(x.fd, at));
    char head[512] = {};
    benchmark::DoNotOptimize(::pwrite(x.fd, head, sizeof head, 0));
    lock_byte(x.fd, kLockBase, false);
  }
  state.SetItemsProcessed(state.iterations() * kRebuildRecords);
}
BENCHMARK(BM_FloorRebuild)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zolt::db

BENCHMARK_MAIN();
