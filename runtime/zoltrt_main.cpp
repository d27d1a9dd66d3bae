// ZoltRT: loads a listing and its screen file and runs the application.
#include <cstdio>
#include <string>
#include <vector>

#include "builtins/builtins.hpp"
#include "common/program_exit.hpp"
#include "host/signals.hpp"
#include "runtime/command_line.hpp"
#include "runtime/run_cycle.hpp"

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
  auto machine = Machine::from_environment(host::Environment::from_process(), error);
  if (!machine) {
    std::fprintf(stderr, "ZoltRT: %s\n", error.c_str());
    return 1;
  }
  Runtime rt(*machine, builtin_handlers());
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
  return run(cl);
}
