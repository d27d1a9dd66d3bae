// reindex and pack: the repairs, through the engine's own rebuild and
// pack, under the whole-file lock they take in applications too.
#include <cstdio>

#include "host/file_system.hpp"
#include "tools/zoltdb/commands.hpp"

namespace zolt::zoltdb {
namespace {

// Opens the data file and the indexes named after it: the data slot, or
// -1 after the message.
int open_all(Session& s, const Options& o, std::vector<int>& indexes) {
  int slot = s.open_data(o.files[0]);
  if (slot < 0) return -1;
  for (std::size_t i = 1; i < o.files.size(); ++i) {
    int x = s.open_index(o.files[i]);
    if (x < 0) return -1;
    indexes.push_back(x);
  }
  return slot;
}

}  // namespace

int run_reindex(Session& s, const Options& o) {
  if (o.key) {
    if (host::path_exists(Session::host_path_for(o.files[1], ".NDX"))) {
      s.error(o.files[1], "the index exists already ('ZoltDB reindex " + o.files[0] + " " + o.files[1] +
                              "' rebuilds it from its own key)");
      return kStatusFailed;
    }
    int slot = s.open_data(o.files[0]);
    if (slot < 0 || s.lock_data(slot, -1) != 0) return kStatusFailed;
    Progress bar(s.terminal(), "index " + o.files[1], static_cast<std::uint64_t>(s.files().reccount(slot)));
    s.on_records_read([&](std::int64_t done, std::int64_t) { bar.set(static_cast<std::uint64_t>(done)); });
    int x = s.create_index(o.files[1], *o.key, o.unique);
    s.on_records_read(nullptr);
    return x < 0 ? kStatusFailed : kStatusOk;
  }
  std::vector<int> indexes;
  int slot = open_all(s, o, indexes);
  if (slot < 0 || s.lock_data(slot, -1) != 0) return kStatusFailed;
  int result = kStatusOk;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const std::string& name = o.files[i + 1];
    Progress bar(s.terminal(), "reindex " + name, static_cast<std::uint64_t>(s.files().reccount(slot)));
    s.on_records_read([&](std::int64_t done, std::int64_t) { bar.set(static_cast<std::uint64_t>(done)); });
    if (s.indexes().ndx_reindex(indexes[i]) != db::DbResult::Done) {
      // The engine leaves an empty but sound tree behind a failed build.
      s.error(name, "not rebuilt; the index is left empty until a rebuild succeeds");
      result = kStatusFailed;
    }
    s.on_records_read(nullptr);
  }
  return result;
}

int run_pack(Session& s, const Options& o) {
  std::vector<int> indexes;
  int slot = open_all(s, o, indexes);
  if (slot < 0 || s.lock_data(slot, -1) != 0) return kStatusFailed;
  std::int32_t before = s.files().reccount(slot);
  // The engine's walk over the records comes first, then each index is
  // rebuilt from the records kept: the bar follows the reads of the data
  // file, a pass ending where the record read goes back to the start.
  const db::DataFile* f = s.files().file_at(slot);
  const std::uint64_t header = f->header_length, length = static_cast<std::uint64_t>(f->record_length);
  const std::uint64_t per_pass = static_cast<std::uint64_t>(before);
  Progress bar(s.terminal(), "pack " + o.files[0], per_pass * (1 + indexes.size()));
  std::uint64_t passes = 0, last = 0;
  s.on_data_file_read([&](std::uint64_t offset, std::size_t bytes) {
    if (offset < header) return;
    std::uint64_t first = (offset - header) / length + 1, done = (offset + bytes - header) / length;
    if (first <= last) ++passes;  // a pass reads every record once, in order
    last = done;
    bar.set(passes * per_pass + std::min(done, per_pass));
  });
  db::DbResult r = s.files().dbf_pack();
  s.on_data_file_read(nullptr);
  if (r != db::DbResult::Done) {
    s.error(o.files[0], "not packed");
    return kStatusFailed;
  }
  bar.finish();
  std::int32_t after = s.files().reccount(slot);
  std::printf("%s: %s kept, %d removed\n", o.files[0].c_str(), counted(after, "record").c_str(), before - after);
  return kStatusOk;
}

}  // namespace zolt::zoltdb
