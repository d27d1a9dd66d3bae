// Two programs sharing one data file: a second process (forked) holds
// record and header locks while this one asks for them, waits for them and
// appends alongside it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "database/data_file_test_support.hpp"

namespace zolt::db {
namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  void signal() { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
  bool wait() {
    char c;
    return ::read(fd[0], &c, 1) == 1;
  }
};

// Runs `body` in a child process with its own engine over `dir`; the child
// ends with the status body returns.
template <class Body>
pid_t spawn(const std::string& dir, Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    host::Environment env;
    env.set("ZOLT_DRIVE_D", dir);
    auto m = common::Machine::headless("", env);
    m->messages.display = false;
    DataFileTable t(m->messages, m->fs, *m->clock);
    int status = body(t);
    ::_exit(status);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void fill(DataFileTable& t, const std::string& text) {
  std::memset(t.current_record_buffer(), ' ', static_cast<std::size_t>(t.current_record_length()));
  t.field_assign(t.field_find("NAME"), text);
}

TEST(DataFileSharing, LocksOfAnotherProgramAreRefusedOrWaitedFor) {
  EngineFixture e;
  ASSERT_EQ(e.t->dbf_create("D:stock", {{"NAME", 'C', 8, 0}}, false), DbResult::Done);
  ASSERT_EQ(e.t->dbf_open("D:stock"), 0);
  for (const char* s : {"ONE", "TWO", "THREE"}) {
    fill(*e.t, s);
    ASSERT_EQ(e.t->dbf_write(0), DbResult::Done);
  }
  ASSERT_EQ(e.t->dbf_unlock(-1), DbResult::Done);

  Pipe held, go;
  pid_t child = spawn(e.dir.path, [&](DataFileTable& t) {
    if (t.dbf_open("D:stock") != 0 || t.dbf_read(2) != DbResult::Done) return 1;  // record 2 stays locked
    held.signal();
    if (!go.wait()) return 2;
    ::usleep(300 * 1000);
    fill(t, "CHANGED");
    if (t.dbf_write(2) != DbResult::Done) return 3;
    return t.dbf_close() == DbResult::Done ? 0 : 4;  // closing releases the lock
  });
  ASSERT_TRUE(held.wait());

  EXPECT_EQ(e.t->dbf_lock(2, false), DbResult::Refused);
  EXPECT_EQ(e.t->dbf_lock(-1, false), DbResult::Refused);  // the whole file covers record 2
  EXPECT_EQ(e.t->dbf_lock(3, false), DbResult::Done);
  EXPECT_EQ(e.t->dbf_lock(0, false), DbResult::Done);
  EXPECT_EQ(e.t->dbf_unlock(-1), DbResult::Done);
  EXPECT_TRUE(e.take_log().empty());  // a refused lock shows nothing

  // A read waits, sleeping a second at a time, until the other program lets
  // the record go; it then sees that program's write.
  host::Clock real;
  DataFileTable waiting(e.m->messages, e.m->fs, real);
  ASSERT_EQ(waiting.dbf_open("D:stock"), 0);
  go.signal();
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(waiting.dbf_read(2), DbResult::Done);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 0.25);
  EXPECT_LT(waited, 3.0);
  EXPECT_EQ(std::string(waiting.field_str(waiting.field_find("NAME"))), "CHANGED ");
  EXPECT_EQ(wait_for(child), 0);
  EXPECT_EQ(waiting.dbf_close(), DbResult::Done);
}

TEST(DataFileSharing, AppendsOfTwoProgramsNeverOverlap) {
  EngineFixture e;
  ASSERT_EQ(e.t->dbf_create("D:log", {{"NAME", 'C', 8, 0}}, false), DbResult::Done);
  ASSERT_EQ(e.t->dbf_open("D:log"), 0);
  constexpr int kEach = 25;
  Pipe ready;
  pid_t child = spawn(e.dir.path, [&](DataFileTable& t) {
    if (t.dbf_open("D:log") != 0) return 1;
    ready.signal();
    for (int i = 0; i < kEach; ++i) {
      fill(t, "C" + std::to_string(i));
      if (t.dbf_write(0) != DbResult::Done) return 2;
    }
    return t.dbf_close() == DbResult::Done ? 0 : 3;
  });
  ASSERT_TRUE(ready.wait());
  for (int i = 0; i < kEach; ++i) {
    fill(*e.t, "P" + std::to_string(i));
    ASSERT_EQ(e.t->dbf_write(0), DbResult::Done);
  }
  EXPECT_EQ(wait_for(child), 0);
  ASSERT_EQ(e.t->dbf_close(), DbResult::Done);

  DbfImage im = DbfImage::read(e.bytes("LOG.DBF"));
  EXPECT_EQ(im.count, 2u * kEach);
  EXPECT_TRUE(im.eof_mark);
  int parent_next = 0, child_next = 0;
  for (const std::string& r : im.records) {
    std::string name = r.substr(1, r.find(' ', 1) - 1);
    if (name[0] == 'P') {
      EXPECT_EQ(name, "P" + std::to_string(parent_next++));
    } else {
      EXPECT_EQ(name, "C" + std::to_string(child_next++));
    }
  }
  EXPECT_EQ(parent_next, kEach);
  EXPECT_EQ(child_next, kEach);
}

}  // namespace
}  // namespace zolt::db
