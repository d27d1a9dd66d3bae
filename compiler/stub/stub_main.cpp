// ZOLTSTUB.COD: the runtime of compiled programs. ZoltPC copies it in front
// of every PostfixImage; run, it reads the image at the end of its own
// executable and runs the application as ZoltRT runs a listing.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "builtins/builtins.hpp"
#include "builtins/database.hpp"
#include "common/program_exit.hpp"
#include "compiler/stub/compiled_program.hpp"
#include "host/file_system.hpp"
#include "host/signals.hpp"
#include "runtime/command_line.hpp"
#include "runtime/run_cycle.hpp"
#include "screens/screen_system.hpp"

namespace {

using namespace zolt;

int run() {
  std::string error;
  std::optional<PostfixImage> image = load_own_image(host::own_executable(), error);
  if (!image) {
    std::fprintf(stderr, "This program holds no compiled Zolt application: %s\n", error.c_str());
    return 1;
  }
  host::install_signal_handlers();
  auto* machine = Machine::from_environment(host::Environment::from_process(), error).release();
  if (!machine) {
    std::fprintf(stderr, "Zolt: %s\n", error.c_str());
    return 1;
  }
  // The runtime and its services live until the process ends, as in ZoltRT.
  Runtime& rt = *new Runtime(*machine, builtin_handlers());
  new screens::ScreenSystem(rt);  // installs itself into rt
  new RuntimeDatabase(rt);        // the database engine, installed the same way
  auto* program = new CompiledProgram(rt, std::move(*image));
  int status = 0;
  try {
    if (!program->ok()) {
      machine->console->restore();
      std::fprintf(stderr, "This program holds a damaged Zolt application: %s\n", program->error().c_str());
      return 1;
    }
    program->run();
  } catch (const ProgramExit& e) {
    status = e.status;
  }
  exit_routine(rt, kBanner);
  return status;
}

}  // namespace

int main() {
  int status = run();
  std::fflush(nullptr);
  std::quick_exit(status);
}
