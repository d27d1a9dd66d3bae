// Several programs on one data file and its index, as forked processes with
// engines of their own: writers append and replace records while readers
// seek, with and without giving the index lock back after every record, and
// with a writer killed while it holds its locks. Every run must end (the
// parent kills what is left after a deadline and fails), every record must
// be there once and the index must hold exactly the records' keys.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "database/data_file_test_support.hpp"
#include "database/database_engine.hpp"
#include "database/index.hpp"

namespace zolt::db {
namespace {

using testing::read_file;

// Lock waits poll every millisecond instead of every second, so a crowd of
// processes that take turns finishes in moments.
class QuickClock final : public host::Clock {
 public:
  void sleep_ms(std::int64_t) override { ::usleep(1000); }
};

constexpr format::DateFormat kMdy{1, '/', ':'};

std::string writer_name(int w, int i) { return "W" + std::to_string(w) + "-" + std::to_string(i); }

struct Crowd {
  explicit Crowd(std::string d) : dir(std::move(d)) {}
  std::string dir;
  std::vector<pid_t> pids;
  std::vector<std::string> logs;

  ~Crowd() {
    for (pid_t p : pids) {
      if (p > 0) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
      }
    }
  }

  // Runs `body(engine)` in a child with an engine of its own over `dir`.
  template <class Body>
  pid_t spawn(Body body) {
    std::string log = dir + "/child" + std::to_string(pids.size()) + ".log";
    pid_t pid = ::fork();
    if (pid == 0) {
      host::Environment env;
      env.set("ZOLT_DRIVE_D", dir);
      env.set("ZOLT_LOG", log);
      auto m = common::Machine::headless("", env, std::make_unique<QuickClock>());
      m->messages.display = false;
      int status = 99;
      {
        DatabaseEngine db(m->messages, m->fs, *m->clock);
        status = body(db);
      }
      ::_exit(status);
    }
    pids.push_back(pid);
    logs.push_back(log);
    return pid;
  }

  // Waits for every child until the deadline; a child still running then
  // is killed and counts as hung. The exit statuses, 128 + signal when
  // killed.
  std::vector<int> finish(std::chrono::seconds limit, bool& hung) {
    hung = false;
    std::vector<int> status(pids.size(), -1);
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t left = pids.size();
    for (std::size_t i = 0; i < pids.size(); ++i) {
      if (pids[i] <= 0) --left;
    }
    while (left > 0) {
      for (std::size_t i = 0; i < pids.size(); ++i) {
        if (pids[i] <= 0) continue;
        int st = 0;
        if (::waitpid(pids[i], &st, WNOHANG) == pids[i]) {
          status[i] = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          pids[i] = 0;
          --left;
        }
      }
      if (left == 0) break;
      if (std::chrono::steady_clock::now() > deadline) {
        hung = true;
        for (pid_t& p : pids) {
          if (p > 0) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
            p = 0;
          }
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
  }

  std::string all_logs() const {
    std::string s;
    for (const auto& l : logs) s += l + ":\n" + read_file(l);
    return s;
  }
};

// DBappend and three DBreplace a record; DBselndx after each when asked.
int write_records(DatabaseEngine& db, int w, int count, bool release_each, int stop_at = -1, int signal_fd = -1) {
  if (db.use_dbf("D:people") == 0) return 10;
  std::uint16_t x = db.use_ndx("D:names");
  if (x == 0) return 11;
  for (int i = 0; i < count; ++i) {
    if (db.append() != DbResult::Done) return 12;
    if (i == stop_at) {
      // Holds its record lock and the index lock with changes not yet
      // written: the parent kills it here.
      if (::write(signal_fd, "k", 1) != 1) return 13;
      for (;;) ::pause();
    }
    if (!db.replace("NAME", DbValue::of(writer_name(w, i)), kMdy)) return 14;
    if (!db.replace("NUM", DbValue::of(static_cast<double>(i)), kMdy)) return 15;
    if (!db.replace("NOTE", DbValue::of("w" + std::to_string(w)), kMdy)) return 16;
    if (release_each && !db.select_ndx(x)) return 17;
  }
  db.close_all();
  return 0;
}

// Seeks of names the writers write; a name found must be the record read.
int seek_records(DatabaseEngine& db, int seed, int writers, int per_writer, int seeks) {
  if (db.use_dbf("D:people") == 0) return 20;
  std::uint16_t x = db.use_ndx("D:names");
  if (x == 0) return 21;
  std::mt19937 rng(static_cast<unsigned>(seed));
  for (int j = 0; j < seeks; ++j) {
    std::string name = writer_name(static_cast<int>(rng() % writers), static_cast<int>(rng() % per_writer));
    SeekResult r = db.seek(DbValue::of(name));
    if (r == SeekResult::Exact && db.rstr("NAME", kMdy) != name) return 22;
    if (!db.select_ndx(x)) return 23;
  }
  db.close_all();
  return 0;
}

struct Sharing : ::testing::Test {
  EngineFixture fx;

  void SetUp() override {
    DatabaseEngine db(fx.m->messages, fx.m->fs, *fx.m->clock);
    ASSERT_EQ(db.make_dbf("D:people", {{"NAME", 'C', 12, 0}, {"NUM", 'N', 6, 0}, {"NOTE", 'C', 4, 0}}), DbResult::Done);
    ASSERT_NE(db.use_dbf("D:people"), 0);
    ASSERT_NE(db.make_ndx("D:names", "NAME"), 0);
    db.close_all();
  }

  // The names of the records (trailing blanks cut), in record order.
  std::vector<std::string> names() {
    DbfImage im = DbfImage::read(fx.bytes("PEOPLE.DBF"));
    EXPECT_TRUE(im.eof_mark);
    std::vector<std::string> r;
    for (const std::string& rec : im.records) {
      std::string n = rec.substr(1, 12);
      n.erase(n.find_last_not_of(' ') + 1);
      r.push_back(n);
    }
    return r;
  }

  // Opens the index as a program would and compares every entry with the
  // records: the same keys for the same record numbers, nothing more.
  void expect_index_exact(const std::vector<std::string>& records) {
    DatabaseEngine db(fx.m->messages, fx.m->fs, *fx.m->clock);
    ASSERT_NE(db.use_dbf("D:people"), 0);
    std::uint16_t x = db.use_ndx("D:names");
    ASSERT_NE(x, 0);
    auto* table = dynamic_cast<IndexTable*>(db.indexes());
    ASSERT_NE(table, nullptr);
    IndexFile* f = table->file_of(x - 1);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->lock(true), DbResult::Done);
    std::vector<std::pair<std::string, std::int32_t>> entries;
    EXPECT_EQ(f->verify(&entries), "");
    std::vector<std::pair<std::string, std::int32_t>> want;
    for (std::size_t i = 0; i < records.size(); ++i) {
      std::string key = records[i];
      key.resize(12, ' ');
      want.emplace_back(key, static_cast<std::int32_t>(i + 1));
    }
    std::sort(want.begin(), want.end());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries.size(), want.size());
    EXPECT_TRUE(entries == want) << "the index does not hold exactly the records' keys";
    db.close_all();
  }

  // Every name of writers 0..writers-1 (records 0..per-1) once, except that
  // a writer killed at record `killed_at` left records 0..killed_at-1 and
  // one blank record at most.
  void expect_records(const std::vector<std::string>& got, int writers, int per, int killed = -1, int killed_at = 0) {
    std::map<std::string, int> seen;
    for (const auto& n : got) ++seen[n];
    for (int w = 0; w < writers; ++w) {
      int upto = w == killed ? killed_at : per;
      for (int i = 0; i < upto; ++i) EXPECT_EQ(seen[writer_name(w, i)], 1) << writer_name(w, i);
    }
    std::size_t expected = static_cast<std::size_t>(writers * per);
    if (killed >= 0) expected -= static_cast<std::size_t>(per - killed_at);
    EXPECT_GE(got.size(), expected);
    EXPECT_LE(got.size(), expected + (killed >= 0 ? 1 : 0));
  }
};

struct Mix {
  int writers, per, readers, seeks;
  bool release_each;
};

TEST_F(Sharing, WritersAndSeekingReadersAllFinish) {
  for (Mix run : {Mix{4, 60, 3, 150, true}, Mix{4, 60, 3, 150, false}}) {
    SCOPED_TRACE(run.release_each ? "writers give the index back every record" : "writers keep the index");
    SetUp();
    Crowd crowd(fx.dir.path);
    for (int w = 0; w < run.writers; ++w) {
      crowd.spawn([&, w](DatabaseEngine& db) { return write_records(db, w, run.per, run.release_each); });
    }
    for (int r = 0; r < run.readers; ++r) {
      crowd.spawn([&, r](DatabaseEngine& db) { return seek_records(db, r + 1, run.writers, run.per, run.seeks); });
    }
    bool hung = false;
    std::vector<int> status = crowd.finish(std::chrono::seconds(20), hung);
    ASSERT_FALSE(hung) << "writers and readers wait for each other\n" << crowd.all_logs();
    for (int s : status) EXPECT_EQ(s, 0) << crowd.all_logs();
    std::vector<std::string> got = names();
    expect_records(got, run.writers, run.per);
    expect_index_exact(got);
  }
}

TEST_F(Sharing, AWriterKilledWhileHoldingItsLocksHoldsUpNoOne) {
  constexpr int kWriters = 3, kPer = 30, kKilledAt = 12;
  Crowd crowd(fx.dir.path);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t victim = crowd.spawn([&](DatabaseEngine& db) { return write_records(db, 0, kPer, false, kKilledAt, fds[1]); });
  char c = 0;
  ASSERT_EQ(::read(fds[0], &c, 1), 1);
  for (int w = 1; w < kWriters; ++w) {
    crowd.spawn([&, w](DatabaseEngine& db) { return write_records(db, w, kPer, true); });
  }
  crowd.spawn([&](DatabaseEngine& db) { return seek_records(db, 7, kWriters, kPer, 60); });
  ::usleep(20 * 1000);
  ::kill(victim, SIGKILL);
  bool hung = false;
  std::vector<int> status = crowd.finish(std::chrono::seconds(20), hung);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_FALSE(hung) << crowd.all_logs();
  EXPECT_EQ(status[0], 128 + SIGKILL);
  for (std::size_t i = 1; i < status.size(); ++i) EXPECT_EQ(status[i], 0) << crowd.all_logs();
  std::vector<std::string> got = names();
  expect_records(got, kWriters, kPer, 0, kKilledAt);
  expect_index_exact(got);
}

// A writer killed at random moments, again and again on the same files:
// after each kill the next program to open them finds every record's key.
TEST_F(Sharing, AnIndexLeftByAKilledWriterIsRebuiltAtOpen) {
  std::mt19937 rng(2024);
  int rebuilt = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Crowd crowd(fx.dir.path);
    pid_t pid = crowd.spawn([&](DatabaseEngine& db) {
      if (db.use_dbf("D:people") == 0 || db.use_ndx("D:names") == 0) return 1;
      for (int i = 0;; ++i) {
        if (db.append() != DbResult::Done || !db.replace("NAME", DbValue::of(writer_name(round, i)), kMdy)) return 2;
        if (i % 7 == 6) db.select_ndx(1);  // now and then the index is written back and let go
      }
    });
    ::usleep(static_cast<useconds_t>(1000 + rng() % 30000));
    ::kill(pid, SIGKILL);
    bool hung = false;
    crowd.finish(std::chrono::seconds(10), hung);
    ASSERT_FALSE(hung);

    fx.take_log();
    {
      DatabaseEngine db(fx.m->messages, fx.m->fs, *fx.m->clock);
      ASSERT_NE(db.use_dbf("D:people"), 0);  // cuts an append the kill interrupted
      ASSERT_NE(db.use_ndx("D:names"), 0);
      db.close_all();
    }
    std::vector<std::string> log = fx.take_log();
    if (!log.empty() && log[0].find("712 ") == 0) ++rebuilt;
    std::vector<std::string> got = names();
    expect_index_exact(got);
    DatabaseEngine db(fx.m->messages, fx.m->fs, *fx.m->clock);
    ASSERT_NE(db.use_dbf("D:people"), 0);
    ASSERT_NE(db.use_ndx("D:names"), 0);
    for (const std::string& name : got) {
      if (!name.empty()) {
        EXPECT_EQ(db.seek(DbValue::of(name)), SeekResult::Exact) << name;
      }
    }
    db.close_all();
    EXPECT_EQ(fx.take_log(), std::vector<std::string>{}) << "a sound index opens without a message";
  }
  EXPECT_GT(rebuilt, 0) << "no kill left changes pending";
}

// The two signs of a tree that is not the one its keys went into, made by
// hand on a sound index: the pending mark (header byte 8) with no one
// holding the lock, and blocks behind those the header counts.
TEST_F(Sharing, AStaleLookingIndexIsRebuiltWithAMessageAndOnlyThen) {
  {
    DatabaseEngine db(fx.m->messages, fx.m->fs, *fx.m->clock);
    ASSERT_NE(db.use_dbf("D:people"), 0);
    ASSERT_NE(db.use_ndx("D:names"), 0);
    for (int i = 0; i < 40; ++i) {
      ASSERT_EQ(db.append(), DbResult::Done);
      ASSERT_TRUE(db.replace("NAME", DbValue::of(writer_name(1, i)), kMdy));
    }
    db.close_all();
  }
  const std::vector<std::uint8_t> sound = fx.bytes("NAMES.NDX");
  ASSERT_EQ(sound[8], 0) << "a written index carries no mark";
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  for (const Case& c : {Case{"pending mark", [](std::vector<std::uint8_t>& b) { b[8] = 1; }},
                        Case{"a block behind the counted ones",
                             [](std::vector<std::uint8_t>& b) { b.insert(b.end(), 512, 0); }}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> b = sound;
    c.damage(b);
    testing::write_file(fx.path("NAMES.NDX"), b);
    fx.take_log();
    DatabaseEngine db(fx.m->messages, fx.m->fs, *fx.m->clock);
    ASSERT_NE(db.use_dbf("D:people"), 0);
    ASSERT_NE(db.use_ndx("D:names"), 0);
    std::vector<std::string> log = fx.take_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "712 Error index file is missing a key D:NAMES.NDX (rebuilt)");
    db.close_all();
    EXPECT_EQ(fx.bytes("NAMES.NDX")[8], 0);
    expect_index_exact(names());
    EXPECT_EQ(fx.take_log(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zolt::db
