/*
 * Builds the machine, the runtime on it and two services on the runtime, and gives a program's
 * end, by return or by ProgramExit, one status and one exit routine.
 */
#include "programs/program_context.hpp"

#include "builtins/builtins.hpp"
#include "builtins/database.hpp"
#include "runtime/program_exit.hpp"
#include "host/os_drives.hpp"
#include "host/signals.hpp"
#include "runtime/run_cycle.hpp"
#include "screens/screen_system.hpp"

namespace zolt::programs {

std::unique_ptr<ProgramContext> ProgramContext::from_process(std::string& error) {
  host::install_signal_handlers();
  std::unique_ptr<common::Machine> machine = common::Machine::from_environment(host::Environment::from_process(), error);
  if (!machine) return nullptr;
  // Started outside drive C's directory, the program starts at C:\ instead.
  host::start_inside_drive_c(machine->fs);
  return std::make_unique<ProgramContext>(std::move(machine));
}

// Members are initialised in declaration order, so *machine_ and *runtime_ exist when used; the
// parameter is empty after the move.
ProgramContext::ProgramContext(std::unique_ptr<common::Machine> machine)
    : machine_(std::move(machine)),
      runtime_(std::make_unique<runtime::Runtime>(*machine_, builtins::builtin_handlers())),
      screens_(std::make_unique<screens::ScreenSystem>(*runtime_)),
      database_(std::make_unique<builtins::RuntimeDatabase>(*runtime_)) {
  screens_->install();
  runtime_->database = database_.get();
}

ProgramContext::~ProgramContext() {
  // Cleared first, so the runtime holds no pointer to a destroyed database; machine_ goes last,
  // after this body.
  runtime_->database = nullptr;
  database_.reset();
  screens_.reset();  // takes itself out of the runtime
  runtime_.reset();
}

int ProgramContext::run(const std::function<int(runtime::Runtime&)>& body, std::string_view banner) {
  int status = 0;
  try {
    status = body(*runtime_);
  } catch (const runtime::ProgramExit& e) {
    // The throw skipped the assignment above: an exit with 3 makes run() return 3.
    status = e.status;
  }
  exit_routine(*runtime_, banner);
  return status;
}

}  // namespace zolt::programs
