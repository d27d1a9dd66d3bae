// The engine's byte-range locks and the opening of the files that take them.
// Locks lie far behind the end of every file (from LOCK_BASE on), so they
// never cover data: a data file locks one byte per record, its header byte
// or the whole range; an index file locks its header byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "database/db_result.hpp"
#include "database/engine_file.hpp"
#include "host/file_locks.hpp"

namespace zolt::host {
class Clock;
}

namespace zolt::common {
class Messages;
}

namespace zolt::db {

inline constexpr std::uint64_t LOCK_BASE = 1000000000;
// The whole-file range starts at LOCK_BASE and is this long.
inline constexpr std::uint64_t kWholeFileLockLength = 1000000000;
// Held, with the whole-file range, by a program in exclusive mode: an
// opener that finds the header byte busy looks here, and refuses the file
// instead of waiting for a lock that is never let go.
inline constexpr std::uint64_t kHeldAloneByte = LOCK_BASE - 1;

// Waiting without deadlock. Every lock the engine holds has a rank: record
// locks (and the whole-file lock), then the header byte of a data file,
// then index locks. A program may wait for a lock only while it holds none
// of a higher or equal rank that another program could want first:
// before the first sleep, `give_way` releases what would break that order
// (every index lock the program holds, record locks of other files). Index
// lock holders therefore never wait, and every chain of waits ends.
// A GiveWay refers to a callable without owning it (most locks are had at
// once, so building it must cost nothing): the callable must outlive it,
// as a lambda written into the call of lock_region does.
class GiveWay {
 public:
  GiveWay() = default;
  GiveWay(std::nullptr_t) {}  // NOLINT: nullptr stands for nothing to let go
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, GiveWay> &&
                                              !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
                                              std::is_invocable_v<F&>>>
  GiveWay(F&& f)  // NOLINT: a callable where a GiveWay is asked for
      : context_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); }) {}
  explicit operator bool() const { return call_ != nullptr; }
  void operator()() const { call_(context_); }

 private:
  void* context_ = nullptr;
  void (*call_)(void*) = nullptr;
};

// A bound on the waits of a program that only looks at the files (ZoltDB's
// info, dump and check): a wait gives up after `seconds` (-1: it waits
// without end, as the applications do) and tells `refused` which lock it
// could not have: the file's completed name and the lock, a record number,
// 0 for the header byte (of a data or an index file) or -1 for the whole
// file.
struct WaitLimit {
  int seconds = -1;
  std::function<void(const std::string& file, std::int32_t lock)> refused;
};

// lock_region: Done when the range is held (also when the file system keeps
// no locks); Refused when another program holds it and `wait` is off; with `wait`
// the call first lets `give_way` (when given) release what the program
// holds, then sleeps until the next whole second and asks again, as often
// as needed. Any other error: 719 "locking a file" and Failed. A termination
// request (SIGTERM and the like) breaks a wait off with Failed and no message,
// and asks for the end (status 128 + the signal) so that the program ends
// through its exit path. With `wait_seconds` of 0 or more a wait gives up
// after that many seconds with Refused. The first request is made inline:
// most locks are had at once.
//
// lock_region_after: the same, for a caller whose own first request gave
// `first` (not Granted); the rest of lock_region.
DbResult lock_region_after(common::Messages& messages, host::Clock& clock, host::SharedFile& file,
                           std::uint64_t offset, std::uint64_t length, bool wait, const GiveWay& give_way,
                           int wait_seconds, host::LockStatus first);
inline DbResult lock_region(common::Messages& messages, host::Clock& clock, host::SharedFile& file,
                            std::uint64_t offset, std::uint64_t length, bool wait,
                            const GiveWay& give_way = nullptr, int wait_seconds = -1) {
  const host::LockStatus first = file.lock(offset, length);
  if (first == host::LockStatus::Granted) return DbResult::Done;
  return lock_region_after(messages, clock, file, offset, length, wait, give_way, wait_seconds, first);
}

// unlock_region: Done, or 720 "unlocking a file" and Failed.
// unlock_failed: that message and Failed.
DbResult unlock_failed(common::Messages& messages);
inline DbResult unlock_region(common::Messages& messages, host::SharedFile& file, std::uint64_t offset,
                              std::uint64_t length) {
  if (file.unlock(offset, length) == host::LockStatus::Failed) return unlock_failed(messages);
  return DbResult::Done;
}

// engine_open: file_open for a file that will be locked. Existing opens the
// file for reading and writing (701 with `shown_name` on failure);
// CreateNew and CreateOver create it as file_open does (700) and then open
// it for sharing. Null after the message.
std::unique_ptr<host::SharedFile> engine_open(common::Messages& messages, const std::string& host_path,
                                              const std::string& shown_name, OpenMode mode);

}  // namespace zolt::db
