/*
 * Drives lock_region and unlock_region with a file that answers from a script, so that busy and
 * failing locks need no second process. Each case fills the queue, makes one call and checks the
 * result. The waiting case also measures the clock, and the log is read at two points to show
 * which calls reported anything.
 */
#include "database/engine_locks.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "database/data_file_test_support.hpp"

namespace zolt::db {
namespace {

// A file whose lock answers are scripted; everything else does nothing.
class ScriptedLocks final : public host::SharedFile {
 public:
  std::deque<host::LockStatus> answers;
  int asked = 0;
  long read_at(std::uint64_t, void*, std::size_t) override { return 0; }
  bool write_at(std::uint64_t, const void*, std::size_t) override { return true; }
  std::optional<std::uint64_t> size() override { return 0; }
  bool truncate(std::uint64_t) override { return true; }
  // Locks and unlocks draw on the same queue, so a script lists its answers in call order.
  host::LockStatus lock(std::uint64_t, std::uint64_t) override { return next(); }
  host::LockStatus unlock(std::uint64_t, std::uint64_t) override { return next(); }
  std::optional<host::FileIdentity> identity() override { return std::nullopt; }
  bool close() override { return true; }
  int last_error() const override { return 0; }

 private:
  host::LockStatus next() {
    ++asked;
    // An exhausted script grants, so a wait loop that asks more often than planned still ends.
    host::LockStatus s = answers.empty() ? host::LockStatus::Granted : answers.front();
    if (!answers.empty()) answers.pop_front();
    return s;
  }
};

TEST(EngineLocks, BusyRangesAreRefusedOrWaitedForASecondAtATime) {
  EngineFixture e;
  common::Messages& m = e.m->messages;
  ScriptedLocks f;
  using host::LockStatus;

  f.answers = {LockStatus::Busy};
  EXPECT_EQ(lock_region(m, *e.clock, f, LOCK_BASE, 1, false), DbResult::Refused);

  // The inline request in lock_region takes the first Busy and the loop takes the rest. Starting
  // 0.4 seconds into a second, the sleeps last 0.6, 1 and 1 seconds, 2.6 in all.
  f.answers = {LockStatus::Busy, LockStatus::Busy, LockStatus::Busy, LockStatus::Granted};
  std::int64_t before = e.clock->monotonic_ms();
  EXPECT_EQ(lock_region(m, *e.clock, f, LOCK_BASE, 1, true), DbResult::Done);
  std::int64_t waited = e.clock->monotonic_ms() - before;
  EXPECT_GT(waited, 2000);  // three sleeps, each to the next whole second
  EXPECT_LE(waited, 3000);
  EXPECT_TRUE(e.take_log().empty());

  f.answers = {LockStatus::Failed};
  // Waiting is on, yet a failure ends the call at once: only Busy is retried.
  EXPECT_EQ(lock_region(m, *e.clock, f, LOCK_BASE, 1, true), DbResult::Failed);
  f.answers = {LockStatus::Failed};
  EXPECT_EQ(unlock_region(m, f, LOCK_BASE, 1), DbResult::Failed);
  f.answers = {LockStatus::Busy};  // an unlock is never refused for being busy
  EXPECT_EQ(unlock_region(m, f, LOCK_BASE, 1), DbResult::Done);
  // Just the two failures left a line; the Busy unlock added none.
  EXPECT_EQ(e.take_log(), (std::vector<std::string>{"719 Error locking a file", "720 Error unlocking a file"}));
}

}  // namespace
}  // namespace zolt::db
