// Every built-in handler takes exactly its arguments from the ValueStack and
// leaves exactly one result of its result kind: with arguments of the right
// kinds, with arguments of the wrong kinds, and with nothing on the stack at
// all (every pop then underflows). Entries still "not implemented" are
// skipped. Each call runs on a fresh headless machine with a manual clock (so
// waits take no time), a few Enter keys for the functions that read keys,
// messages recorded but not shown, and a scratch directory as the drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "builtins/builtins.hpp"
#include "format/listing_writer.hpp"
#include "runtime/program_exit.hpp"
#include "testing/test_process.hpp"
#include "runtime/run_cycle.hpp"

namespace zolt::builtins {
namespace {

enum class Args { Right, Wrong, None };

struct Outcome {
  bool ended = false;  // the program ended (QUIT, or the key script ran out)
  int status = 0;
  int depth = -1;
  runtime::Kind top = runtime::Kind::None;
  int last_error = 0;
};

class HandlerCall {
 public:
  explicit HandlerCall(const std::string& dir) {
    host::Environment env;
    env.set("ZOLT_DRIVE_C", dir);
    env.set("COMSPEC", "/bin/true");
    machine_ = common::Machine::headless("<Enter><Enter><Enter><Enter><Enter><Enter><Enter><Enter>", env,
                                 std::make_unique<host::ManualClock>());
    rt_ = std::make_unique<runtime::Runtime>(*machine_, builtin_handlers());
    format::ListingDescription d;
    d.variables = {{"N", 0x82, {5, 0, 0}, 0, 0}, {"T", 0x81, {5, 0, 0}, 0, 1}};
    d.rules = {{"Main Program", 0, 0, {}}};
    std::vector<std::uint8_t> bytes = write_listing(d);
    load_listing_bytes(rt_->listing, bytes.data(), bytes.size(), rt_->messages);
    rt_->vars.allocate(rt_->listing);
    rt_->messages.display = false;
  }

  Outcome run(int index, Args args, int cushion) {
    runtime::ValueStack& s = rt_->stack;
    common::Variable* numbers = rt_->listing.find_variable("N");
    common::Variable* texts = rt_->listing.find_variable("T");
    s.clear();
    for (int k = 0; k < cushion; ++k) {
      s.push_number(1.0);
      s.push_string("A");
      s.push_reference(k % 2 == 0 ? numbers : texts);
    }
    const format::BuiltinInfo& info = format::builtin_info(index);
    for (char letter : info.signature) {
      bool wrong = args == Args::Wrong;
      switch (letter) {
        case 'n': wrong ? s.push_string("A") : s.push_number(1.0); break;
        case 't': wrong ? s.push_number(1.0) : s.push_string("A"); break;
        case 'v': wrong ? s.push_reference(numbers) : s.push_number(1.0); break;
        case 'x': wrong ? s.push_number(1.0) : s.push_reference(texts); break;
        default: wrong ? s.push_number(1.0) : s.push_reference(numbers); break;
      }
    }
    if (args == Args::None) s.clear();
    rt_->messages.clear();
    Outcome out;
    try {
      rt_->handlers[index](*rt_);
    } catch (const runtime::ProgramExit& e) {
      out.ended = true;
      out.status = e.status;
      return out;
    }
    out.depth = s.size();
    out.top = out.depth > 0 ? s.peek_kind() : runtime::Kind::None;
    out.last_error = rt_->messages.last_number;
    return out;
  }

 private:
  std::unique_ptr<common::Machine> machine_;
  std::unique_ptr<runtime::Runtime> rt_;
};

struct Handlers : ::testing::Test {
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
  }
  void TearDown() override { std::filesystem::current_path(saved_); }
  testing::TempDir dir;
  std::filesystem::path saved_;
};

TEST_F(Handlers, EveryHandlerPopsItsArgumentsAndPushesOneResult) {
  const runtime::HandlerTable table = builtin_handlers();
  constexpr int kCushion = 6;  // values of every kind below the arguments
  int checked = 0;
  std::string waited;
  for (int i = 0; i < format::kBuiltinCount; ++i) {
    if (!table.implemented(i)) continue;
    const format::BuiltinInfo& info = format::builtin_info(i);
    const runtime::Kind result = info.result == format::ResultKind::Text ? runtime::Kind::String : runtime::Kind::Number;
    const int n = static_cast<int>(info.signature.size());
    struct Scenario {
      Args args;
      int cushion;
      int depth_after;
      const char* what;
    } scenarios[] = {
        {Args::Right, 0, 1, "right kinds"},
        {Args::Right, kCushion, 3 * kCushion + 1, "right kinds over other values"},
        {Args::Wrong, kCushion, 3 * kCushion + 1, "wrong kinds over other values"},
        {Args::None, 0, 1, "an empty stack"},
    };
    for (const Scenario& sc : scenarios) {
      HandlerCall call(dir.path);
      Outcome out = call.run(i, sc.args, sc.cushion);
      if (out.ended) {
        if (info.name == "QUIT") {
          EXPECT_EQ(out.status, 1);
        } else if (out.status == common::kStatusScriptExhausted) {
          waited += std::string(info.name) + " ";
        } else {
          ADD_FAILURE() << info.name << " ended the program with " << out.status << " given " << sc.what;
        }
        continue;
      }
      EXPECT_EQ(out.depth, sc.depth_after) << info.name << " (" << n << " arguments) given " << sc.what;
      EXPECT_EQ(out.top, result) << info.name << " given " << sc.what;
      if (sc.args == Args::Right) {
        EXPECT_NE(out.last_error, 509) << info.name << " popped more than its arguments";
        EXPECT_NE(out.last_error, 510) << info.name << " pushed more than one result";
      }
    }
    ++checked;
  }
  if (!waited.empty()) std::cout << "still waiting for keys after eight Enters: " << waited << "\n";
  std::cout << checked << " of " << format::kBuiltinCount << " built-ins checked\n";
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace zolt::builtins
