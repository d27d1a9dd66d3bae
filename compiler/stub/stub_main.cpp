// ZOLTSTUB.COD: the runtime of compiled programs. ZoltPC copies it in front
// of every PostfixImage; run, it reads the image at the end of its own
// executable and runs the application as ZoltRT runs a listing.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "compiler/stub/compiled_program.hpp"
#include "host/file_system.hpp"
#include "programs/program_context.hpp"
#include "runtime/command_line.hpp"

namespace {

using namespace zolt;

// The context and the program live in main until the process ends.
int run(std::unique_ptr<ProgramContext>& context, std::optional<CompiledProgram>& program) {
  std::string error;
  std::optional<PostfixImage> image = load_own_image(host::own_executable(), error);
  if (!image) {
    std::fprintf(stderr, "This program holds no compiled Zolt application: %s\n", error.c_str());
    return 1;
  }
  context = ProgramContext::from_process(error);
  if (!context) {
    std::fprintf(stderr, "Zolt: %s\n", error.c_str());
    return 1;
  }
  program.emplace(context->runtime(), std::move(*image));
  if (!program->ok()) {
    context->machine().console->restore();
    std::fprintf(stderr, "This program holds a damaged Zolt application: %s\n", program->error().c_str());
    return 1;
  }
  return context->run(
      [&](Runtime&) {
        program->run();
        return 0;
      },
      kBanner);
}

}  // namespace

int main() {
  std::unique_ptr<ProgramContext> context;
  std::optional<CompiledProgram> program;
  int status = run(context, program);
  std::fflush(nullptr);
  std::quick_exit(status);
}
