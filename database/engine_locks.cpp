/*
 * Carries on a lock request whose first try was not granted, and opens the files such locks are
 * taken on. The loop settles each status in turn: granted and failed return at once, while busy
 * leads through the refusal, termination, give-way and time-limit checks before a sleep and a new
 * request.
 */
#include "database/engine_locks.hpp"

#include "common/messages.hpp"
#include "database/engine_messages.hpp"
#include "host/clock.hpp"
#include "host/signals.hpp"

namespace zolt::db {

DbResult lock_region_after(common::Messages& messages, host::Clock& clock, host::SharedFile& file,
                           std::uint64_t offset, std::uint64_t length, bool wait, const GiveWay& give_way,
                           int wait_seconds, host::LockStatus first) {
  bool gave_way = false;
  // Stays -1 until the time limit is first checked, so time spent in give_way does not count
  // against it.
  std::int64_t began = -1;
  for (host::LockStatus status = first;; status = file.lock(offset, length)) {
    switch (status) {
      case host::LockStatus::Granted: return DbResult::Done;
      case host::LockStatus::Failed: engine_report(messages, 719); return DbResult::Failed;
      case host::LockStatus::Busy: break;
    }
    if (!wait) return DbResult::Refused;
    if (host::termination_requested()) {
      // SIGTERM, signal 15, gives status 143.
      messages.end.request(128 + host::termination_signal());
      return DbResult::Failed;
    }
    if (!gave_way && give_way) {
      gave_way = true;
      give_way();
      // Jumps to the loop's step, which asks again without sleeping; gave_way keeps this to one
      // round.
      continue;  // what was let go may have been all the other program waited for
    }
    if (wait_seconds >= 0) {
      std::int64_t now = clock.monotonic_ms();
      if (began < 0) began = now;
      // With wait_seconds 0 the difference is 0 on the first check, so the call refuses without
      // sleeping, though give_way has already run.
      if (now - began >= std::int64_t{wait_seconds} * 1000) return DbResult::Refused;
    }
    clock.sleep_to_next_second();
  }
}

DbResult unlock_failed(common::Messages& messages) {
  engine_report(messages, 720);
  return DbResult::Failed;
}

std::unique_ptr<host::SharedFile> engine_open(common::Messages& messages, const std::string& host_path,
                                              const std::string& shown_name, OpenMode mode) {
  if (mode != OpenMode::Existing) {
    std::optional<host::File> created = file_open(messages, host_path, shown_name, mode);
    if (!created) return nullptr;
    if (!created->close()) {
      engine_report(messages, 700, {shown_name});
      return nullptr;
    }
  }
  int error = 0;
  std::unique_ptr<host::SharedFile> f = host::open_shared_file(host_path, error);
  // A file that was created but cannot be reopened for sharing is still reported as 700.
  if (f == nullptr) engine_report(messages, mode == OpenMode::Existing ? 701 : 700, {shown_name});
  return f;
}

}  // namespace zolt::db
