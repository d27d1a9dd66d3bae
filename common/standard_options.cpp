/*
 * Scans the arguments from left to right and answers the first --help or --version it meets;
 * without one it prints nothing and returns no status.
 */
#include "common/standard_options.hpp"

#include <cstdio>
#include <string>

namespace zolt::common {

std::optional<int> answer_standard_option(int argc, const char* const* argv, std::string_view program,
                                          std::string_view usage) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string text;
    if (arg == "--help") {
      text = usage;
      if (text.empty() || text.back() != '\n') text += '\n';
    } else if (arg == "--version") {
      text = std::string(program) + " " + std::string(kZoltVersion) + "\n";
    } else {
      continue;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    // A failed flush gives status 1, so lost output is not reported as success.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  return std::nullopt;
}

}  // namespace zolt::common
