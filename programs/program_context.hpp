// The set-up every program that runs an application shares (ZoltRT and the
// stub of compiled programs): one object owns the machine, the runtime with
// every built-in family, the screen system and the database service, and
// installs the services into the runtime; destroying it takes them out
// again in the reverse order. The ending of a run (the one exception the
// runtime throws) is caught here and followed by the exit routine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/machine.hpp"
#include "runtime/runtime.hpp"

namespace zolt::builtins {
class RuntimeDatabase;
}

namespace zolt::screens {
class ScreenSystem;
}

namespace zolt::programs {

class ProgramContext {
 public:
  // Over the process's environment and console; none, with `error` set,
  // when the console cannot be made.
  static std::unique_ptr<ProgramContext> from_process(std::string& error);
  // Over a machine made elsewhere (tests).
  explicit ProgramContext(std::unique_ptr<common::Machine> machine);
  ~ProgramContext();
  ProgramContext(const ProgramContext&) = delete;
  ProgramContext& operator=(const ProgramContext&) = delete;

  common::Machine& machine() { return *machine_; }
  runtime::Runtime& runtime() { return *runtime_; }

  // Runs `body` until it returns or the program is ended from inside it,
  // then the exit routine (database files closed, terminal restored,
  // `banner` shown). The status: what `body` returned or the program was
  // ended with.
  int run(const std::function<int(runtime::Runtime&)>& body, std::string_view banner);

 private:
  std::unique_ptr<common::Machine> machine_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<screens::ScreenSystem> screens_;
  std::unique_ptr<builtins::RuntimeDatabase> database_;
};

}  // namespace zolt::programs
