// ZOLTSTUB.COD: the runtime of compiled programs. ZoltPC copies it in front
// of every PostfixImage; run, it reads the image at the end of its own
// executable and runs the application as ZoltRT runs a listing. Like
// ZoltRT, it answers --help and --version (under its own file name) before
// it runs anything; any other argument is left alone, as ZoltRT takes none
// that an application could read.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/standard_options.hpp"
#include "compiler/stub/compiled_program.hpp"
#include "host/file_system.hpp"
#include "programs/program_context.hpp"
#include "runtime/command_line.hpp"

namespace {

using namespace zolt;

std::string usage(const std::string& name, bool holds_application) {
  return "Usage: " + name + "\n" +
         (holds_application ? "Runs the Zolt application compiled into it, as ZoltRT runs the application's listing.\n"
                            : "The runtime of compiled Zolt applications: ZoltPC copies it in front of each "
                              "application it compiles. It holds none itself.\n");
}

// The context and the program live in main until the process ends.
int run(std::optional<zolt::compiler::PostfixImage>& image, const std::string& load_error, std::unique_ptr<zolt::programs::ProgramContext>& context,
        std::optional<zolt::compiler::CompiledProgram>& program) {
  if (!image) {
    std::fprintf(stderr, "This program holds no compiled Zolt application: %s\n", load_error.c_str());
    return 1;
  }
  std::string error;
  context = zolt::programs::ProgramContext::from_process(error);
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
      [&](zolt::runtime::Runtime&) {
        program->run();
        return 0;
      },
      zolt::runtime::kBanner);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = host::own_executable();
  std::string load_error;
  std::optional<zolt::compiler::PostfixImage> image = zolt::compiler::load_own_image(self, load_error);
  std::string name = std::filesystem::path(self).filename().string();
  if (name.empty()) name = "ZOLTSTUB.COD";
  if (auto status = zolt::common::answer_standard_option(argc, argv, name, usage(name, image.has_value()))) return *status;
  std::unique_ptr<zolt::programs::ProgramContext> context;
  std::optional<zolt::compiler::CompiledProgram> program;
  int status = run(image, load_error, context, program);
  std::fflush(nullptr);
  std::quick_exit(status);
}
