// A database function whose engine call meets a failure that must end the
// program (a fatal engine message) ends it once the call has returned, with
// the message shown and status 1.
#include <gtest/gtest.h>

#include <memory>

#include "builtins/builtins.hpp"
#include "builtins/database.hpp"
#include "common/machine.hpp"
#include "database/engine_locks.hpp"
#include "format/builtin_table.hpp"
#include "host/file_doubles.hpp"
#include "runtime/program_exit.hpp"
#include "testing/test_process.hpp"

namespace zolt::builtins {
namespace {

TEST(DatabaseFunctions, AFatalEngineMessageEndsTheProgramAfterTheCall) {
  testing::TempDir dir;
  host::Environment env;
  env.set("ZOLT_DRIVE_D", dir.path);
  auto m = common::Machine::headless("", env);
  m->messages.display = false;
  runtime::Runtime rt(*m, builtin_handlers());
  // Every file operation succeeds until the countdown runs out.
  auto countdown = std::make_shared<long>(1L << 30);
  RuntimeDatabase db(rt, [countdown](common::Messages& msgs, const std::string& path, const std::string& shown,
                                     db::OpenMode mode) -> std::unique_ptr<host::SharedFile> {
    auto inner = engine_open(msgs, path, shown, mode);
    if (!inner) return nullptr;
    return std::make_unique<host::FailingFile>(std::move(inner), countdown);
  });
  rt.database = &db;
  auto call = [&](std::string_view name) { rt.handlers[*format::find_builtin(name)](rt); };

  db.engine().files().dbf_create("D:stock", {{"NAME", 'C', 6, 0}}, false);
  rt.stack.push_string("D:stock");
  call("DBusedbf");
  ASSERT_NE(rt.stack.pop_word(), 0);
  call("DBreccount");
  EXPECT_EQ(rt.stack.pop_long(), 0u);
  EXPECT_FALSE(m->end.requested());

  *countdown = 0;  // the file's length can no longer be had: 735
  try {
    call("DBreccount");
    ADD_FAILURE() << "the program went on after a fatal engine message";
  } catch (const runtime::ProgramExit& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(m->messages.last_number, 735);
  }
  rt.database = nullptr;
}

}  // namespace
}  // namespace zolt::builtins
