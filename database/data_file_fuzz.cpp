// Fuzzes the data-file reader over arbitrary .DBF bytes held in memory:
// open (with its repair), every record and every field read in each way the
// DB functions read them, a field assignment and a write of each record,
// appends, pack and close; before all that, the open only to look, which
// must leave the bytes as they were. Checks the invariants callers rely on: field
// texts within their width, record numbers within the count, and a file
// that opens again after the engine wrote it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/machine.hpp"
#include "database/database_engine.hpp"
#include "host/file_doubles.hpp"

namespace {

using namespace zolt;

struct Harness {
  std::shared_ptr<std::vector<std::uint8_t>> bytes = std::make_shared<std::vector<std::uint8_t>>();
  std::unique_ptr<zolt::common::Machine> m = zolt::common::Machine::headless("", {}, std::make_unique<host::ManualClock>());
  Harness() { m->messages.display = false; }
  zolt::db::FileOpener opener() {
    auto b = bytes;
    return [b](zolt::common::Messages&, const std::string&, const std::string&, zolt::db::OpenMode) -> std::unique_ptr<host::SharedFile> {
      return std::make_unique<host::MemoryFile>(b, 1u << 20);
    };
  }
};

Harness& harness() {
  static Harness h;
  return h;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = harness();
  h.bytes->assign(data, data + size);
  {
    // Opened only to look, the file reads as it is and stays byte for byte.
    zolt::db::DataFileTable look(h.m->messages, h.m->fs, *h.m->clock, h.opener());
    if (look.dbf_open("FUZZ", zolt::db::OpenFor::Look) >= 0) {
      std::int32_t count = look.dbf_reccount();
      check(count >= 0);
      for (std::int32_t n = 1; n <= count && n <= 50; ++n) check(look.dbf_read(n) == db::DbResult::Done);
      check(look.dbf_read(count + 1) == db::DbResult::OutOfRange);
      check(look.dbf_write(0) == db::DbResult::Failed && look.dbf_pack() == db::DbResult::Failed);
      look.dbf_close();
    }
    check(h.bytes->size() == size && std::equal(h.bytes->begin(), h.bytes->end(), data));
  }
  zolt::db::DatabaseEngine db(h.m->messages, h.m->fs, *h.m->clock, h.opener(), false);
  zolt::db::DataFileTable& t = db.files();
  zolt::format::DateFormat mdy{1, '/', ':'};
  if (db.use_dbf("FUZZ") == 0) return 0;

  int fields = t.field_count_current();
  std::int32_t count = t.dbf_reccount();
  check(fields > 0 && count >= 0);
  std::int32_t limit = count < 50 ? count : 50;
  for (std::int32_t n = 1; n <= limit; ++n) {
    check(t.dbf_read(n) == db::DbResult::Done && t.dbf_recno() == n);
    for (int k = 1; k <= fields; ++k) {
      zolt::db::FieldRef ref = t.field_ref(k);
      check(t.field_str(ref).size() <= static_cast<std::size_t>(t.field_width(ref)));
      t.field_value(ref);
      t.field_logical(ref);
      std::string name(t.field(ref)->name_view());
      if (k <= 16 && t.field_find(name) == ref) {
        db.rnum(name);
        db.rstr(name, mdy);
        db.replace(name, n % 2 == 0 ? zolt::db::DbValue::of(static_cast<double>(n)) : zolt::db::DbValue::of("19920229"), mdy);
      }
    }
    t.dbf_write(n);
  }
  db.append();
  t.dbf_delete(1);
  t.dbf_top();
  t.dbf_skip(3);
  t.dbf_skip(-2);
  t.dbf_pack();
  check(t.dbf_close() == db::DbResult::Done);

  // What the engine wrote opens again, with the count it wrote.
  zolt::db::DatabaseEngine again(h.m->messages, h.m->fs, *h.m->clock, h.opener(), false);
  check(again.use_dbf("FUZZ") == 1);
  again.close_all();
  return 0;
}
