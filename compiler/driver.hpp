// ZoltPC's driver: the command line, the order of work from loading the
// listing to the summary line, the stub search, and the output file. The
// output is built in a temporary file beside it and renamed into place
// only when every byte is written, so a failed compilation never leaves a
// half-written executable under the output name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolt::host {
class Environment;
}

namespace zolt::compiler {

inline constexpr std::string_view kCompilerBanner = "Zolt Postfix Compiler  Version 2.11";
inline constexpr std::string_view kCompilerBuildLine = "Last compiled on 16:19:18, Aug 04 1992";
inline constexpr std::string_view kCompilerUsage =
    "Syntax :\n\tZoltPC <infile[.zlt]> <outfile[.exe]>\n\nZOLTSTUB.COD must accessible through the ZOLT or PATH "
    "environment variables";
inline constexpr std::string_view kStubName = "ZOLTSTUB.COD";

// Runs ZoltPC with `args` (args[0] is the program name). `own_directory`
// is the directory that holds ZoltPC, searched for the stub last. Returns
// the exit status: 0 when the executable was generated, 1 on any failure,
// or the status the program was ended with (66: key script exhausted).
int run_compiler(const std::vector<std::string>& args, host::Environment env, const std::string& own_directory);

}  // namespace zolt::compiler
