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

// The banner goes to stderr and the usage text to stdout, so redirecting one stream leaves the
// other on the screen.
void print_usage() {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(zolt::runtime::kBanner.size()), zolt::runtime::kBanner.data());
  std::fwrite(zolt::runtime::kUsage.data(), 1, zolt::runtime::kUsage.size(), stdout);
  std::fflush(stdout);
}

// The context is handed back through the reference so that it outlives this call: main leaves by
// quick_exit with it still allocated, and its destructor does not run.
int run(const zolt::runtime::CommandLine& cl, std::unique_ptr<zolt::programs::ProgramContext>& context) {
  std::string error;
  context = zolt::programs::ProgramContext::from_process(error);
  if (!context) {
    std::fprintf(stderr, "ZoltRT: %s\n", error.c_str());
    return 1;
  }
  context->runtime().options = cl.options;
  // A stack size of 0 passes this test even without a listing, so it ends in the allocation error
  // below and not in the usage text.
  if (cl.options.rule_stack_size != 0 && cl.listing.empty()) {
    // This path leaves without context->run, so the console is put back here, before the text goes
    // out.
    context->machine().console->restore();
    print_usage();
    return 1;
  }
  return context->run(
      [&](zolt::runtime::Runtime& rt) {
        // The option parser keeps the low 16 bits of the number, so -s65536 arrives here as 0,
        // just as -s0 does.
        if (cl.options.rule_stack_size == 0) {
          rt.messages.raise_runtime_error(zolt::common::RuntimeError::RuleStackAllocation);
          zolt::runtime::end_program(1);
        }
        return run_program(rt, cl.listing);
      },
      zolt::runtime::kBanner);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = zolt::common::answer_standard_option(argc, argv, "ZoltRT", zolt::runtime::kUsage)) return *status;
  std::vector<std::string> args(argv, argv + argc);
  zolt::runtime::CommandLine cl = zolt::runtime::parse_command_line(args);
  switch (cl.action) {
    case zolt::runtime::CommandLine::Action::Usage:
      print_usage();
      return 1;
    case zolt::runtime::CommandLine::Action::Version:
      std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(zolt::runtime::kBanner.size()), zolt::runtime::kBanner.data(),
                   static_cast<int>(zolt::runtime::kCompiledLine.size()), zolt::runtime::kCompiledLine.data());
      return 1;
    case zolt::runtime::CommandLine::Action::UnknownArg:
      std::fprintf(stderr, "Unknown command line arg: %s\n", cl.unknown.c_str());
      return 1;
    case zolt::runtime::CommandLine::Action::Run: break;
  }
  std::unique_ptr<zolt::programs::ProgramContext> context;
  int status = run(cl, context);
  // The exit routine has put everything back; what is left is memory, which
  // the system takes back faster than a walk through every rule would.
  std::fflush(nullptr);
  // quick_exit runs neither destructors nor atexit handlers and need not flush streams, hence the
  // flush just before it.
  std::quick_exit(status);
}
