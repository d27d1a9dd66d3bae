// The two options every program of the system answers besides its own:
// --help (its usage on standard output, status 0) and --version (its name
// and the system's version on standard output, status 0). They are looked
// for before the program reads its own command line, so they never reach
// it as a file name or an option letter.
#pragma once

#include <optional>
#include <string_view>

namespace zolt::common {

inline constexpr std::string_view kZoltVersion = "2.11";

// When an argument after the program's name is "--help" or "--version",
// answers it on standard output (a usage without a final line feed gets
// one) and returns the exit status, 0; none when neither is there.
std::optional<int> answer_standard_option(int argc, const char* const* argv, std::string_view program,
                                          std::string_view usage);

}  // namespace zolt::common
