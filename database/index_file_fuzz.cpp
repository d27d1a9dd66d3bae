// Fuzzes the index-file reader: any bytes are opened as an .NDX file (in
// memory) and searched, walked both ways, checked, and changed by a few
// additions and removals. A damaged file may fail any of these with a
// message, but nothing may crash, hang or walk in circles.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/machine.hpp"
#include "database/index_file.hpp"
#include "host/file_doubles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zolt;
  static std::unique_ptr<zolt::common::Machine> machine = [] {
    auto m = zolt::common::Machine::headless("");
    m->messages.display = false;
    return m;
  }();
  static zolt::db::BlockPool pool(machine->messages);

  auto bytes = std::make_shared<std::vector<std::uint8_t>>(data, data + size);
  zolt::db::IndexFile x(machine->messages, *machine->clock, pool, std::make_unique<host::MemoryFile>(bytes, 1u << 20),
              "FUZZ.NDX");
  if (x.load_header() != zolt::db::DbResult::Done) return 0;
  const std::size_t kl = x.header().key_length;

  std::vector<std::pair<std::string, std::int32_t>> entries;
  // A file that looks left behind by a program that died under its lock is
  // refused at the lock (it has no data file to be rebuilt from here).
  bool sound = x.verify(&entries).empty() && !x.looks_stale();
  auto check_skip = [&](std::int32_t n) {
    std::int32_t moved = x.skip(n);
    if (moved > (n < 0 ? -n : n) || moved < -(n < 0 ? -n : n)) std::abort();
  };
  x.top();
  check_skip(5);
  check_skip(-3);
  x.bottom();
  check_skip(1000);
  check_skip(-1000);
  check_skip(1);

  std::vector<std::uint8_t> key(kl, ' ');
  for (std::size_t i = 0; i < entries.size() && i < 8; ++i) {
    std::memcpy(key.data(), entries[i].first.data(), kl);
    zolt::db::IndexSeek found = x.seek(key);
    if (sound && found != zolt::db::IndexSeek::Exact) std::abort();  // every key of a sound tree is found
    zolt::db::EntryFind at = x.find_entry(key, entries[i].second);
    if (sound && at != zolt::db::EntryFind::Found) std::abort();
  }
  const std::uint8_t prefix[] = {'A'};
  if (!x.header().numeric()) x.seek(prefix);

  // Changes on whatever the tree is.
  for (int i = 0; i < 12; ++i) {
    std::memset(key.data(), 'A' + i % 5, kl);
    if (x.add_key(key, 100 + i) == zolt::db::KeyAdd::Added && sound && x.find_entry(key, 100 + i) != zolt::db::EntryFind::Found)
      std::abort();
  }
  for (int i = 0; i < 12; i += 2) {
    std::memset(key.data(), 'A' + i % 5, kl);
    x.remove_key(key, 100 + i);
  }
  if (sound && !x.verify().empty()) std::abort();  // a sound tree stays sound
  x.unlock();
  x.close();
  return 0;
}
