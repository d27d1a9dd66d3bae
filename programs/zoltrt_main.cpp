// ZoltRT: loads a listing and its screen file and runs the application.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/program_exit.hpp"
#include "programs/program_context.hpp"
#include "common/standard_options.hpp"
#include "runtime/command_line.hpp"
#include "runtime/run_cycle.hpp"

namespace {

using namespace zolt;

void print_usage() {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(kBanner.size()), kBanner.data());
  std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
  std::fflush(stdout);
}

int run(const CommandLine& cl, std::unique_ptr<ProgramContext>& context) {
  std::string error;
  context = ProgramContext::from_process(error);
  if (!context) {
    std::fprintf(stderr, "ZoltRT: %s\n", error.c_str());
    return 1;
  }
  context->runtime().options = cl.options;
  if (cl.options.rule_stack_size != 0 && cl.listing.empty()) {
    context->machine().console->restore();
    print_usage();
    return 1;
  }
  return context->run(
      [&](Runtime& rt) {
        if (cl.options.rule_stack_size == 0) {
          rt.messages.raise_runtime_error(RuntimeError::RuleStackAllocation);
          end_program(1);
        }
        return run_program(rt, cl.listing);
      },
      kBanner);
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
  std::unique_ptr<ProgramContext> context;
  int status = run(cl, context);
  // The exit routine has put everything back; what is left is memory, which
  // the system takes back faster than a walk through every rule would.
  std::fflush(nullptr);
  std::quick_exit(status);
}
