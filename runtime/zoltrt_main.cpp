// ZoltRT: loads a listing and its screen file and runs the application.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "builtins/builtins.hpp"
#include "builtins/database.hpp"
#include "common/program_exit.hpp"
#include "common/standard_options.hpp"
#include "host/signals.hpp"
#include "runtime/command_line.hpp"
#include "runtime/run_cycle.hpp"
#include "screens/screen_system.hpp"

namespace {

using namespace zolt;

void print_usage() {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(kBanner.size()), kBanner.data());
  std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
  std::fflush(stdout);
}

int run(const CommandLine& cl) {
  host::install_signal_handlers();
  std::string error;
  auto* machine = Machine::from_environment(host::Environment::from_process(), error).release();
  if (!machine) {
    std::fprintf(stderr, "ZoltRT: %s\n", error.c_str());
    return 1;
  }
  Runtime& rt = *new Runtime(*machine, builtin_handlers());  // lives until the process ends
  new screens::ScreenSystem(rt);  // installs itself into rt; lives as long
  new RuntimeDatabase(rt);        // the database engine, installed the same way
  rt.options = cl.options;
  int status = 0;
  try {
    if (cl.options.rule_stack_size == 0) {
      rt.messages.raise_runtime_error(514);
      end_program(1);
    }
    if (cl.listing.empty()) {
      machine->console->restore();
      print_usage();
      return 1;
    }
    status = run_program(rt, cl.listing);
  } catch (const ProgramExit& e) {
    status = e.status;
  }
  exit_routine(rt, kBanner);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = answer_standard_option(argc, argv, "ZoltRT", kUsage)) return *status;
  std::vector<std::string> args(argv, argv + argc);
  CommandLine cl = parse_command_line(args);
  switch (cl.action) {
    case CommandLine::Action::Usage:
      print_usage();
      return 1;
    case CommandLine::Action::Version:
      std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(kBanner.size()), kBanner.data(),
                   static_cast<int>(kCompiledLine.size()), kCompiledLine.data());
      return 1;
    case CommandLine::Action::UnknownArg:
      std::fprintf(stderr, "Unknown command line arg: %s\n", cl.unknown.c_str());
      return 1;
    case CommandLine::Action::Run: break;
  }
  int status = run(cl);
  // The exit routine has put everything back; what is left is memory, which
  // the system takes back faster than a walk through every rule would.
  std::fflush(nullptr);
  std::quick_exit(status);
}
