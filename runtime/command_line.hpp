// ZoltRT's command line: option groups (-e -k -d -l -s<n> -# -h -?), each
// letter forced on or off by a following + or -, and one listing name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.hpp"

namespace zolt::runtime {

struct CommandLine {
  enum class Action { Run, Usage, Version, UnknownArg };
  Action action = Action::Run;
  RunOptions options;
  std::string listing;  // empty when none was given
  std::string unknown;  // the second file name, for Action::UnknownArg
};

CommandLine parse_command_line(const std::vector<std::string>& args);

inline constexpr std::string_view kBanner = "Zolt Runtime Version 2.11";
inline constexpr std::string_view kCompiledLine = "Last compiled on 16:22:10, Aug 04 1992";
inline constexpr std::string_view kUsage =
    "Syntax :\n\tZoltRT [options] filename[.zlt]\nwhere [options] are from :\n\t-e\t: Return to editor upon "
    "termination\n\t-k\t: Don't watch for <Alt-D> and <Esc>\nAn option may be forced on or off by appending a plus "
    "or minus character\nOptions may be concatenated. ";

}  // namespace zolt::runtime
