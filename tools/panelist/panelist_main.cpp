// PaneList: lists a screen file block by block and checks it on the way.
#include <cstdio>
#include <string>
#include <string_view>

#include "common/file_search.hpp"
#include "common/standard_options.hpp"
#include "host/environment.hpp"
#include "host/file_system.hpp"
#include "tools/panelist/screen_lister.hpp"

namespace {

using namespace zolt;

constexpr std::string_view kBanner = "PaneList  Version 2.11";
constexpr std::string_view kUsage =
    "Scans a Zolt screen file, checks for consistency and returns field values\nSyntax :\n\tPaneList "
    "filename[.scr]";
constexpr std::string_view kCompiledLine = "Last compiled on 16:11:48, Aug 04 1992";

// Writes by length, since a string_view need not end in a NUL. It is also the sink given to
// list_screen_file, so the listing goes to stdout.
void print(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// Goes to stderr, so stdout carries just the text printed after it.
void banner() { std::fprintf(stderr, "%.*s\n", static_cast<int>(kBanner.size()), kBanner.data()); }

}  // namespace

int main(int argc, char** argv) {
  if (auto status = zolt::common::answer_standard_option(argc, argv, "PaneList", kUsage)) return *status;
  // Stays empty unless there is exactly one argument, so argv[1] is not read when it is missing.
  const std::string_view arg = argc == 2 ? argv[1] : "";
  if (argc != 2 || arg == "-?" || arg == "/?") {
    banner();
    print(kUsage);
    return 1;
  }
  if (arg == "-#" || arg == "/#") {
    banner();
    print(kCompiledLine);
    return 1;
  }
  const std::string name = zolt::common::default_extension(arg, ".scr");
  const host::FileSystem fs(host::Environment::from_process());
  host::File file;
  const std::string path = fs.argument_path(name);
  if (path.empty() || !file.open(path, host::File::Mode::Read)) {
    std::printf("Cannot open %s", name.c_str());
    return 1;
  }
  host::FileSource source(file);
  const int status = panelist::list_screen_file(source, print);
  std::fflush(stdout);
  // The lister's status becomes the exit status: 0 for an empty file, 1 after a whole listing as
  // well as after most damage.
  return status;
}
