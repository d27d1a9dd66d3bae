// ZoltPC: compiles a listing and its screens into a stand-alone executable.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/standard_options.hpp"
#include "compiler/driver.hpp"
#include "host/environment.hpp"
#include "host/file_system.hpp"

int main(int argc, char** argv) {
  if (auto status = zolt::common::answer_standard_option(argc, argv, "ZoltPC", zolt::compiler::kCompilerUsage)) return *status;
  std::vector<std::string> args(argv, argv + argc);
  // The stub is looked for beside ZoltPC last.
  std::string self = zolt::host::own_executable();
  std::string own_directory = self.empty() ? std::string() : std::filesystem::path(self).parent_path().string();
  int status = zolt::compiler::run_compiler(args, zolt::host::Environment::from_process(), own_directory);
  std::fflush(nullptr);
  return status;
}
